#include "accessibility/focused_text_target.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include "accessibility/focused_element_probe.h"

namespace glimra {
namespace {

// One inspection in progress, shared by the timers of its repeated probes
// and by its deadline.
struct Inspection {
  Inspection(AccessibilityService& service, MainLoop& mainLoop,
             FocusedTextTargetCompletion completion)
      : service(service), mainLoop(mainLoop), completion(std::move(completion)) {}

  AccessibilityService& service;
  MainLoop& mainLoop;
  std::optional<std::int32_t> pid;
  FocusedTextTargetReport report;  // main thread
  int repeatedProbes = 0;
  FocusedTextTargetCompletion completion;

  std::mutex mutex;
  bool finished = false;                // guarded by mutex
  FocusedTextTargetReport established;  // guarded by mutex: the deadline's report

  // Records what a deadline would report from now on.
  void establish(const FocusedTextTargetReport& known) {
    const std::lock_guard lock(mutex);
    established = known;
  }

  void finish() { finishWith([&] { return std::move(report); }); }
  void finishAtDeadline() { finishWith([&] { return std::move(established); }); }

 private:
  // The first caller wins; its report is taken under the lock and
  // delivered outside it.
  template <typename Take>
  void finishWith(Take take) {
    FocusedTextTargetReport delivered;
    {
      const std::lock_guard lock(mutex);
      if (finished) return;
      finished = true;
      delivered = take();
    }
    completion(std::move(delivered));
  }
};

// The application to inspect: the one `pidOverride` names if it is running,
// else the frontmost one, if any.
std::optional<RunningApplication> chooseApplication(AccessibilityService& service,
                                                    std::optional<std::int32_t> pidOverride) {
  if (pidOverride) {
    if (std::optional<RunningApplication> named = service.runningApplication(*pidOverride)) {
      return named;
    }
  }
  return service.frontmostApplication();
}

void reportProbe(Inspection& inspection, FocusedElementProbe probe) {
  FocusedTextTargetReport& report = inspection.report;
  if (!probe.unknown) report.editable = probe.editable;
  report.role = std::move(probe.role);
  report.subrole = std::move(probe.subrole);
  report.reason = std::move(probe.reason);
  inspection.finish();
}

// The lookup failed with errors: asks once more, to name the error.
void reportWithoutProbe(Inspection& inspection) {
  FocusedTextTargetReport& report = inspection.report;
  FocusedElementLookup lookup = lookupFocusedElement(inspection.service, inspection.pid);
  if (auto* failed = std::get_if<FocusLookupFailed>(&lookup)) {
    report.reason = std::move(failed->reason);
  } else {
    report.reason = "accessibility_query_failed";
  }
  inspection.finish();
}

// Whether focus may still be moving: no editable element yet, and either
// no role or a container's role.
bool focusMayBeMoving(const FocusedElementProbe& probe) {
  if (probe.editable) return false;
  return !probe.role || isContainerRole(*probe.role);
}

void examine(const std::shared_ptr<Inspection>& inspection,
             std::optional<FocusedElementProbe> probe) {
  if (!probe) return reportWithoutProbe(*inspection);
  if (inspection->repeatedProbes == kMaxRepeatedProbes || !focusMayBeMoving(*probe)) {
    return reportProbe(*inspection, std::move(*probe));
  }
  inspection->mainLoop.postDelayed(kRepeatedProbePause, [inspection] {
    ++inspection->repeatedProbes;
    examine(inspection, probeFocusedElement(inspection->service, inspection->pid));
  });
}

}  // namespace

void inspectFocusedTextTarget(AccessibilityService& service, MainLoop& mainLoop,
                              SerialQueue& deadlineQueue, std::optional<std::int32_t> pidOverride,
                              FocusedTextTargetCompletion completion) {
  auto inspection = std::make_shared<Inspection>(service, mainLoop, std::move(completion));
  FocusedTextTargetReport& report = inspection->report;
  report.reason = "accessibility_not_trusted";
  inspection->establish(report);
  // Held strongly: the main thread may never come back from a query.
  deadlineQueue.postDelayed(kInspectionDeadline, [inspection] { inspection->finishAtDeadline(); });

  // Named before the permission check, so every report names its application.
  const std::optional<RunningApplication> application = chooseApplication(service, pidOverride);
  if (application) {
    inspection->pid = application->processIdentifier;
    report.appName = application->localizedName;
    report.bundleIdentifier = application->bundleIdentifier;
    inspection->establish(report);
  }

  if (!service.isProcessTrusted()) return inspection->finish();
  report.trusted = true;
  report.reason = "accessibility_query_failed";
  inspection->establish(report);
  report.reason.reset();
  examine(inspection, probeFocusedElement(service, inspection->pid));
}

}  // namespace glimra
