/*
 * Tests inspectFocusedTextTarget, which reports whether an application's focused element is
 * editable, against a scripted accessibility fake and a virtual clock. Pauses and deadlines pass
 * only when a test advances that clock. Each test sets up the script: permission, frontmost and
 * running applications, focus, roles and attribute answers. It then starts one inspection and
 * counts the focusedElement queries the fake recorded. The fixture stores each report with the
 * virtual time it arrived, so tests can check the report's fields and how long the repeated probes
 * or the deadline took. Every test expects exactly one report per inspection.
 */
#include "accessibility/focused_text_target.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/fake_accessibility_service.h"
#include "fakes/virtual_runtime.h"

namespace glimra {
namespace {

using namespace std::chrono_literals;
using testing::AccessibilityScript;
using testing::FakeAccessibilityService;
using testing::VirtualRuntime;
using Attribute = AccessibilityAttribute;
using Status = AccessibilityStatus;

constexpr std::int32_t kFrontPid = 42;
constexpr std::int32_t kNamedPid = 77;
// Names the fake records for calls on each application element; probesOf appends " focusedElement"
// to these names to count probes.
const std::string kFrontApp = AccessibilityScript::applicationElementName(kFrontPid);
const std::string kNamedApp = AccessibilityScript::applicationElementName(kNamedPid);
// The system-wide element, which is asked when no application is known or when an application
// lookup fails.
const std::string kSystem = AccessibilityScript::kSystemWide;

// Builds a running-application record from a pid, a display name and a bundle identifier.
RunningApplication application(std::int32_t pid, std::string name, std::string bundle) {
  RunningApplication running;
  running.processIdentifier = pid;
  running.localizedName = std::move(name);
  running.bundleIdentifier = std::move(bundle);
  return running;
}

// One report and the virtual time it was delivered, so tests can measure the pauses or the
// deadline that came before it.
struct Completed {
  FocusedTextTargetReport report;
  Duration at;
};

// An inspection on the fake and the virtual clock, with a frontmost editor
// (process 42) and a running terminal (process 77); reports are recorded
// with the virtual time they came at.
class FocusedTextTargetTest : public ::testing::Test {
 protected:
  // The frontmost editor is also entered among the running applications. Process 77 is running but
  // is never frontmost, so only a pid override reaches it.
  FocusedTextTargetTest() : script_(std::make_shared<AccessibilityScript>()), service_(script_) {
    script_->frontmostApplication = application(kFrontPid, "Editor", "org.example.Editor");
    script_->runningApplications[kFrontPid] = *script_->frontmostApplication;
    script_->runningApplications[kNamedPid] =
        application(kNamedPid, "Terminal", "org.example.Terminal");
  }

  // Starts an inspection without advancing the clock, so a report that needs no pause is already
  // in completed_ when this returns.
  void inspect(std::optional<std::int32_t> pidOverride = std::nullopt) {
    inspectFocusedTextTarget(service_, runtime_.mainLoop(), *deadlineQueue_, pidOverride,
                             [this](FocusedTextTargetReport report) {
                               completed_.push_back({std::move(report), runtime_.now()});
                             });
  }

  // Inspects and lets all the pauses pass; the one report.
  FocusedTextTargetReport inspectToEnd(std::optional<std::int32_t> pidOverride = std::nullopt) {
    inspect(pidOverride);
    // One second covers two repeated-probe pauses. The tests that expect three probes depend on 2
    // × kRepeatedProbePause fitting within it.
    runtime_.advanceBy(1s);
    EXPECT_EQ(completed_.size(), 1u);
    // The empty default report keeps the caller running after a failed size check instead of
    // reading an empty vector.
    return completed_.empty() ? FocusedTextTargetReport{} : completed_.front().report;
  }

  // Counts focusedElement queries on one element; each probe makes one such query.
  long probesOf(const std::string& element) const {
    return script_->count(element + " focusedElement");
  }

