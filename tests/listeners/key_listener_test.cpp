/*
 * Drives KeyListener through fake permission and tap services and a virtual clock, and reads back
 * the NDJSON events it emits. The fixture shares a PermissionScript and a TapScript with those
 * fakes, so each test can change what the next install attempt sees. The tests pin down the
 * install cycle: one attempt on start, then one every five seconds until a tap is created,
 * attached and enabled. Along the way a failure code is reported only when it changes, a disabled
 * tap is re-enabled in place, a lost source is released and reinstalled, and detection is reset
 * whenever events may have been missed.
 */
#include "listeners/key_listener.h"

#include <gtest/gtest.h>

#include "fakes/captured_streams.h"
#include "fakes/fake_key_event_tap.h"
#include "fakes/fake_permission_service.h"
#include "fakes/virtual_runtime.h"
#include "listeners/voice_chord_monitor.h"

namespace glimra {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CapturedStreams;
using testing::FakeKeyEventTapFactory;
using testing::FakePermissionService;
using testing::PermissionScript;
using testing::TapScript;
using testing::VirtualRuntime;

// Only flag-change events are requested, and the first test checks that this mask reaches the tap
// factory unchanged.
constexpr KeyEventMask kMask = maskOf(key_event_types::kFlagsChanged);
// Tap notifications carry no key code or flags, so both fields are zero.
const KeyEvent kDisabledByTimeout{key_event_types::kTapDisabledByTimeout, 0, 0};
const KeyEvent kDisabledByUserInput{key_event_types::kTapDisabledByUserInput, 0, 0};

// A voice chord listener on fakes and the virtual clock, with a detector
// that records what reaches it.
class KeyListenerTest : public ::testing::Test {
 protected:
  KeyListenerTest()
      : permissions_(permissionScript_), taps_(tapScript_), emitter_(streams_.outputFd(),
                                                                    streams_.diagnosticFd()) {
    // Granted by default before the listener is built, so start() installs at once unless a test
    // turns it off first.
    permissionScript_->listenPreflight = true;
    // The two detection callbacks record into detected_ and resets_, which the tests compare
    // against what the tap delivered.
    listener_ = KeyListener::create(
        {.listener = failures::Listener::voiceChord,
         .mask = kMask,
         .handleEvent = [this](const KeyEvent& event) { detected_.push_back(event); },
         .resetDetection = [this] { ++resets_; }},
        emitter_, runtime_.mainLoop(), permissions_, taps_);
  }

  // Counts the "preflightListen" entries in the script's call log. Each install attempt begins
  // with one, so the tests use this count as the number of attempts made so far.
  int installAttempts() const {
    return static_cast<int>(std::count(permissionScript_->calls.begin(),
                                       permissionScript_->calls.end(), "preflightListen"));
  }

  std::vector<json> events() { return streams_.events(); }

  std::shared_ptr<PermissionScript> permissionScript_ = std::make_shared<PermissionScript>();
  std::shared_ptr<TapScript> tapScript_ = std::make_shared<TapScript>();
  FakePermissionService permissions_;
  FakeKeyEventTapFactory taps_;
  VirtualRuntime runtime_;
  CapturedStreams streams_;
  NDJSONEmitter emitter_;
  std::vector<KeyEvent> detected_;
  int resets_ = 0;
  std::shared_ptr<KeyListener> listener_;
};

TEST_F(KeyListenerTest, GrantedAtStartSendsReadyWithoutATimer) {
  listener_->start();
  EXPECT_TRUE(listener_->isInstalled());
  EXPECT_FALSE(listener_->isRetrying());
  EXPECT_EQ(tapScript_->lastMask, kMask);
  EXPECT_EQ(tapScript_->attachCalls, 1);
  EXPECT_EQ(tapScript_->enableCalls, 1);

  runtime_.advanceBy(60s);
  EXPECT_EQ(installAttempts(), 1);
  EXPECT_EQ(events(), std::vector<json>{json::parse(R"({"type":"ready"})")});
}

TEST_F(KeyListenerTest, MissingPermissionIsReportedOnceAndRetriedEveryFiveSeconds) {
  permissionScript_->listenPreflight = false;
  listener_->start();
  EXPECT_TRUE(listener_->isRetrying());
  runtime_.advanceBy(4999ms);
  EXPECT_EQ(installAttempts(), 1);
  runtime_.advanceBy(1ms);
  EXPECT_EQ(installAttempts(), 2);
  runtime_.advanceBy(10min);
  // Ten minutes hold 600 / 5 = 120 more firings on top of the attempts at 0 and 5 seconds.
  // Permission is never granted, so no tap is ever created.
  EXPECT_EQ(installAttempts(), 2 + 120);
  EXPECT_EQ(tapScript_->createCalls, 0);

  const std::vector<json> sent = events();
  ASSERT_EQ(sent.size(), 1u);
  // Only one event is sent across the 122 failed attempts, because the failure code never changes.
  EXPECT_EQ(sent[0]["code"], "input-monitoring-required");
  EXPECT_EQ(sent[0]["message"],
            "Input Monitoring permission is required to watch modifier-key shortcuts.");
  EXPECT_FALSE(sent[0].contains("id"));
}

TEST_F(KeyListenerTest, PermissionGrantedAfterTwelveSecondsIsReadyAtFifteen) {
  permissionScript_->listenPreflight = false;
  listener_->start();
  runtime_.advanceBy(12s);
  permissionScript_->listenPreflight = true;
  // Granting at 12 s has no effect until the retry due at 15 s, which is 3 s later.
  runtime_.advanceBy(2999ms);
  EXPECT_FALSE(listener_->isInstalled());
  runtime_.advanceBy(1ms);
  EXPECT_TRUE(listener_->isInstalled());
  EXPECT_FALSE(listener_->isRetrying());
  EXPECT_EQ(installAttempts(), 4);  // at 0, 5, 10 and 15 seconds

  runtime_.advanceBy(1min);
  // Once installed, no retry timer is left, so a further minute makes no attempts.
  EXPECT_EQ(installAttempts(), 4);
  const std::vector<json> sent = events();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["code"], "input-monitoring-required");
  EXPECT_EQ(sent[1], json::parse(R"({"type":"ready"})"));
}

