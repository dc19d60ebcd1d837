#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/accessibility_service.h"
#include "protocol/focused_text_target_report.h"
#include "runtime/main_loop.h"
#include "runtime/serial_queue.h"
#include "runtime/task.h"

namespace glimra {

// Focus reported on a container, or on an element without a role, is often
// still on its way to a control: the probe is repeated after this pause...
inline constexpr Duration kRepeatedProbePause = std::chrono::milliseconds(120);
// ...at most this many times.
inline constexpr int kMaxRepeatedProbes = 2;

// The whole inspection's limit: a desktop that stops answering (a bus
// daemon or an application that is stopped) can hold a query for good, and
// the host is owed an answer within a few seconds all the same.
inline constexpr Duration kInspectionDeadline = std::chrono::seconds(4);

using FocusedTextTargetCompletion = std::function<void(FocusedTextTargetReport)>;

// Whether the focused element of the application with process id
// `pidOverride` (when it names a running application), else of the frontmost
// application, takes typed text. Every outcome, a missing permission
// included, is a report, and `completion` runs exactly once: on the main
// thread with the inspection's result, before this returns when no repeated
// probe is needed, else after the pauses, which are timers on `mainLoop`;
// or, when kInspectionDeadline passes first, on `deadlineQueue` with what
// was established by then: the application's names once it was chosen, and
// trusted true with "accessibility_query_failed" once the permission check
// had passed, else trusted false with "accessibility_not_trusted" (a
// desktop whose accessibility does not answer grants nothing). The main
// thread may still be inside a query then. Main thread only; `service`
// must outlive the inspection.
void inspectFocusedTextTarget(AccessibilityService& service, MainLoop& mainLoop,
                              SerialQueue& deadlineQueue, std::optional<std::int32_t> pidOverride,
                              FocusedTextTargetCompletion completion);

}  // namespace glimra