  VirtualRuntime runtime_;
  // Serial queue handed to the inspection as its deadline queue, driven by the same virtual clock.
  const std::shared_ptr<SerialQueue> deadlineQueue_ = runtime_.makeSerialQueue("deadline");
  // Shared with service_, so changes to script_ after construction change what the service
  // answers.
  std::shared_ptr<AccessibilityScript> script_;
  FakeAccessibilityService service_;
  std::vector<Completed> completed_;
};

TEST_F(FocusedTextTargetTest, WithoutPermissionNamesTheApplicationAndProbesNothing) {
  script_->trusted = false;
  script_->setFocus(kFrontApp, "field");
  script_->setRole("field", "AXTextField");

  // No time is advanced: without permission the report is expected at once.
  inspect();

  ASSERT_EQ(completed_.size(), 1u);
  const FocusedTextTargetReport& report = completed_[0].report;
  EXPECT_FALSE(report.trusted);
  EXPECT_EQ(report.editable, std::nullopt);
  EXPECT_EQ(report.role, std::nullopt);
  EXPECT_EQ(report.subrole, std::nullopt);
  EXPECT_EQ(report.appName, "Editor");
  EXPECT_EQ(report.bundleIdentifier, "org.example.Editor");
  EXPECT_EQ(report.reason, "accessibility_not_trusted");
  // Neither the application element nor the system-wide element is asked for focus once trust is
  // refused.
  EXPECT_EQ(probesOf(kFrontApp) + probesOf(kSystem), 0);
}

TEST_F(FocusedTextTargetTest, AQueryHeldPastTheDeadlineEndsTheInspectionWithWhatWasEstablished) {
  struct Case {
    std::string heldCall;
    bool trusted;
    std::optional<std::string> appName;
    std::string reason;
  };
  // Each case holds a different call, and the report keeps whatever was learned before that call.
  // Holding frontmostApplication leaves no app name; holding isProcessTrusted gives a name but no
  // trust. Holding the focus or role query gives both name and trust, but the query fails.
  const Case cases[] = {
      {"frontmostApplication", false, std::nullopt, "accessibility_not_trusted"},
      {"isProcessTrusted", false, "Editor", "accessibility_not_trusted"},
      {kFrontApp + " focusedElement", true, "Editor", "accessibility_query_failed"},
      {"field role", true, "Editor", "accessibility_query_failed"},
  };
  script_->setFocus(kFrontApp, "field");
  script_->setRole("field", "AXTextField");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.heldCall);
    bool held = false;
    // The call returns, with its answer, long after the deadline.
    script_->onCall = [&](const std::string& call) {
      // std::exchange lets only the first matching call jump the clock, so later identical calls
      // in the same inspection return at once; held is false again for each case.
      if (call != test.heldCall || std::exchange(held, true)) return;
      // The clock jumps while the call is still running, so the deadline fires before the answer
      // comes back and the later answer must not change the report.
      runtime_.advanceBy(kInspectionDeadline + 10s);
    };
    completed_.clear();
    const Duration start = runtime_.now();

    inspectToEnd();

    ASSERT_TRUE(held);
    ASSERT_EQ(completed_.size(), 1u);
    const FocusedTextTargetReport& report = completed_[0].report;
    // The report is timed exactly at the deadline, although the clock ran 10 seconds beyond it.
    EXPECT_EQ(completed_[0].at - start, kInspectionDeadline);
    EXPECT_EQ(report.trusted, test.trusted);
    EXPECT_EQ(report.editable, std::nullopt);
    EXPECT_EQ(report.role, std::nullopt);
    EXPECT_EQ(report.appName, test.appName);
    EXPECT_EQ(report.reason, test.reason);
  }
}

TEST_F(FocusedTextTargetTest, PidOfARunningApplicationIsInspectedInsteadOfTheFrontmost) {
  script_->setFocus(kNamedApp, "field");
  script_->setRole("field", "AXTextField");

  const FocusedTextTargetReport report = inspectToEnd(kNamedPid);

  EXPECT_EQ(report.appName, "Terminal");
  EXPECT_EQ(report.bundleIdentifier, "org.example.Terminal");
  EXPECT_EQ(report.editable, true);
  // Only the named application is probed, and the frontmost application is never asked for.
  EXPECT_EQ(probesOf(kNamedApp), 1);
  EXPECT_EQ(probesOf(kFrontApp), 0);
  EXPECT_EQ(script_->count("frontmostApplication"), 0);
}

TEST_F(FocusedTextTargetTest, PidOfNoRunningApplicationFallsBackToTheFrontmost) {
  script_->setFocus(kFrontApp, "field");
  script_->setRole("field", "AXTextField");

  const FocusedTextTargetReport report = inspectToEnd(999);

  // The unknown pid is looked up once among running applications. When that fails, no application
  // element is made for it and the frontmost application is used instead.
  EXPECT_EQ(script_->count("runningApplication 999"), 1);
  EXPECT_EQ(report.appName, "Editor");
  EXPECT_EQ(report.editable, true);
  EXPECT_EQ(probesOf(kFrontApp), 1);
  EXPECT_EQ(script_->count("applicationElement 999"), 0);
}

