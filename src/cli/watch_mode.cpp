/*
 * Prepares the private output directory, creates a capture coordinator for it, and starts the
 * option chord listener through the common listening mode, so that each detected gesture asks the
 * coordinator for a capture.
 */
#include "cli/watch_mode.h"

#include <sys/stat.h>

#include "capture/glimra_capture_coordinator.h"
#include "capture/private_output.h"
#include "cli/listening_mode.h"
#include "listeners/option_chord_monitor.h"

namespace glimra {

void runWatchMode(const modes::Watch& mode, NDJSONEmitter& emitter, Platform& platform,
                  UnfinishedFiles& unfinished) {
  // Everything the helper creates from here on is private to the user.
  ::umask(077);
  // Thrown as a GlimraError, so runHelper writes one error event and returns kExitUsage before any
  // listener or coordinator exists.
  if (std::optional<GlimraFailure> failure = preparePrivateOutputDirectory(mode.outputDirectory)) {
    throw GlimraError(*failure);
  }

  const std::shared_ptr<GlimraCaptureCoordinator> coordinator =
      GlimraCaptureCoordinator::create(emitter, mode.outputDirectory, mode.excludedBundleIdentifier,
                                       {*platform.runtime, *platform.permissions, *platform.windows,
                                        *platform.windowCapture, *platform.captureFeedback},
                                       unfinished);
  // The monitor keeps the coordinator alive through its callback for as long as the listening mode
  // runs.
  auto monitor =
      std::make_shared<OptionChordMonitor>([coordinator] { coordinator->handleGesture(); });
  runListeningMode(
      {.listener = failures::Listener::optionChord,
       .mask = OptionChordMonitor::kEventMask,
       .handleEvent = [monitor](const KeyEvent& event) { monitor->handleEvent(event); },
       .resetDetection = [monitor] { monitor->reset(); }},
      emitter, platform, unfinished);
}

}  // namespace glimra