TEST_F(KeyListenerTest, EachChangeOfFailureCodeIsReportedOnce) {
  struct Attempt {
    bool permitted;
    bool created;
    bool attached;
  };
  // One install attempt per five seconds: at start, then each firing.
  const Attempt attempts[] = {
      {false, true, true},   // input monitoring: reported
      {false, true, true},   // same code: silent
      {true, false, true},   // creation failed: reported
      {true, true, false},   // attach failed, same code: silent
      {false, true, true},   // input monitoring again: reported
      {true, true, false},   // attach failed: reported with its own message
      {true, true, true},    // installed: ready
  };
  // Creation and attach failures both use the event_tap_unavailable code. An attach failure right
  // after a creation failure therefore sends nothing, while one that follows a permission failure
  // is reported.
  for (std::size_t index = 0; index < std::size(attempts); ++index) {
    permissionScript_->listenPreflight = attempts[index].permitted;
    tapScript_->createSucceeds = attempts[index].created;
    tapScript_->attachSucceeds = attempts[index].attached;
    if (index == 0) {
      listener_->start();
    } else {
      runtime_.advanceBy(5s);
    }
    // A tap that could not be attached is released before the next try.
    EXPECT_EQ(tapScript_->tapsAlive, listener_->isInstalled() ? 1 : 0) << index;
  }

  std::vector<std::pair<std::string, std::string>> sent;
  for (const json& event : events()) {
    // Events without a message, such as ready, compare as an empty string.
    sent.emplace_back(event["type"], event.value("message", ""));
  }
  EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{
                      {"error", "Input Monitoring permission is required to watch modifier-key "
                                "shortcuts."},
                      {"error", "macOS could not create the passive voice chord listener."},
                      {"error", "Input Monitoring permission is required to watch modifier-key "
                                "shortcuts."},
                      {"error", "macOS could not attach the voice chord listener to the run loop."},
                      {"ready", ""},
                  }));
}

TEST_F(KeyListenerTest, EventsReachTheDetectorOnceInstalled) {
  listener_->start();
  const KeyEvent press{key_event_types::kFlagsChanged, key_codes::kLeftShift, key_flags::kShift};
  // deliver() invokes the tap's callback as a received event would, and a flag change reaches
  // handleEvent unaltered.
  tapScript_->deliver(press);
  EXPECT_EQ(detected_, std::vector<KeyEvent>{press});

  // The tap's callback holds the listener weakly.
  listener_.reset();
  tapScript_->deliver(press);
  EXPECT_EQ(detected_.size(), 1u);
}

TEST_F(KeyListenerTest, EveryDisabledNotificationResetsReenablesAndReports) {
  listener_->start();
  tapScript_->deliver(kDisabledByTimeout);
  tapScript_->deliver(kDisabledByUserInput);
  EXPECT_EQ(resets_, 2);
  EXPECT_TRUE(detected_.empty());
  // One enable at install plus one per disabled notification. The tap itself is kept, so creation
  // stays at one, and the notifications never reach the detector.
  EXPECT_EQ(tapScript_->enableCalls, 3);
  EXPECT_EQ(tapScript_->createCalls, 1);

  const std::vector<json> sent = events();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0]["type"], "ready");
  for (int index : {1, 2}) {
    EXPECT_EQ(sent[index]["code"], "event_tap_disabled");
    EXPECT_EQ(sent[index]["message"],
              "macOS disabled the voice chord listener; the helper re-enabled it.");
    EXPECT_TRUE(sent[index].contains("capturedAt"));
  }
}