TEST_F(FocusedTextTargetTest, WithoutAnyApplicationAsksOnlyTheSystemWideElement) {
  // With no frontmost application and no running process 999, only the system-wide element is left
  // to ask.
  script_->frontmostApplication.reset();
  script_->setFocus(kSystem, "field");
  script_->setRole("field", "AXTextArea");
  // A subrole answered on the focused element is carried into the report as it stands.
  script_->answer("field", Attribute::kSubrole, Status::kSuccess, std::string("AXSearchField"));

  const FocusedTextTargetReport report = inspectToEnd(999);

  EXPECT_TRUE(report.trusted);
  EXPECT_EQ(report.appName, std::nullopt);
  EXPECT_EQ(report.bundleIdentifier, std::nullopt);
  EXPECT_EQ(report.editable, true);
  EXPECT_EQ(report.role, "AXTextArea");
  EXPECT_EQ(report.subrole, "AXSearchField");
  EXPECT_EQ(report.reason, std::nullopt);
  EXPECT_EQ(probesOf(kSystem), 1);
  // No call starting with "app" (such as applicationElement) may be recorded.
  for (const std::string& call : script_->calls) EXPECT_FALSE(call.starts_with("app"));
}

// probes is the expected count of focusedElement queries; settableWithSelection gives the element
// a settable value and a selected-text-range answer.
struct RepeatCase {
  const char* name;
  std::optional<std::string> role;
  bool settableWithSelection;
  int probes;
  bool editable;
  std::optional<std::string> reason;
};

TEST_F(FocusedTextTargetTest, RepeatsTheProbeWhileFocusIsOnAContainerOrHasNoRole) {
  // A text field or button settles on the first probe, and so does a settable value with a
  // selection, even for a group or an element with no role. A container role (web area, group,
  // scroll area, window, application) or no role is probed three times and is then reported as not
  // editable.
  const std::vector<RepeatCase> cases = {
      {"text field", "AXTextField", false, 1, true, std::nullopt},
      {"button", "AXButton", false, 1, false, "focus_not_editable"},
      {"editable group", "AXGroup", true, 1, true, "settable_value_with_selection"},
      {"editable without role", std::nullopt, true, 1, true, "settable_value_with_selection"},
      {"web area", "AXWebArea", false, 3, false, "focus_not_editable"},
      {"group", "AXGroup", false, 3, false, "focus_not_editable"},
      {"scroll area", "AXScrollArea", false, 3, false, "focus_not_editable"},
      {"window", "AXWindow", false, 3, false, "focus_not_editable"},
      {"application", "AXApplication", false, 3, false, "focus_not_editable"},
      {"no role", std::nullopt, false, 3, false, "focus_not_editable"},
  };
  for (const RepeatCase& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case gets a fresh script so no answers carry over. service_ still holds the fixture's
    // first script, so a local service is built on the new one.
    script_ = std::make_shared<AccessibilityScript>();
    script_->frontmostApplication = application(kFrontPid, "Editor", "org.example.Editor");
    FakeAccessibilityService service(script_);
    script_->setFocus(kFrontApp, "focus");
    if (test.role) script_->setRole("focus", *test.role);
    if (test.settableWithSelection) {
      // Even an OtherAccessibilityValue answer for the selected text range, alongside a settable
      // value, is enough to count as editable.
      script_->setSettable("focus", Attribute::kValue, Status::kSuccess, true);
      script_->answer("focus", Attribute::kSelectedTextRange, Status::kSuccess,
                      OtherAccessibilityValue{});
    }
    completed_.clear();
    const Duration start = runtime_.now();

    inspectFocusedTextTarget(service, runtime_.mainLoop(), *deadlineQueue_, std::nullopt,
                             [this](FocusedTextTargetReport report) {
                               completed_.push_back({std::move(report), runtime_.now()});
                             });
    runtime_.advanceBy(1s);

    ASSERT_EQ(completed_.size(), 1u);
    const FocusedTextTargetReport& report = completed_[0].report;
    EXPECT_EQ(probesOf(kFrontApp), test.probes);
    // Every probe after the first waits one pause, so one probe reports at 0 and three probes
    // report at 2 × kRepeatedProbePause.
    EXPECT_EQ(completed_[0].at - start, kRepeatedProbePause * (test.probes - 1));
    EXPECT_TRUE(report.trusted);
    EXPECT_EQ(report.editable, test.editable);
    EXPECT_EQ(report.role, test.role);
    EXPECT_EQ(report.reason, test.reason);
    EXPECT_EQ(report.appName, "Editor");
  }
}

