// However a listening helper ends (a signal, its parent's death, a host that
// stopped reading), it ends promptly and leaves no file it has not reported.
// The real binary on a private X server, with real chords through XTest and
// its fsync slowed by a preloaded library, so that a test can end it in the
// middle of writing a capture.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "e2e/helper_process.h"
#include "support/fake_input.h"
#include "support/private_x_server.h"
#include "support/test_window.h"

namespace glimra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::awaitExitStatus;
using testing::EnvironmentChanges;
using testing::HelperUnderIntermediateParent;
using testing::PrivateXServer;
using testing::RunningHelper;
using testing::ScopedSubreaper;
using testing::TestWindow;

using Clock = std::chrono::steady_clock;

bool awaitFile(const fs::path& path, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!fs::exists(path)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// One line from `fd`, or an empty string when none comes in time.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string line;
  while (!line.ends_with('\n')) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd readable{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return "";
    char byte;
    if (::read(fd, &byte, 1) != 1) return "";
    line += byte;
  }
  return line;
}

std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// Which fsync the preloaded library slows down: the temporary file's, before
// the rename, or the directory's, when the PNG is whole under its final name
// but not yet reported.
enum class SlowedWrite { temporaryFile, finishedFile };

class ProcessEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = PrivateXServer::start({.withWindowManager = true});
    input_.emplace(server_->display());
    char pattern[] = "/tmp/glimra-end-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    outputDirectory_ = root_ / "captures";
    window_ = std::make_unique<TestWindow>(
        server_->display(),
        TestWindow::Options{.paint = [](int, int) { return 0x3366ccu; }, .title = "Notes"});
    window_->show();
    window_->activate();
  }

  void TearDown() override { fs::remove_all(root_); }

  std::vector<std::string> watchArguments() const {
    return {"--watch", "--output-dir", outputDirectory_.string(), "--excluded-bundle-id",
            "org.example.Host"};
  }

  // The helper's environment, with its writes slowed as `slowed` says.
  EnvironmentChanges environment(std::optional<SlowedWrite> slowed = std::nullopt) const {
    EnvironmentChanges changes{{"DISPLAY", server_->display()}};
    if (!slowed) return changes;
    changes["LD_PRELOAD"] = GLIMRA_SLOW_FSYNC_LIBRARY;
    changes["GLIMRA_TEST_SLOW_FSYNC_MS"] = "5000";
    changes["GLIMRA_TEST_SLOW_FSYNC_ON"] =
        *slowed == SlowedWrite::finishedFile ? "directory" : "file";
    changes["GLIMRA_TEST_SLOW_FSYNC_MARKER"] = marker().string();
    // The library is not the sanitizer's runtime, and comes before it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    changes["ASAN_OPTIONS"] = std::string(asan ? asan : "") + ":verify_asan_link_order=0";
    return changes;
  }

  fs::path marker() const { return root_ / "writing"; }

  void chord() {
    input_->optionChord();
  }

  std::unique_ptr<PrivateXServer> server_;
  std::optional<testing::FakeInput> input_;
  std::unique_ptr<TestWindow> window_;
  fs::path root_;
  fs::path outputDirectory_;
};

TEST_F(ProcessEndTest, ATerminatingSignalDuringAWriteLeavesNoFileAndEndsTheHelperByThatSignal) {
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    fs::remove(marker());
    RunningHelper helper(watchArguments(), environment(SlowedWrite::temporaryFile));
    ASSERT_EQ(helper.nextEvent(10s), json::parse(R"({"type":"ready"})"));
    chord();
    const std::optional<json> triggered = helper.nextEvent(10s);
    ASSERT_TRUE(triggered && (*triggered)["type"] == "triggered");
    ASSERT_TRUE(awaitFile(marker(), 10s)) << "the capture never reached its write";
    ASSERT_EQ(namesIn(outputDirectory_).size(), 1u) << "the temporary file is there";

    helper.process().signal(signal);
    ASSERT_TRUE(helper.process().awaitExit(Clock::now() + 5s)) << "still running";
    EXPECT_EQ(helper.process().wait(), 128 + signal);
    EXPECT_TRUE(namesIn(outputDirectory_).empty());
    EXPECT_EQ(helper.standardError(), "");
  }
}

TEST_F(ProcessEndTest, AParentThatEndsDuringAWriteTakesTheUnreportedFileAlong) {
  for (const SlowedWrite slowed : {SlowedWrite::temporaryFile, SlowedWrite::finishedFile}) {
    SCOPED_TRACE(slowed == SlowedWrite::finishedFile ? "finished file" : "temporary file");
    fs::remove(marker());
    const ScopedSubreaper subreaper;
    HelperUnderIntermediateParent helper(
        {.arguments = watchArguments(), .environment = environment(slowed)});
    ASSERT_EQ(readLine(helper.outputFd(), 10s), "{\"type\":\"ready\"}\n");
    chord();
    ASSERT_TRUE(readLine(helper.outputFd(), 10s).starts_with("{\"type\":\"triggered\""));
    ASSERT_TRUE(awaitFile(marker(), 10s)) << "the capture never reached its write";
    const std::vector<std::string> during = namesIn(outputDirectory_);
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0].ends_with(".png"), slowed == SlowedWrite::finishedFile) << during[0];

    helper.endParent();
    EXPECT_EQ(awaitExitStatus(helper.helperPid(), 5s), 0);
    EXPECT_TRUE(namesIn(outputDirectory_).empty());
    std::string rest;
    EXPECT_TRUE(testing::readUntilEnd(helper.outputFd(), rest, 5s));
    EXPECT_EQ(rest, "") << "nothing is reported once the parent is gone";
  }
}

// The host is gone, but another process still holds the pipe and reads
// nothing: the helper is stuck in its first write when its parent ends.
TEST_F(ProcessEndTest, AHelperBlockedInAWriteStillEndsWithItsParent) {
  const ScopedSubreaper subreaper;
  HelperUnderIntermediateParent helper(
      {.arguments = {"--voice-chords"}, .environment = environment(), .outputFull = true});
  // Its `ready` is waiting for room in the pipe by now.
  std::this_thread::sleep_for(500ms);
  helper.endParent();
  EXPECT_EQ(awaitExitStatus(helper.helperPid(), 5s), 0);
}

TEST_F(ProcessEndTest, AHostThatClosesTheEventStreamEndsTheHelperBeforeItCaptures) {
  RunningHelper helper(watchArguments(), environment());
  ASSERT_EQ(helper.nextEvent(10s), json::parse(R"({"type":"ready"})"));
  helper.closeOutput();
  chord();
  ASSERT_TRUE(helper.process().awaitExit(Clock::now() + 10s)) << "still running";
  EXPECT_EQ(helper.process().wait(), 0);
  EXPECT_TRUE(namesIn(outputDirectory_).empty());
  EXPECT_EQ(helper.standardError(), "");
}

}  // namespace
}  // namespace glimra
