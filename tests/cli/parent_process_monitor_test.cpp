/*
 * Tests ParentProcessMonitor, which after start() watches the helper's parent through the fake
 * process service and the virtual runtime, and calls exit once that parent is gone. Parent 4242 is
 * the fake's default here. The cases cover parent ids that count as no parent, the 500ms poll, a
 * changed parent id, the exit-watch callback, polling alone when no watch is offered, and removal
 * of unfinished files before exit.
 */
#include "cli/parent_process_monitor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "fakes/fake_process_service.h"
#include "fakes/virtual_runtime.h"

namespace glimra {
namespace {

using namespace std::chrono_literals;
using testing::FakeProcessService;
using testing::VirtualRuntime;

class ParentProcessMonitorTest : public ::testing::Test {
 protected:
  std::shared_ptr<ParentProcessMonitor> makeMonitor() {
    return ParentProcessMonitor::create(processes_, runtime_, unfinished_);
  }

  FakeProcessService processes_;
  VirtualRuntime runtime_;
  UnfinishedFiles unfinished_;
};

TEST_F(ParentProcessMonitorTest, NoRealParentEndsAtOnceWithoutWatching) {
  // Parent ids 1, 0 and negatives count as no parent: start() exits with status 0 without a probe.
  // Five more seconds add no exit call, so no tick was scheduled.
  for (const std::int32_t parent : {1, 0, -3}) {
    FakeProcessService processes;
    processes.parentId = parent;
    const auto monitor = ParentProcessMonitor::create(processes, runtime_, unfinished_);
    monitor->start();
    EXPECT_EQ(processes.exitStatus, 0) << parent;
    EXPECT_EQ(processes.probes, 0);
    runtime_.advanceBy(5s);
    EXPECT_EQ(processes.exitCalls, 1);
  }
}

TEST_F(ParentProcessMonitorTest, APresentParentKeepsTheHelperRunning) {
  const auto monitor = makeMonitor();
  monitor->start();
  runtime_.advanceBy(1h);
  EXPECT_EQ(processes_.exitCalls, 0);
  // One hour is 3600s; at one probe per 500ms that is 7200 probes, plus the one in start().
  EXPECT_EQ(processes_.probes, 1 + 7200);  // at start, then twice a second
}

TEST_F(ParentProcessMonitorTest, AParentThatEndsIsNoticedAtTheNextTick) {
  const auto monitor = makeMonitor();
  monitor->start();
  // Ticks fall on multiples of 500ms. A parent gone at 1200ms is missed until the 1500ms tick, so
  // 1499ms shows no exit and the next millisecond does.
  runtime_.advanceBy(1200ms);
  processes_.goneProcesses.insert(4242);
  runtime_.advanceBy(299ms);
  EXPECT_EQ(processes_.exitCalls, 0);
  runtime_.advanceBy(1ms);
  EXPECT_EQ(processes_.exitStatus, 0);
}

TEST_F(ParentProcessMonitorTest, ANewParentIdMeansTheParentIsGone) {
  const auto monitor = makeMonitor();
  monitor->start();
  // A parent id of 1 ends the helper on the id comparison alone, before any liveness probe.
  processes_.parentId = 1;  // handed over to init, the old id not yet reused
  const int probesBefore = processes_.probes;
  runtime_.advanceBy(500ms);
  EXPECT_EQ(processes_.exitStatus, 0);
  EXPECT_EQ(processes_.probes, probesBefore);  // the id comparison decides first
}

TEST_F(ParentProcessMonitorTest, AParentGoneBeforeStartEndsTheHelperInStart) {
  const auto monitor = makeMonitor();
  // The probe inside start() already finds 4242 gone, so exit happens before any tick.
  processes_.goneProcesses.insert(4242);
  monitor->start();
  EXPECT_EQ(processes_.exitStatus, 0);
}

TEST_F(ParentProcessMonitorTest, TheExitWatchEndsTheHelperWithoutWaitingForATick) {
  const auto monitor = makeMonitor();
  monitor->start();
  EXPECT_EQ(processes_.watchedProcess, 4242);
  runtime_.advanceBy(100ms);
  EXPECT_EQ(processes_.exitCalls, 0);
  // Simulates the watch callback: the exit happens at 100ms, before the first 500ms tick.
  processes_.onWatchedExit();  // on the platform's thread in the real helper
  EXPECT_EQ(processes_.exitStatus, 0);
}

TEST_F(ParentProcessMonitorTest, WithoutAnExitWatchThePollAloneNoticesTheEnd) {
  // With no exit watch offered, only the 500ms tick can notice that the parent is gone.
  processes_.offersExitWatch = false;
  const auto monitor = makeMonitor();
  monitor->start();
  processes_.goneProcesses.insert(4242);
  runtime_.advanceBy(500ms);
  EXPECT_EQ(processes_.exitStatus, 0);
}

TEST_F(ParentProcessMonitorTest, EndingRemovesTheUnfinishedFilesFirst) {
  char directory[] = "/tmp/glimra-monitor-XXXXXX";
  ASSERT_NE(::mkdtemp(directory), nullptr);
  std::string pattern = std::string(directory) + "/capture.XXXXXX";
  UnfinishedFiles::Token token = 0;
  // Registers a temporary file with unfinished_; pattern then holds the created path, which the
  // access() check below tests.
  const int fd = unfinished_.createTemporary(pattern, token);
  ASSERT_GE(fd, 0);
  ::close(fd);

  const auto monitor = makeMonitor();
  monitor->start();
  processes_.parentId = 1;
  runtime_.advanceBy(500ms);
  EXPECT_EQ(processes_.exitStatus, 0);
  // The registered file is already gone once exit is recorded, so removal happens before the exit
  // call.
  EXPECT_NE(::access(pattern.c_str(), F_OK), 0) << "removed before the exit";
  ::rmdir(directory);
}

}  // namespace
}  // namespace glimra