TEST_F(FocusedTextTargetTest, FirstProbeThatSettlesReportsWithoutPause) {
  script_->setFocus(kFrontApp, "field");
  script_->setRole("field", "AXTextField");

  inspect();

  ASSERT_EQ(completed_.size(), 1u);
  // Reported at virtual time zero, before any advance: a probe that settles schedules nothing.
  EXPECT_EQ(completed_[0].at, Duration::zero());
  EXPECT_EQ(completed_[0].report.editable, true);
}

TEST_F(FocusedTextTargetTest, ProbesAgainOnlyAfterEachPause) {
  script_->setFocus(kFrontApp, "area");
  script_->setRole("area", "AXWebArea");

  inspect();
  EXPECT_EQ(probesOf(kFrontApp), 1);
  // One nanosecond short of the pause there is still no second probe, because each pause is
  // measured from the previous probe.
  runtime_.advanceBy(kRepeatedProbePause - 1ns);
  EXPECT_EQ(probesOf(kFrontApp), 1);
  runtime_.advanceBy(1ns);
  EXPECT_EQ(probesOf(kFrontApp), 2);
  runtime_.advanceBy(kRepeatedProbePause - 1ns);
  EXPECT_EQ(probesOf(kFrontApp), 2);
  EXPECT_TRUE(completed_.empty());
  runtime_.advanceBy(1ns);
  EXPECT_EQ(probesOf(kFrontApp), 3);
  ASSERT_EQ(completed_.size(), 1u);
  EXPECT_EQ(completed_[0].at, 2 * kRepeatedProbePause);
  // Three probes are the most, whatever the third one shows.
  runtime_.advanceBy(10s);
  // No fourth probe comes, and the report keeps the container role that the third probe saw.
  EXPECT_EQ(probesOf(kFrontApp), 3);
  EXPECT_EQ(completed_[0].report.role, "AXWebArea");
}

TEST_F(FocusedTextTargetTest, ReportsTheProbeAfterFocusMovesIntoAField) {
  script_->setFocus(kFrontApp, "area");
  script_->setRole("area", "AXWebArea");
  script_->setRole("field", "AXTextField");

  inspect();
  // Focus moves after the first probe but before its pause ends, so the second probe finds the
  // field and settles.
  script_->setFocus(kFrontApp, "field");
  runtime_.advanceBy(1s);

  ASSERT_EQ(completed_.size(), 1u);
  EXPECT_EQ(probesOf(kFrontApp), 2);
  EXPECT_EQ(completed_[0].at, kRepeatedProbePause);
  EXPECT_EQ(completed_[0].report.editable, true);
  EXPECT_EQ(completed_[0].report.role, "AXTextField");
  EXPECT_EQ(completed_[0].report.reason, std::nullopt);
}

struct NoFocusCase {
  const char* name;
  // Number of children placed under the focused window; with the window itself the tree has one
  // more node.
  int windowChildren;
  std::optional<bool> editable;
  std::string reason;
};

TEST_F(FocusedTextTargetTest, NoFocusedElementProbesThreeTimesThenJudgesTheWindow) {
  // Two children make a 3-node tree, reported as opaque with editability unknown. Twenty-nine
  // children make a 30-node tree, which is judged and, with no text found, reported as not
  // editable.
  const std::vector<NoFocusCase> cases = {
      {"sparse window", 2, std::nullopt, "opaque_tree_3_nodes"},
      {"rich window", 29, false, "app_no_focused_element_tree_30_nodes_text_false"},
  };
  for (const NoFocusCase& test : cases) {
    SCOPED_TRACE(test.name);
    // The fixture's script is reused across cases, so its call log is cleared to count only this
    // case's probes.
    script_->calls.clear();
    completed_.clear();
    // No focused element is found, so the inspection turns to the focused window's tree.
    script_->answer(kFrontApp, Attribute::kFocusedElement, Status::kNoValue);
    script_->answer(kFrontApp, Attribute::kFocusedWindow, Status::kSuccess,
                    AccessibilityScript::element("w"));
    std::vector<std::string> children;
    for (int i = 0; i < test.windowChildren; ++i) children.push_back("c" + std::to_string(i));
    script_->setChildren("w", children);

    const FocusedTextTargetReport report = inspectToEnd();

    EXPECT_EQ(probesOf(kFrontApp), 3);
    EXPECT_TRUE(report.trusted);
    EXPECT_EQ(report.editable, test.editable);
    EXPECT_EQ(report.role, std::nullopt);
    EXPECT_EQ(report.reason, test.reason);
  }
}

