/*
 * Tests the NDJSON event writer. encodeEventLine turns an Event into one compact line with slashes
 * escaped, or into nothing when it cannot. NDJSONEmitter writes such lines to an output
 * descriptor, and writes a fixed diagnostic line to a second descriptor when encoding fails. The
 * typed builders are checked by parsing what CapturedStreams collected. Further tests cover a
 * reader that has closed its end, which calls the optional handler only for the event stream. They
 * also cover writes cut short by signals or by a full non-blocking pipe, and many threads writing
 * long lines at once, whose lines must arrive whole and in per-thread order.
 */
#include "protocol/ndjson_emitter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <set>
#include <thread>

#include "fakes/captured_streams.h"

namespace glimra {
namespace {

using nlohmann::json;
using testing::CapturedStreams;

// The exact text the emitter writes to the diagnostic stream in place of an event it cannot
// encode; the tests compare the whole diagnostic output against repeats of it.
const std::string kDiagnosticLine =
    "[nimbal-glimra-helper] Could not encode helper protocol event.\n";

TEST(EncodeEventLineTest, WritesOneCompactLineWithEscapedSlashes) {
  // The event mixes a path with spaces, control characters, quotes, a backslash and a non-ASCII
  // character in a nested list, so one check covers key order, escaping and nesting together.
  const Event event{{"type", "captured"},
                    {"path", "/tmp/a b/glimra-1.png"},
                    {"note", "line one\nline two \"quoted\" \\ tab\t"},
                    {"list", {"x/y", "é"}}};
  const std::optional<std::string> line = encodeEventLine(event);
  ASSERT_TRUE(line);
  // The keys keep their insertion order, "/" becomes "\/", the non-ASCII character is left as is,
  // no spaces separate tokens and exactly one newline ends the line.
  EXPECT_EQ(*line, R"({"type":"captured","path":"\/tmp\/a b\/glimra-1.png",)"
                   R"("note":"line one\nline two \"quoted\" \\ tab\t","list":["x\/y","é"]})"
                   "\n");
  // A standard parser reads the escaped slashes back as plain ones.
  const json parsed = json::parse(*line);
  EXPECT_EQ(parsed["path"], "/tmp/a b/glimra-1.png");
  EXPECT_EQ(parsed["list"][0], "x/y");
}

TEST(EncodeEventLineTest, RejectsWhatCannotBeEncoded) {
  // Each of these inputs is refused as a whole, giving an empty optional rather than a partial
  // line; the last one is a top-level array rather than an object.
  EXPECT_FALSE(encodeEventLine(Event{{"type", "error"}, {"message", "bad \xC3\x28 byte"}}));
  EXPECT_FALSE(encodeEventLine(Event{{"type", "x"}, {"list", {"ok", "\xED\xA0\x80"}}}));
  EXPECT_FALSE(encodeEventLine(Event::array({"type"})));
}

TEST(NDJSONEmitterTest, AnEventThatCannotBeEncodedBecomesTheDiagnosticLine) {
  CapturedStreams streams;
  NDJSONEmitter emitter(streams.outputFd(), streams.diagnosticFd());
  // The failed event is replaced entirely: nothing reaches the output stream, and the diagnostic
  // text is fixed rather than derived from the event.
  emitter.emit({{"type", "ready"}, {"title", "\xFF"}});
  EXPECT_EQ(streams.output(), "");
  EXPECT_EQ(streams.diagnostics(), kDiagnosticLine);
}

TEST(NDJSONEmitterTest, BuildersWriteTheirLayouts) {
  CapturedStreams streams;
  NDJSONEmitter emitter(streams.outputFd(), streams.diagnosticFd());
  // The two booleans become "granted" and "denied" under their own keys, as events[0] shows.
  emitter.emitPermissions(true, false);
  // The optional id is given here, absent in the next call and present but empty in the one after;
  // events[1] to [3] show that the id key follows its presence, not its content.
  emitter.emitError({"capture_timed_out", "Timed out."}, "2026-01-02T03:04:05.006Z",
                    std::string("5d0c4a3e-0000-4000-8000-000000000000"));
  emitter.emitError({"invalid_arguments", "Bad."}, "2026-01-02T03:04:05.006Z");
  emitter.emitError({"capture_in_progress", "Busy."}, "t", std::string(""));
  emitter.emitTriggered("id-1", "2026-01-02T03:04:05.006Z");

  // events() parses each output line on its own, so the count of 5 also confirms one line per
  // builder call.
  const std::vector<json> events = streams.events();
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0], json::parse(R"({"type":"permissions","inputMonitoring":"granted",
                                       "screenRecording":"denied"})"));
  EXPECT_EQ(events[1], json::parse(R"({"type":"error","code":"capture_timed_out",
      "message":"Timed out.","capturedAt":"2026-01-02T03:04:05.006Z",
      "id":"5d0c4a3e-0000-4000-8000-000000000000"})"));
  EXPECT_EQ(events[2], json::parse(R"({"type":"error","code":"invalid_arguments",
      "message":"Bad.","capturedAt":"2026-01-02T03:04:05.006Z"})"));
  // A present id is written whatever its content.
  EXPECT_EQ(events[3]["id"], "");
  EXPECT_EQ(events[4], json::parse(R"({"type":"triggered","id":"id-1",
                                       "capturedAt":"2026-01-02T03:04:05.006Z"})"));
  EXPECT_EQ(streams.diagnostics(), "");
}

