#pragma once

#include "platform/process_service.h"

namespace glimra {

// Process calls on Linux. A process's exit is watched through a pidfd,
// which becomes readable when the process ends (Linux 5.3 and later;
// elsewhere the parent monitor's poll alone notices it), on a thread that
// does nothing but wait for it.
class LinuxProcessService final : public ProcessService {
 public:
  std::int32_t parentProcessId() override;
  bool processIsGone(std::int32_t pid) override;
  bool watchExit(std::int32_t pid, std::function<void()> onExit) override;
  // An X11 client without windows has no dock or task-bar presence to hide.
  void becomeAccessoryApplication() override {}
  void exitProcess(int status) override;
};

}  // namespace glimra
