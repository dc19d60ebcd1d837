#include "linux/linux_process_service.h"

#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>
#include <thread>
#include <utility>

namespace glimra {
namespace {

// Blocks until `pidfd` is readable: its process has ended.
void awaitExit(int pidfd) {
  pollfd ended{pidfd, POLLIN, 0};
  while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::int32_t LinuxProcessService::parentProcessId() { return ::getppid(); }

bool LinuxProcessService::processIsGone(std::int32_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

bool LinuxProcessService::watchExit(std::int32_t pid, std::function<void()> onExit) {
#ifdef SYS_pidfd_open
  // A pidfd is close-on-exec from the start. It stays open for the life of
  // the process, as the watching thread does.
  const long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd < 0) return false;
  try {
    std::thread([pidfd = static_cast<int>(fd), onExit = std::move(onExit)] {
      pthread_setname_np(pthread_self(), "glimra.pidfd");
      awaitExit(pidfd);
      onExit();
    }).detach();
    return true;
  } catch (const std::system_error&) {
    ::close(static_cast<int>(fd));
    return false;
  }
#else
  (void)pid;
  (void)onExit;
  return false;
#endif
}

// Immediate: no static destructor may race a worker thread, and every
// event has already been written without buffering.
void LinuxProcessService::exitProcess(int status) { ::_exit(status); }

}  // namespace glimra