TEST(NDJSONEmitterTest, FocusedTextTargetLeavesOutAbsentAndEmptyStrings) {
  CapturedStreams streams;
  NDJSONEmitter emitter(streams.outputFd(), streams.diagnosticFd());
  // Absent and empty strings are both dropped for role, subrole, appName, bundleIdentifier and
  // reason, while an absent editable is written as null; bundleIdentifier goes out under the key
  // "bundleId".
  emitter.emitFocusedTextTarget({.trusted = true,
                                 .editable = std::nullopt,
                                 .role = std::nullopt,
                                 .subrole = "AXSearchField",
                                 .appName = "",
                                 .bundleIdentifier = "org.example.Editor",
                                 .reason = "focus_not_editable"});
  emitter.emitFocusedTextTarget({.trusted = true,
                                 .editable = false,
                                 .role = "AXTextField",
                                 .subrole = "",
                                 .appName = "Editor",
                                 .bundleIdentifier = std::nullopt,
                                 .reason = std::nullopt});

  const std::vector<json> events = streams.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], json::parse(R"({"type":"focusedTextTarget","trusted":true,
      "editable":null,"subrole":"AXSearchField","bundleId":"org.example.Editor",
      "reason":"focus_not_editable"})"));
  EXPECT_EQ(events[1], json::parse(R"({"type":"focusedTextTarget","trusted":true,
      "editable":false,"role":"AXTextField","appName":"Editor"})"));
}

// A reader that has closed the event stream is gone: the writer hands over
// to whoever ends the process. A closed diagnostic stream alone is no such
// sign, and the lines are dropped.
TEST(NDJSONEmitterTest, AClosedEventStreamCallsTheHandlerAndAClosedDiagnosticStreamDoesNot) {
  int output[2];
  int diagnostics[2];
  // Real pipes, so that closing a read end makes later writes to that pipe fail.
  ASSERT_EQ(::pipe(output), 0);
  ASSERT_EQ(::pipe(diagnostics), 0);
  ::close(diagnostics[0]);
  // The process ignores SIGPIPE; the test runner must not die of it either.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  int closedCalls = 0;
  // The handler only counts its calls, so the checks below can tell which stream's failure
  // triggered it.
  NDJSONEmitter emitter(output[1], diagnostics[1], [&closedCalls] { ++closedCalls; });
  // The diagnostic read end is already closed, yet closedCalls stays 0 after this line and after
  // the good event on the open output pipe.
  emitter.emit({{"type", "\xFF"}});  // the diagnostic line, to nobody
  emitter.emitPermissions(true, true);
  EXPECT_EQ(closedCalls, 0);

  ::close(output[0]);
  // The first write after the event reader closes calls the handler exactly once.
  emitter.emitPermissions(true, true);
  EXPECT_EQ(closedCalls, 1);

  // Another emitter on the same closed pipes, without a handler: the failed write must neither
  // call anything nor stop the test.
  NDJSONEmitter withoutHandler(output[1], diagnostics[1]);
  withoutHandler.emitPermissions(true, true);  // dropped quietly
  // Restores the runner's SIGPIPE disposition before the descriptors are closed.
  std::signal(SIGPIPE, previous);
  ::close(output[1]);
  ::close(diagnostics[1]);
}

// A line many times the pipe's size goes out whole when write(2) returns
// early: interrupted by signals on a blocking pipe, or full on a
// non-blocking one.
class InterruptedWriteTest : public ::testing::TestWithParam<bool> {};

