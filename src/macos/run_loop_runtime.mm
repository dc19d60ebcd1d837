#include <CoreFoundation/CoreFoundation.h>
#include <dispatch/dispatch.h>
#include <pthread.h>
#include <unistd.h>

#include <cassert>
#include <chrono>
#include <memory>
#include <utility>

#include "macos/macos_services.h"
#include "runtime/thread_serial_queue.h"

namespace glimra::macos {
namespace {

std::int64_t nanoseconds(Duration duration) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

// A timer or descriptor watch: a dispatch source on the main queue, which
// the main run loop drains. Cancelling stops every later run of its
// handler, also from inside that handler, which keeps its task alive.
class DispatchLoopSource final : public LoopSource {
 public:
  explicit DispatchLoopSource(dispatch_source_t source) : source_(source) {}
  ~DispatchLoopSource() override { dispatch_source_cancel(source_); }

 private:
  dispatch_source_t source_;
};

// The main loop is the main thread's CFRunLoop: the event taps' mach port
// sources and the flash panel's window server traffic arrive there, and
// the main dispatch queue, which carries posted tasks, timers and watches,
// is drained by it.
class RunLoopMainLoop final : public MainLoop {
 public:
  RunLoopMainLoop() {
    // A source that never fires keeps CFRunLoopRun from returning while
    // nothing else is attached (a mode's loop ends when it has no source).
    CFRunLoopSourceContext context{};
    context.perform = [](void*) {};
    keepAlive_ = CFRunLoopSourceCreate(kCFAllocatorDefault, 0, &context);
  }

  void post(Task task) override {
    dispatch_async(dispatch_get_main_queue(), ^{ task(); });
  }

  void postDelayed(Duration delay, Task task) override {
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, nanoseconds(delay)), dispatch_get_main_queue(),
                   ^{ task(); });
  }

  std::unique_ptr<LoopSource> startRepeatingTimer(Duration interval, Task task) override {
    dispatch_source_t timer =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, dispatch_get_main_queue());
    const std::int64_t step = nanoseconds(interval);
    dispatch_source_set_timer(timer, dispatch_time(DISPATCH_TIME_NOW, step),
                              static_cast<std::uint64_t>(step), 0);
    auto shared = std::make_shared<Task>(std::move(task));
    dispatch_source_set_event_handler(timer, ^{
      const std::shared_ptr<Task> running = shared;  // alive if the handle goes meanwhile
      (*running)();
    });
    dispatch_resume(timer);
    return std::make_unique<DispatchLoopSource>(timer);
  }

  std::unique_ptr<LoopSource> watchReadable(int fd, Task onReadable) override {
    // Dispatch reads the descriptor until the cancellation has been handled,
    // later than the caller may close it, so it watches a duplicate of its own.
    const int watched = ::dup(fd);
    if (watched < 0) return nullptr;
    dispatch_source_t watch = dispatch_source_create(
        DISPATCH_SOURCE_TYPE_READ, static_cast<uintptr_t>(watched), 0, dispatch_get_main_queue());
    auto shared = std::make_shared<Task>(std::move(onReadable));
    dispatch_source_set_event_handler(watch, ^{
      const std::shared_ptr<Task> running = shared;
      (*running)();
    });
    dispatch_source_set_cancel_handler(watch, ^{ ::close(watched); });
    dispatch_resume(watch);
    return std::make_unique<DispatchLoopSource>(watch);
  }

  void runAndWait(Task task) override {
    assert(!pthread_main_np() && "the main loop never waits for a queue");
    dispatch_sync(dispatch_get_main_queue(), ^{ task(); });
  }

  void run() override {
    CFRunLoopRef mainLoop = CFRunLoopGetMain();
    CFRunLoopAddSource(mainLoop, keepAlive_, kCFRunLoopCommonModes);
    quitting_ = false;
    while (!quitting_) CFRunLoopRun();
    CFRunLoopRemoveSource(mainLoop, keepAlive_, kCFRunLoopCommonModes);
  }

  void quit() override {
    quitting_ = true;
    CFRunLoopStop(CFRunLoopGetMain());
  }

  ~RunLoopMainLoop() override { CFRelease(keepAlive_); }

 private:
  CFRunLoopSourceRef keepAlive_ = nullptr;
  bool quitting_ = false;  // main thread only
};

// Serial queues are the portable ThreadSerialQueue, as on Linux: one
// thread each, whose isCurrent needs no dispatch queue-specific keys.
class RunLoopRuntime final : public Runtime {
 public:
  MainLoop& mainLoop() override { return mainLoop_; }
  std::shared_ptr<SerialQueue> makeSerialQueue(const std::string& name) override {
    return std::make_shared<ThreadSerialQueue>(name);
  }

 private:
  RunLoopMainLoop mainLoop_;
};

}  // namespace

std::unique_ptr<Runtime> makeRunLoopRuntime() { return std::make_unique<RunLoopRuntime>(); }

}  // namespace glimra::macos
