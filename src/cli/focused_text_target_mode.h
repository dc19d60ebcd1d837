#pragma once

#include <cstdint>
#include <optional>

#include "platform/accessibility_service.h"
#include "platform/process_service.h"
#include "protocol/ndjson_emitter.h"
#include "runtime/runtime.h"

namespace glimra {

// Runs `--focused-text-target`: inspects the focused element of the
// application `pid` names (else of the frontmost one) and writes the report
// as one `focusedTextTarget` event. Runs the main loop only while repeated
// probes wait, and returns once the event is written; it never fails. When
// the inspection's deadline passes first, the deadline's report is the
// event and the process ends with status 0 from the deadline's thread.
void runFocusedTextTargetMode(std::optional<std::int32_t> pid, NDJSONEmitter& emitter,
                              AccessibilityService& accessibility, Runtime& runtime,
                              ProcessService& processes);

}  // namespace glimra