TEST_P(InterruptedWriteTest, WritesTheWholeLine) {
  const bool nonBlocking = GetParam();
  struct sigaction interrupt {};
  // The handler does nothing; the signal exists only to interrupt a blocked write.
  interrupt.sa_handler = [](int) {};
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = 0;  // no SA_RESTART: a blocked write returns early
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &interrupt, &previous), 0);

  CapturedStreams streams;
  // Only the output descriptor is made non-blocking, so the emitter itself must carry on after
  // partial or refused writes until the line is out.
  if (nonBlocking) ::fcntl(streams.outputFd(), F_SETFL, O_NONBLOCK);
  NDJSONEmitter emitter(streams.outputFd(), streams.diagnosticFd());
  // 4 << 20 is 4194304 bytes, far more than a pipe holds, so the line needs many write calls, each
  // of which a signal can cut short.
  const std::string payload(4 << 20, 'x');

  std::atomic<bool> done = false;
  std::thread writer([&] {
    emitter.emit({{"type", "ready"}, {"payload", payload}});
    done = true;
  });
  const pthread_t writerHandle = writer.native_handle();
  // The main thread keeps signalling the writer thread until emit returns, so interruptions keep
  // landing throughout the write.
  while (!done) {
    ::pthread_kill(writerHandle, SIGUSR1);
    std::this_thread::yield();
  }
  writer.join();
  ::sigaction(SIGUSR1, &previous, nullptr);

  const std::vector<json> events = streams.events();
  ASSERT_EQ(events.size(), 1u);
  // The payload comes back byte for byte, so no piece was lost or repeated across the interrupted
  // writes.
  EXPECT_EQ(events[0]["payload"], payload);
}

// The parameter names the two instances "Blocking" and "NonBlocking" in the test output.
INSTANTIATE_TEST_SUITE_P(Descriptors, InterruptedWriteTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "NonBlocking" : "Blocking"; });

// Lines far longer than the pipe's atomic size, from many threads at once,
// must still arrive whole and one per line.
TEST(NDJSONEmitterTest, ConcurrentEmittersNeverShareOrSplitALine) {
  constexpr int kThreads = 8;
  constexpr int kEventsPerThread = 200;
  CapturedStreams streams;
  NDJSONEmitter emitter(streams.outputFd(), streams.diagnosticFd());

  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreads; ++thread) {
    threads.emplace_back([&emitter, thread] {
      // Padding grows with the thread number: thread 0 sends 10 bytes and thread 7 sends 7 * 3000
      // + 10 = 21010, well above the 4096-byte atomic limit of a Linux pipe.
      const std::string padding(thread * 3000 + 10, static_cast<char>('a' + thread));
      for (int index = 0; index < kEventsPerThread; ++index) {
        emitter.emit({{"type", "voiceChord"},
                      {"thread", std::to_string(thread)},
                      {"index", std::to_string(index)},
                      {"padding", padding}});
        // Indexes 0, 50, 100 and 150 each add one unencodable event, giving 4 diagnostics per
        // thread.
        if (index % 50 == 0) emitter.emit({{"type", "\xFF"}});  // a diagnostic now and then
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::set<std::pair<int, int>> seen;
  std::vector<int> nextIndex(kThreads, 0);
  // A split or interleaved line would fail to parse here or carry the wrong padding length.
  for (const json& event : streams.events()) {
    const int thread = std::stoi(event["thread"].get<std::string>());
    const int index = std::stoi(event["index"].get<std::string>());
    EXPECT_EQ(event["padding"].get<std::string>().size(), std::size_t(thread * 3000 + 10));
    // nextIndex holds each thread's next expected index, so any reordering within a thread fails
    // at the first index that is out of place.
    EXPECT_EQ(index, nextIndex[thread]++) << "events of one thread keep their order";
    seen.emplace(thread, index);
  }
  // 8 * 200 = 1600 distinct (thread, index) pairs, so no event was lost or duplicated.
  EXPECT_EQ(seen.size(), std::size_t(kThreads * kEventsPerThread));

  std::string expectedDiagnostics;
  // 8 * (200 / 50) = 32 copies; diagnostic lines carry no per-thread content, so only their count
  // and wholeness can be checked.
  for (int i = 0; i < kThreads * (kEventsPerThread / 50); ++i)
    expectedDiagnostics += kDiagnosticLine;
  EXPECT_EQ(streams.diagnostics(), expectedDiagnostics);
}

}  // namespace
}  // namespace glimra
