/*
 * Runs the tasks of a main loop and of serial queues on one virtual clock, all in the calling
 * thread, so a test decides when time passes and in what order work runs. A VirtualScheduler keeps
 * pending tasks ordered by due time and then by scheduling order, along with descriptor watches.
 * VirtualMainLoop, VirtualSerialQueue, VirtualTimer and VirtualWatch schedule into it, using their
 * own address as the target. VirtualRuntime owns the scheduler and drives it: runUntilIdle runs
 * what is due now, advanceBy runs what falls due within a span and then sets the clock to its end,
 * and signalReadable fires watches as the main loop. The clock is only ever moved forward, through
 * std::max.
 */
#include "fakes/virtual_runtime.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "runtime/sequence_checker.h"

namespace glimra::testing {

class VirtualScheduler {
 public:
  // What a task runs on: the main loop or a queue, by address.
  using Target = const void*;

  // The sequence breaks ties between equal due times, so two tasks posted for time 5 with
  // sequences 3 and 4 run 3 first, in the order they were scheduled.
  struct Key {
    Duration due;
    std::uint64_t sequence;
    // Spelled out: macOS's libc++ has no <=> on durations.
    friend bool operator<(const Key& a, const Key& b) {
      return a.due != b.due ? a.due < b.due : a.sequence < b.sequence;
    }
  };

  Duration now() const { return now_; }
  Target current() const { return current_; }
  bool isCurrent(Target target) const { return current_ == target; }

  Key scheduleAt(Target target, Duration due, Task task) {
    GLIMRA_CHECK_SEQUENCE(sequence_);
    assert(task);
    // A due time in the past is raised to now, so a late task runs next rather than before the
    // present. The counter makes every key unique, so emplace never meets an existing key.
    const Key key{std::max(due, now_), nextSequence_++};
    tasks_.emplace(key, Pending{target, std::move(task)});
    return key;
  }

  Key scheduleAfter(Target target, Duration delay, Task task) {
    // A negative delay counts as zero.
    return scheduleAt(target, now_ + std::max(delay, Duration::zero()), std::move(task));
  }

  // Drops the task if it has not run yet.
  void cancel(const Key& key) {
    // A key that has already run or been cancelled finds no node, and nothing happens.
    GLIMRA_CHECK_SEQUENCE(sequence_);
    // The node, and the captures it releases, outlive the erasure: they may
    // cancel or post in turn.
    const auto dropped = tasks_.extract(key);
  }

  void dropTasksOf(Target target) {
    GLIMRA_CHECK_SEQUENCE(sequence_);
    // Tasks are moved out here and destroyed only after the loop, so captures whose destructors
    // post or cancel cannot disturb the map while it is being walked.
    std::vector<Task> dropped;
    for (auto entry = tasks_.begin(); entry != tasks_.end();) {
      if (entry->second.target != target) {
        ++entry;
        continue;
      }
      dropped.push_back(std::move(entry->second.task));
      entry = tasks_.erase(entry);
    }
  }

  // Runs the first task if it is due by `limit`, moving time to its due time.
  bool runNextDueBy(Duration limit) {
    GLIMRA_CHECK_SEQUENCE(sequence_);
    // A task due after `limit` stays queued. The false return is what ends the callers' loops.
    if (tasks_.empty() || tasks_.begin()->first.due > limit) return false;
    // The node leaves the map before the task runs, so the task can post or cancel freely, and it
    // can never be found and run twice.
    const auto node = tasks_.extract(tasks_.begin());
    now_ = std::max(now_, node.key().due);
    // Running under its target makes isCurrent true for that queue or loop while the task runs.
    runAs(node.mapped().target, node.mapped().task);
    return true;
  }

  void moveTimeTo(Duration time) { now_ = std::max(now_, time); }

  void runAs(Target target, const Task& task) {
    const CurrentTarget scope(current_, target);
    task();
  }

  std::uint64_t addWatch(int fd, Task onReadable) {
    GLIMRA_CHECK_SEQUENCE(sequence_);
    // Watch ids come from the same counter as task sequences, so each id is unique.
    const std::uint64_t id = nextSequence_++;
    watches_.emplace(id, std::make_shared<Watch>(Watch{fd, std::move(onReadable)}));
    return id;
  }

  void removeWatch(std::uint64_t id) {
    GLIMRA_CHECK_SEQUENCE(sequence_);
    const auto dropped = watches_.extract(id);
  }

  int watchCount() const { return static_cast<int>(watches_.size()); }

