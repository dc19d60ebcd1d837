#include "cli/focused_text_target_mode.h"

#include <memory>

#include "accessibility/focused_text_target.h"
#include "cli/helper_entry.h"

namespace glimra {

void runFocusedTextTargetMode(std::optional<std::int32_t> pid, NDJSONEmitter& emitter,
                              AccessibilityService& accessibility, Runtime& runtime,
                              ProcessService& processes) {
  const std::shared_ptr<SerialQueue> deadlineQueue =
      runtime.makeSerialQueue("glimra.focus-deadline");
  MainLoop& mainLoop = runtime.mainLoop();
  bool reported = false;  // main thread only
  inspectFocusedTextTarget(
      accessibility, mainLoop, *deadlineQueue, pid,
      [&, deadline = deadlineQueue.get()](const FocusedTextTargetReport& report) {
        emitter.emitFocusedTextTarget(report);
        // At the deadline the main thread may be held in a query for good.
        if (deadline->isCurrent()) {
          processes.exitProcess(kExitSuccess);
          return;
        }
        reported = true;
        mainLoop.quit();
      });
  // Most inspections complete at once; only repeated probes need the loop.
  if (!reported) mainLoop.run();
}

}  // namespace glimra
