#pragma once

#include <cstdint>
#include <memory>

#include "platform/process_service.h"
#include "runtime/runtime.h"
#include "runtime/sequence_checker.h"
#include "runtime/unfinished_files.h"

namespace glimra {

// Ends a listening helper, quietly and with status 0, once the process that
// started it is gone: when the parent id changes (the helper was handed to
// another process) or the recorded parent no longer exists. Polls every
// half second and, where the system can announce the parent's exit, also
// watches for it, so the helper ends at once. The process's unfinished
// files go first.
//
// Created and started on the main thread before any key listener. The polls
// run on a serial queue of their own and the exit watch on a platform
// thread, never on the main loop: whatever the main thread is blocked in
// (a write to a full pipe, a round trip to a stuck server), the helper still
// ends within a poll interval of its parent. Both hold the monitor weakly.
class ParentProcessMonitor : public std::enable_shared_from_this<ParentProcessMonitor> {
 public:
  static constexpr Duration kPollInterval = std::chrono::milliseconds(500);

  // Records the parent's id now. The services must outlive the monitor.
  static std::shared_ptr<ParentProcessMonitor> create(ProcessService& processes, Runtime& runtime,
                                                      UnfinishedFiles& unfinished);

  // Ends the process at once when the parent is already gone, or was never
  // a real parent (id 1 or less); otherwise starts watching and returns.
  void start();

  std::int32_t originalParentProcessIdentifier() const { return originalParentProcessIdentifier_; }

 private:
  ParentProcessMonitor(ProcessService& processes, Runtime& runtime, UnfinishedFiles& unfinished);

  bool parentIsGone();
  void schedulePoll();
  void endProcess();

  ProcessService& processes_;
  UnfinishedFiles& unfinished_;
  const std::int32_t originalParentProcessIdentifier_;
  const std::shared_ptr<SerialQueue> queue_;
  SequenceChecker sequence_;
};

}  // namespace glimra