  void signalReadable(int fd, Target mainLoop) {
    GLIMRA_CHECK_SEQUENCE(sequence_);
    // Copies, so a watch that a callback removes stays alive until it has
    // returned, and the registry may change meanwhile.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Watch>>> matching;
    for (const auto& [id, watch] : watches_) {
      if (watch->fd == fd) matching.emplace_back(id, watch);
    }
    for (const auto& [id, watch] : matching) {
      // A watch removed by an earlier callback of this same signal is skipped. The others run in
      // id order as the main loop.
      if (watches_.contains(id)) runAs(mainLoop, watch->onReadable);
    }
  }

 private:
  struct Pending {
    Target target;
    Task task;
  };

  struct Watch {
    int fd;
    Task onReadable;
  };

  // Marks `target` as running for a scope; restores the outer one, since a
  // task may run another inline (MainLoop::runAndWait).
  class CurrentTarget {
   public:
    // std::exchange saves the outer target and installs the new one in one step. For example, a
    // queue task that calls runAndWait switches current from the queue to the main loop, and back
    // to the queue when the scope ends.
    CurrentTarget(Target& current, Target target)
        : current_(current), previous_(std::exchange(current, target)) {}
    ~CurrentTarget() { current_ = previous_; }

   private:
    Target& current_;
    const Target previous_;
  };

  Duration now_ = Duration::zero();
  Target current_ = nullptr;
  std::uint64_t nextSequence_ = 0;
  std::map<Key, Pending> tasks_;
  std::map<std::uint64_t, std::shared_ptr<Watch>> watches_;
  SequenceChecker sequence_;
};

namespace {

// Shared by the scheduled firing and the VirtualTimer handle. `scheduled` holds the key of the
// pending firing so the handle can cancel it, and `stopped` is set by the handle's destructor.
struct TimerState {
  Task task;
  Duration interval;
  std::optional<VirtualScheduler::Key> scheduled;
  bool stopped = false;
};

// Schedules the next firing of `timer` at `due`, as the main loop.
void scheduleTimer(VirtualScheduler& scheduler, VirtualScheduler::Target mainLoop,
                   const std::shared_ptr<TimerState>& timer, Duration due) {
  // Each firing is scheduled from the previous due time, not from now, so the firings do not
  // drift. With interval 10 starting at 0, advanceBy(35) fires the timer at 10, 20 and 30, and
  // leaves the firing at 40 pending.
  timer->scheduled = scheduler.scheduleAt(mainLoop, due, [&scheduler, mainLoop, timer, due] {
    // Cleared before the task runs, so a handle destroyed inside the task does not try to cancel
    // the firing that is already running.
    timer->scheduled.reset();
    timer->task();
    // The task may have destroyed the timer's handle.
    if (!timer->stopped) scheduleTimer(scheduler, mainLoop, timer, due + timer->interval);
  });
}

class VirtualTimer final : public LoopSource {
 public:
  VirtualTimer(std::weak_ptr<VirtualScheduler> scheduler, std::shared_ptr<TimerState> timer)
      : scheduler_(std::move(scheduler)), timer_(std::move(timer)) {}

  // Setting `stopped` stops a firing that is running now from scheduling again. If the scheduler
  // is already gone, there is nothing left to cancel.
  ~VirtualTimer() override {
    timer_->stopped = true;
    const std::shared_ptr<VirtualScheduler> scheduler = scheduler_.lock();
    if (scheduler && timer_->scheduled) scheduler->cancel(*timer_->scheduled);
  }

 private:
  // Held weakly, so a timer that outlives the runtime only marks itself stopped.
  const std::weak_ptr<VirtualScheduler> scheduler_;
  const std::shared_ptr<TimerState> timer_;
};

class VirtualWatch final : public LoopSource {
 public:
  VirtualWatch(std::weak_ptr<VirtualScheduler> scheduler, std::uint64_t id)
      : scheduler_(std::move(scheduler)), id_(id) {}

  ~VirtualWatch() override {
    if (const std::shared_ptr<VirtualScheduler> scheduler = scheduler_.lock()) {
      scheduler->removeWatch(id_);
    }
  }

 private:
  const std::weak_ptr<VirtualScheduler> scheduler_;
  const std::uint64_t id_;
};

class VirtualMainLoop final : public MainLoop {
 public:
  // The reference is used for the loop's own calls. The weak pointer is handed to the timers and
  // watches it creates.
  explicit VirtualMainLoop(const std::shared_ptr<VirtualScheduler>& scheduler)
      : scheduler_(*scheduler), weakScheduler_(scheduler) {}

  // The loop as the scheduler knows it: the address of the MainLoop, which
  // is also what VirtualRuntime::mainLoop hands out.
  VirtualScheduler::Target target() const { return static_cast<const MainLoop*>(this); }

  void post(Task task) override { postDelayed(Duration::zero(), std::move(task)); }

