#pragma once

#include <cstdint>
#include <functional>

namespace glimra {

// The process calls the parent monitor needs.
class ProcessService {
 public:
  virtual ~ProcessService() = default;

  virtual std::int32_t parentProcessId() = 0;

  // Whether no process with this id exists any more: kill(pid, 0) failed
  // with ESRCH. Any other failure (such as EPERM) means it exists.
  virtual bool processIsGone(std::int32_t pid) = 0;

  // Runs `onExit` once, on a thread of the platform's own that nothing
  // else uses, as soon as process `pid` ends. False where the system
  // offers no such watch, or it cannot be had; `onExit` is then dropped.
  virtual bool watchExit(std::int32_t pid, std::function<void()> onExit) = 0;

  // Keeps the process out of the Dock and the application switcher while
  // letting it show panels (macOS's accessory activation policy). Nothing
  // where an application without windows has no such presence anyway.
  // Main thread, before the main loop runs.
  virtual void becomeAccessoryApplication() = 0;

  // Ends the process at once with `status`. The fake records the call and
  // returns.
  virtual void exitProcess(int status) = 0;
};

}  // namespace glimra