TEST_F(KeyListenerTest, ALostSourceIsReportedOnceAndRetriedSilentlyUntilItIsBack) {
  listener_->start();
  permissionScript_->listenPreflight = false;  // X11 with no display answering
  // Losing the source resets detection and releases the tap at once, before any retry runs.
  tapScript_->loseSource();
  EXPECT_EQ(resets_, 1);
  EXPECT_FALSE(listener_->isInstalled());
  EXPECT_EQ(tapScript_->tapsAlive, 0);
  EXPECT_TRUE(listener_->isRetrying());

  runtime_.advanceBy(4999ms);
  EXPECT_EQ(installAttempts(), 1);
  runtime_.advanceBy(1ms);
  EXPECT_EQ(installAttempts(), 2);
  // Each way an install can fail, while the source is away.
  runtime_.advanceBy(1min);
  permissionScript_->listenPreflight = true;
  tapScript_->createSucceeds = false;
  runtime_.advanceBy(5s);
  tapScript_->createSucceeds = true;
  tapScript_->attachSucceeds = false;
  runtime_.advanceBy(5s);
  EXPECT_FALSE(listener_->isInstalled());
  EXPECT_EQ(tapScript_->tapsAlive, 0);

  tapScript_->attachSucceeds = true;
  runtime_.advanceBy(5s);
  EXPECT_TRUE(listener_->isInstalled());
  EXPECT_FALSE(listener_->isRetrying());
  // Two attempts before the minute and 12 during it, then the creation failure, the attach failure
  // and the success.
  EXPECT_EQ(installAttempts(), 2 + 12 + 3);
  const KeyEvent press{key_event_types::kFlagsChanged, key_codes::kLeftShift, key_flags::kShift};
  tapScript_->deliver(press);
  EXPECT_EQ(detected_, std::vector<KeyEvent>{press});

  const std::vector<json> sent = events();
  // Recovery sends no second ready, and the loss report stays the only error despite the failed
  // installs that followed it.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], json::parse(R"({"type":"ready"})"));
  EXPECT_EQ(sent[1]["type"], "error");
  EXPECT_EQ(sent[1]["code"], "event_tap_unavailable");
  EXPECT_EQ(sent[1]["message"],
            "The voice chord listener lost its input source; the helper keeps trying to restore "
            "it.");
  EXPECT_TRUE(sent[1].contains("capturedAt"));
  EXPECT_FALSE(sent[1].contains("id"));
}

TEST_F(KeyListenerTest, EachLossAfterARecoveryIsReportedAgain) {
  listener_->start();
  // Permission stays granted, so the retry five seconds after each loss reinstalls the tap.
  for (int loss = 1; loss <= 3; ++loss) {
    tapScript_->loseSource();
    runtime_.advanceBy(5s);
    EXPECT_TRUE(listener_->isInstalled()) << loss;
  }
  // One tap at start and one per recovery; each lost tap is released, so only one remains alive.
  EXPECT_EQ(tapScript_->createCalls, 4);
  EXPECT_EQ(tapScript_->tapsAlive, 1);

  const std::vector<json> sent = events();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0]["type"], "ready");
  // The ready event is not repeated after any recovery.
  for (int index : {1, 2, 3}) EXPECT_EQ(sent[index]["code"], "event_tap_unavailable");
}

TEST_F(KeyListenerTest, ALossInTheMiddleOfAChordForgetsIt) {
  std::vector<std::vector<std::string>> chords;
  auto monitor = std::make_shared<VoiceChordMonitor>(
      [&chords](const std::vector<std::string>& modifiers) { chords.push_back(modifiers); });
  const auto listener = KeyListener::create(
      {.listener = failures::Listener::voiceChord,
       .mask = VoiceChordMonitor::kEventMask,
       .handleEvent = [monitor](const KeyEvent& event) { monitor->handleEvent(event); },
       .resetDetection = [monitor] { monitor->reset(); }},
      emitter_, runtime_.mainLoop(), permissions_, taps_);
  listener->start();

  // Left Shift goes down while the listener is installed, and its release is never seen.
  tapScript_->deliver({key_event_types::kFlagsChanged, key_codes::kLeftShift,
                       key_flags::kShift | key_flags::kLeftShift});
  tapScript_->loseSource();
  // Left Shift comes up while nothing listens; the next chord is only its own.
  runtime_.advanceBy(5s);
  ASSERT_TRUE(listener->isInstalled());
  tapScript_->deliver({key_event_types::kFlagsChanged, key_codes::kRightControl,
                       key_flags::kControl | key_flags::kRightControl});
  tapScript_->deliver({key_event_types::kFlagsChanged, key_codes::kRightControl, 0});
  // Without the reset on loss, the monitor would still count Left Shift as down and would report
  // it in this chord as well.
  EXPECT_EQ(chords, std::vector<std::vector<std::string>>{{"right-ctrl"}});
}

TEST_F(KeyListenerTest, StartingAgainAfterInstallSendsNothing) {
  listener_->start();
  // A second start while installed neither creates a second tap nor sends ready again.
  listener_->start();
  EXPECT_EQ(tapScript_->createCalls, 1);
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(KeyListenerTest, CallbacksOutlivingTheListenerDoNothing) {
  permissionScript_->listenPreflight = false;
  listener_->start();
  permissionScript_->listenPreflight = true;
  listener_.reset();  // its retry timer goes with it
  // Two retries would have fired in ten seconds, yet the count stays at the first attempt.
  runtime_.advanceBy(10s);
  EXPECT_EQ(installAttempts(), 1);
}

}  // namespace
}  // namespace glimra