  void postDelayed(Duration delay, Task task) override {
    scheduler_.scheduleAfter(target(), delay, std::move(task));
  }

  std::unique_ptr<LoopSource> startRepeatingTimer(Duration interval, Task task) override {
    // With a zero interval, each firing would be due at the current time, and runUntilIdle would
    // never stop.
    assert(interval > Duration::zero());
    auto timer = std::make_shared<TimerState>(TimerState{std::move(task), interval, {}});
    // The first firing comes one interval from now.
    scheduleTimer(scheduler_, target(), timer, scheduler_.now() + interval);
    return std::make_unique<VirtualTimer>(weakScheduler_, std::move(timer));
  }

  std::unique_ptr<LoopSource> watchReadable(int fd, Task onReadable) override {
    return std::make_unique<VirtualWatch>(weakScheduler_,
                                          scheduler_.addWatch(fd, std::move(onReadable)));
  }

  void runAndWait(Task task) override {
    assert(!scheduler_.isCurrent(target()) && "the main loop never waits for itself");
    // The task runs at once on the caller's stack, as the main loop, without being queued.
    scheduler_.runAs(target(), task);
  }

  // The flag is reset so a loop that was quit can run again.
  void run() override {
    quitRequested_ = false;
    // The limit Duration::max() lets the clock jump to each later task. The loop ends when quit is
    // called from a task or when no tasks are left.
    while (!quitRequested_ && scheduler_.runNextDueBy(Duration::max())) {
    }
  }

  void quit() override { quitRequested_ = true; }

 private:
  VirtualScheduler& scheduler_;
  const std::weak_ptr<VirtualScheduler> weakScheduler_;
  bool quitRequested_ = false;
};

class VirtualSerialQueue final : public SerialQueue {
 public:
  explicit VirtualSerialQueue(std::weak_ptr<VirtualScheduler> scheduler)
      : scheduler_(std::move(scheduler)) {}

  // Pending tasks of the queue are dropped, so none of them runs after the queue is gone.
  ~VirtualSerialQueue() override {
    assert(!isCurrent() && "a serial queue cannot wait for its own thread");
    if (const std::shared_ptr<VirtualScheduler> scheduler = scheduler_.lock()) {
      scheduler->dropTasksOf(this);
    }
  }

  void post(Task task) override { postDelayed(Duration::zero(), std::move(task)); }

  void postDelayed(Duration delay, Task task) override {
    // Once the scheduler is gone, a posted task is discarded.
    if (const std::shared_ptr<VirtualScheduler> scheduler = scheduler_.lock()) {
      scheduler->scheduleAfter(this, delay, std::move(task));
    }
  }

  bool isCurrent() const override {
    const std::shared_ptr<VirtualScheduler> scheduler = scheduler_.lock();
    return scheduler && scheduler->isCurrent(this);
  }

 private:
  const std::weak_ptr<VirtualScheduler> scheduler_;
};

}  // namespace

VirtualRuntime::VirtualRuntime()
    : scheduler_(std::make_shared<VirtualScheduler>()),
      mainLoop_(std::make_unique<VirtualMainLoop>(scheduler_)) {}

VirtualRuntime::~VirtualRuntime() = default;

MainLoop& VirtualRuntime::mainLoop() { return *mainLoop_; }

// The name is ignored, and every queue shares the one scheduler.
std::shared_ptr<SerialQueue> VirtualRuntime::makeSerialQueue(const std::string&) {
  return std::make_shared<VirtualSerialQueue>(scheduler_);
}

Duration VirtualRuntime::now() const { return scheduler_->now(); }

// Only tasks due at the current time run, including zero-delay tasks that they post. The clock
// stays where it is.
void VirtualRuntime::runUntilIdle() {
  while (scheduler_->runNextDueBy(scheduler_->now())) {
  }
}

// Example: at time 0, with tasks due at 30 and 150, advanceBy(100) runs the task at 30 with the
// clock at 30, leaves the one at 150, and ends with the clock at 100. Tasks posted along the way
// run too if they fall due by 100.
void VirtualRuntime::advanceBy(Duration delta) {
  assert(delta >= Duration::zero());
  const Duration end = scheduler_->now() + delta;
  while (scheduler_->runNextDueBy(end)) {
  }
  scheduler_->moveTimeTo(end);
}

int VirtualRuntime::watchedDescriptorCount() const { return scheduler_->watchCount(); }

void VirtualRuntime::signalReadable(int fd) {
  // Callbacks run with the main loop as the current target.
  scheduler_->signalReadable(fd, static_cast<const MainLoop*>(mainLoop_.get()));
}

}  // namespace glimra::testing
