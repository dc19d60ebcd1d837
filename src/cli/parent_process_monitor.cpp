#include "cli/parent_process_monitor.h"

#include "cli/helper_entry.h"
#include "runtime/weak_task.h"

namespace glimra {

std::shared_ptr<ParentProcessMonitor> ParentProcessMonitor::create(ProcessService& processes,
                                                                   Runtime& runtime,
                                                                   UnfinishedFiles& unfinished) {
  return std::shared_ptr<ParentProcessMonitor>(
      new ParentProcessMonitor(processes, runtime, unfinished));
}

ParentProcessMonitor::ParentProcessMonitor(ProcessService& processes, Runtime& runtime,
                                           UnfinishedFiles& unfinished)
    : processes_(processes),
      unfinished_(unfinished),
      originalParentProcessIdentifier_(processes.parentProcessId()),
      queue_(runtime.makeSerialQueue("glimra.parent")) {}

// The exit watch begins before the first liveness test: if the parent is
// still ours after the watch began, the watch names the parent and not a
// later process that reused its id.
void ParentProcessMonitor::start() {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  // Started by, or already handed to, the init process: no parent to serve.
  if (originalParentProcessIdentifier_ <= 1) return endProcess();
  processes_.watchExit(originalParentProcessIdentifier_,
                       weakTask(shared_from_this(), [](ParentProcessMonitor& monitor) {
                         monitor.endProcess();
                       }));
  if (parentIsGone()) return endProcess();
  schedulePoll();
}

void ParentProcessMonitor::schedulePoll() {
  queue_->postDelayed(kPollInterval,
                      weakTask(shared_from_this(), [](ParentProcessMonitor& monitor) {
                        if (monitor.parentIsGone()) return monitor.endProcess();
                        monitor.schedulePoll();
                      }));
}

bool ParentProcessMonitor::parentIsGone() {
  if (processes_.parentProcessId() != originalParentProcessIdentifier_) return true;
  return processes_.processIsGone(originalParentProcessIdentifier_);
}

void ParentProcessMonitor::endProcess() {
  unfinished_.removeAll();
  processes_.exitProcess(kExitSuccess);
}

}  // namespace glimra
