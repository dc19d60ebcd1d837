#import <AppKit/AppKit.h>
#include <dispatch/dispatch.h>
#include <sys/event.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include "macos/macos_services.h"

namespace glimra::macos {
namespace {

// Process calls on macOS. A process's end is watched with a kqueue
// (EVFILT_PROC, NOTE_EXIT), which becomes readable when the process exits;
// a dispatch source on a queue of its own reads it, so no thread that can
// block (the main thread in a round trip, say) delays the exit.
class KqueueProcessService final : public ProcessService {
 public:
  std::int32_t parentProcessId() override { return ::getppid(); }

  bool processIsGone(std::int32_t pid) override { return ::kill(pid, 0) != 0 && errno == ESRCH; }

  bool watchExit(std::int32_t pid, std::function<void()> onExit) override {
    const int queue = ::kqueue();
    if (queue < 0) return false;
    struct kevent change;
    EV_SET(&change, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
    // Fails with ESRCH when the process has already gone; the poll then
    // notices it.
    if (::kevent(queue, &change, 1, nullptr, 0, nullptr) != 0) {
      ::close(queue);
      return false;
    }
    dispatch_queue_t watcher = dispatch_queue_create("glimra.parent-exit", DISPATCH_QUEUE_SERIAL);
    dispatch_source_t readable = dispatch_source_create(
        DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(queue), 0, watcher);
    auto exitAction = std::make_shared<std::function<void()>>(std::move(onExit));
    dispatch_source_set_event_handler(readable, ^{
      struct kevent event;
      const timespec noWait{0, 0};
      if (::kevent(queue, nullptr, 0, &event, 1, &noWait) != 1) return;
      if ((event.fflags & NOTE_EXIT) == 0) return;
      dispatch_source_cancel(readable);
      (*exitAction)();
    });
    // The source and the queue live as long as the process unless it fires.
    dispatch_source_set_cancel_handler(readable, ^{ ::close(queue); });
    dispatch_resume(readable);
    sources_.push_back(readable);
    return true;
  }

  void becomeAccessoryApplication() override {
    // The shared application only: its own event loop never runs; the main
    // run loop serves the panels.
    [NSApplication sharedApplication];
    [NSApp setActivationPolicy:NSApplicationActivationPolicyAccessory];
  }

  // Immediate: no static destructor may race a worker thread, and every
  // event has already been written without buffering.
  void exitProcess(int status) override { ::_exit(status); }

 private:
  std::vector<dispatch_source_t> sources_;
};

}  // namespace

std::unique_ptr<ProcessService> makeKqueueProcessService() {
  return std::make_unique<KqueueProcessService>();
}

}  // namespace glimra::macos
