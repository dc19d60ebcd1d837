#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>

#include "platform/process_service.h"

namespace glimra::testing {

// A scripted process table for the parent monitor: the test sets the
// parent id and which processes are gone; exits are recorded, not made.
class FakeProcessService final : public ProcessService {
 public:
  std::int32_t parentId = 4242;
  std::set<std::int32_t> goneProcesses;
  // Whether watchExit offers a watch; the watched process and the action
  // it was given, which a test runs to announce that process's end.
  bool offersExitWatch = true;
  std::optional<std::int32_t> watchedProcess;
  std::function<void()> onWatchedExit;

  int accessoryCalls = 0;
  std::optional<int> exitStatus;
  int exitCalls = 0;
  int probes = 0;

  std::int32_t parentProcessId() override { return parentId; }
  bool processIsGone(std::int32_t pid) override {
    ++probes;
    return goneProcesses.contains(pid);
  }
  bool watchExit(std::int32_t pid, std::function<void()> onExit) override {
    if (!offersExitWatch) return false;
    watchedProcess = pid;
    onWatchedExit = std::move(onExit);
    return true;
  }
  void becomeAccessoryApplication() override { ++accessoryCalls; }
  void exitProcess(int status) override {
    ++exitCalls;
    if (!exitStatus) exitStatus = status;
  }
};

}  // namespace glimra::testing
