/*
 * Drives runFocusedTextTargetMode against a scripted fake accessibility service, a virtual clock
 * and a fake process service, then compares the NDJSON events it writes. Each test scripts the
 * focus and role of elements in the frontmost editor (process 42), or a hook on its queries,
 * before calling run(). The test then checks the single event, the virtual time used, how often
 * the focused element was queried, and whether the process service was asked to exit.
 */
#include "cli/focused_text_target_mode.h"

#include <gtest/gtest.h>

#include <memory>

#include "accessibility/focused_text_target.h"
#include "fakes/captured_streams.h"
#include "fakes/fake_accessibility_service.h"
#include "fakes/fake_process_service.h"
#include "fakes/virtual_runtime.h"

namespace glimra {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::AccessibilityScript;
using testing::CapturedStreams;
using testing::FakeAccessibilityService;
using testing::VirtualRuntime;
using Attribute = AccessibilityAttribute;
using Status = AccessibilityStatus;

constexpr std::int32_t kEditorPid = 42;
// The fake's name for the application element of process 42; call strings such as kEditor + "
// focusedElement" are built on it to count or intercept that query.
const std::string kEditor = AccessibilityScript::applicationElementName(kEditorPid);

// One run of the mode against a frontmost editor (process 42) on the fake
// and the virtual clock.
class FocusedTextTargetModeTest : public ::testing::Test {
 protected:
  // The test and the fake service share one script, so setFocus, setRole and other script changes
  // made inside a test after construction are seen by the mode when run() calls it.
  FocusedTextTargetModeTest()
      : script_(std::make_shared<AccessibilityScript>()), service_(script_) {
    RunningApplication editor;
    editor.processIdentifier = kEditorPid;
    editor.localizedName = "Editor";
    editor.bundleIdentifier = "org.example.Editor";
    script_->frontmostApplication = editor;
  }

  std::vector<json> run() {
    CapturedStreams streams;
    NDJSONEmitter emitter(streams.outputFd(), streams.diagnosticFd());
    // std::nullopt passes no pid, so the mode inspects the scripted frontmost application, Editor.
    runFocusedTextTargetMode(std::nullopt, emitter, service_, runtime_, processes_);
    // Any diagnostic output fails the test; only the events are returned for exact comparison.
    EXPECT_EQ(streams.diagnostics(), "");
    return streams.events();
  }

  std::shared_ptr<AccessibilityScript> script_;
  FakeAccessibilityService service_;
  VirtualRuntime runtime_;
  testing::FakeProcessService processes_;
};

TEST_F(FocusedTextTargetModeTest, ReportsAFocusedTextFieldAtOnce) {
  script_->setFocus(kEditor, "field");
  script_->setRole("field", "AXTextField");

  EXPECT_EQ(run(), std::vector<json>{json::parse(R"({"type":"focusedTextTarget","trusted":true,
      "editable":true,"role":"AXTextField","appName":"Editor","bundleId":"org.example.Editor"})")});
  // An editable focus is reported on the first probe, so no virtual time passes and no exit is
  // requested.
  EXPECT_EQ(runtime_.now(), 0s);
  EXPECT_EQ(processes_.exitCalls, 0);
}

TEST_F(FocusedTextTargetModeTest, RunsTheLoopThroughRepeatedProbesAndReturnsAfterTheReport) {
  script_->setFocus(kEditor, "pane");
  script_->setRole("pane", "AXGroup");

  const std::vector<json> events = run();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["role"], "AXGroup");
  EXPECT_EQ(events[0]["editable"], false);
  EXPECT_EQ(events[0]["reason"], "focus_not_editable");
  // A non-editable focus is probed again: three focusedElement queries move the virtual clock to
  // 240ms before the one report, and then run() returns.
  EXPECT_EQ(script_->count(kEditor + " focusedElement"), 3);
  EXPECT_EQ(runtime_.now(), 240ms);
}

TEST_F(FocusedTextTargetModeTest, AnUntrustedHelperStillReports) {
  // With the script answering untrusted, the mode still emits the app name and bundle id, with
  // editable null and no role.
  script_->trusted = false;

  EXPECT_EQ(run(), std::vector<json>{json::parse(R"({"type":"focusedTextTarget","trusted":false,
      "editable":null,"appName":"Editor","bundleId":"org.example.Editor",
      "reason":"accessibility_not_trusted"})")});
}

TEST_F(FocusedTextTargetModeTest, AnInspectionHeldPastItsDeadlineAnswersOnceAndEndsTheProcess) {
  script_->setFocus(kEditor, "field");
  script_->setRole("field", "AXTextField");
  // The hook jumps the virtual clock past kInspectionDeadline in the middle of the focusedElement
  // query, as a hung query would; the mode then answers accessibility_query_failed once and exits
  // with status 0.
  script_->onCall = [this](const std::string& call) {
    if (call == kEditor + " focusedElement") runtime_.advanceBy(kInspectionDeadline + 1s);
  };

  EXPECT_EQ(run(), std::vector<json>{json::parse(R"({"type":"focusedTextTarget","trusted":true,
      "editable":null,"appName":"Editor","bundleId":"org.example.Editor",
      "reason":"accessibility_query_failed"})")});
  EXPECT_EQ(processes_.exitStatus, 0);
}

}  // namespace
}  // namespace glimra