TEST_F(FocusedTextTargetTest, LookupFailingTwiceReportsTheSystemWideError) {
  // The application lookup fails and then the system-wide lookup fails too; the report comes at
  // once, without a pause.
  script_->answer(kFrontApp, Attribute::kFocusedElement, Status::kCannotComplete);
  script_->answer(kSystem, Attribute::kFocusedElement, Status::kAPIDisabled);

  inspect();

  ASSERT_EQ(completed_.size(), 1u);
  EXPECT_EQ(completed_[0].at, Duration::zero());
  const FocusedTextTargetReport& report = completed_[0].report;
  EXPECT_TRUE(report.trusted);
  EXPECT_EQ(report.editable, std::nullopt);
  EXPECT_EQ(report.role, std::nullopt);
  EXPECT_EQ(report.appName, "Editor");
  // The reason ends with the system-wide status as its signed numeric code.
  EXPECT_EQ(report.reason, "system_ax_error_-25211");
  EXPECT_EQ(probesOf(kSystem), 2);
}

struct SecondLookupCase {
  const char* name;
  // Answer given to the second application focusedElement query.
  AttributeAnswer secondAppAnswer;
};

TEST_F(FocusedTextTargetTest, LookupThatNoLongerFailsReportsTheQueryFailed) {
  const std::vector<SecondLookupCase> cases = {
      {"finds an element", {Status::kSuccess, AccessibilityScript::element("field")}},
      {"finds no focus", {Status::kNoValue, std::monostate{}}},
  };
  for (const SecondLookupCase& test : cases) {
    SCOPED_TRACE(test.name);
    script_->calls.clear();
    completed_.clear();
    // answerOnce makes only the first application query fail, and the system-wide lookup also
    // fails.
    script_->answerOnce(kFrontApp, Attribute::kFocusedElement, Status::kCannotComplete);
    script_->answer(kSystem, Attribute::kFocusedElement, Status::kCannotComplete);
    // Sets the standing answer that the retried application query receives.
    script_->answers[{kFrontApp, Attribute::kFocusedElement}] = test.secondAppAnswer;

    const FocusedTextTargetReport report = inspectToEnd();

    // The application is asked again after the system-wide failure. Whatever that retry finds, the
    // report stays a failed query with no editability or role.
    EXPECT_EQ(probesOf(kFrontApp), 2);
    EXPECT_EQ(report.editable, std::nullopt);
    EXPECT_EQ(report.role, std::nullopt);
    EXPECT_EQ(report.reason, "accessibility_query_failed");
  }
}

TEST_F(FocusedTextTargetTest, RepeatedProbeThatFailsEndsInTheLookupsReason) {
  // The lookup failure is made to land on either the second or the third probe of a group focus.
  for (const int failingProbe : {2, 3}) {
    SCOPED_TRACE(failingProbe);
    script_->calls.clear();
    completed_.clear();
    // Cleared so the previous case's failing answer can't hit the first probe of this one.
    script_->answers.clear();
    script_->setFocus(kFrontApp, "group");
    script_->setRole("group", "AXGroup");
    script_->answer(kSystem, Attribute::kFocusedElement, Status::kCannotComplete);

    inspect();
    // No advance for a failure on probe 2; one pause for probe 3, so that the second probe first
    // runs normally.
    runtime_.advanceBy(kRepeatedProbePause * (failingProbe - 2));
    ASSERT_TRUE(completed_.empty());
    // From now on the application lookup fails, and the next pause brings the failing probe.
    script_->answer(kFrontApp, Attribute::kFocusedElement, Status::kInvalidElement);
    runtime_.advanceBy(kRepeatedProbePause);

    ASSERT_EQ(completed_.size(), 1u);
    const FocusedTextTargetReport& report = completed_[0].report;
    // The failing probe is followed by one more application query after the system-wide fallback
    // also fails, giving one more query than the probe count.
    EXPECT_EQ(probesOf(kFrontApp), failingProbe + 1);
    EXPECT_EQ(report.editable, std::nullopt);
    EXPECT_EQ(report.role, std::nullopt);
    // Earlier probes' group role is dropped; the report carries only the lookup error.
    EXPECT_EQ(report.reason, "system_ax_error_-25204");
  }
}

}  // namespace
}  // namespace glimra
