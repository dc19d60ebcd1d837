/*
 * Tests selectFrontmostWindow against a FakeWindowService driven by a shared WindowScript, which
 * scripts the frontmost application, the on-screen window list, failure strings and an icon, and
 * records each call the service receives. The shown calls come in a fixed order: the frontmost
 * application, then the window list, then the icon. When the application's bundle identifier
 * equals the host's exactly, selection stops after the first call with
 * excludedFrontmostApplication. Otherwise each window record passes or fails filters on its own
 * fields, and the frontmost window with a non-empty title wins, else the frontmost untitled one.
 * Each step's failure maps to its own catalog entry.
 */
#include "capture/window_selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_window_service.h"
#include "protocol/failure_catalog.h"

namespace glimra {
namespace {

using testing::capturableWindow;
using testing::FakeWindowService;
using testing::WindowScript;

// A window belongs to the application only when its ownerPID equals this value.
constexpr std::int32_t kAppPID = 4242;
// Passed as the excluded bundle identifier by every select() call.
constexpr char kHostBundle[] = "com.example.host";

class WindowSelectionTest : public ::testing::Test {
 protected:
  // The fake shares the script, so changes made through script_ after construction reach the
  // service's next call.
  WindowSelectionTest() : script_(std::make_shared<WindowScript>()), windows_(script_) {
    RunningApplication application;
    application.processIdentifier = kAppPID;
    application.bundleIdentifier = "org.example.Editor";
    application.localizedName = "Editor";
    // The icon request must carry this handle, as iconHandles later shows.
    application.handle = 77;
    script_->frontmostApplication = application;
    // Present but empty; resetting it instead models a list that could not be read, which fails
    // differently.
    script_->onScreenWindows.emplace();
  }

  Result<SelectedWindow> select() { return selectFrontmostWindow(windows_, kHostBundle); }

  // Dereferences without a check, so it needs onScreenWindows to hold a value, as the constructor
  // ensures.
  std::vector<WindowRecord>& windowList() { return *script_->onScreenWindows; }

  std::shared_ptr<WindowScript> script_;
  FakeWindowService windows_;
};

// One change applied to an otherwise capturable record, and whether that window must still be
// chosen.
struct FilterCase {
  const char* name;
  std::function<void(WindowRecord&)> change;
  bool eligible;
};

// Keeps the origin at (30, 40) and changes only the size, so the cases isolate the minimum on each
// side.
std::function<void(WindowRecord&)> sized(double width, double height) {
  return [=](WindowRecord& window) { window.bounds = Rect{30, 40, width, height}; };
}

TEST_F(WindowSelectionTest, FiltersEachWindowOnItsRecord) {
  // The rules encoded: the owner must match, and a layer of 3, -1 or none fails; alpha 0 fails
  // while a missing alpha passes; isOnscreen false and sharing state 0 fail while unknown values
  // pass; a number and bounds are required; 2.0 passes while 1.9 fails on either side.
  const std::vector<FilterCase> cases = {
      {"unchanged", [](WindowRecord&) {}, true},
      {"other owner", [](WindowRecord& w) { w.ownerPID = kAppPID + 1; }, false},
      {"no owner", [](WindowRecord& w) { w.ownerPID.reset(); }, false},
      {"layer 3", [](WindowRecord& w) { w.layer = 3; }, false},
      {"layer -1", [](WindowRecord& w) { w.layer = -1; }, false},
      {"no layer", [](WindowRecord& w) { w.layer.reset(); }, false},
      {"alpha 0", [](WindowRecord& w) { w.alpha = 0.0; }, false},
      {"alpha 0.01", [](WindowRecord& w) { w.alpha = 0.01; }, true},
      {"no alpha", [](WindowRecord& w) { w.alpha.reset(); }, true},
      {"offscreen", [](WindowRecord& w) { w.isOnscreen = false; }, false},
      {"onscreen unknown", [](WindowRecord& w) { w.isOnscreen.reset(); }, true},
      {"sharing 0", [](WindowRecord& w) { w.sharingState = 0; }, false},
      {"sharing 2", [](WindowRecord& w) { w.sharingState = 2; }, true},
      {"sharing unknown", [](WindowRecord& w) { w.sharingState.reset(); }, true},
      {"no number", [](WindowRecord& w) { w.number.reset(); }, false},
      {"no bounds", [](WindowRecord& w) { w.bounds.reset(); }, false},
      {"2.0 x 2.0", sized(2.0, 2.0), true},
      {"1.9 x 500", sized(1.9, 500), false},
      {"500 x 1.9", sized(500, 1.9), false},
  };
  for (const FilterCase& filter : cases) {
    SCOPED_TRACE(filter.name);
    // A fresh record for each case, so each change is judged alone against window number 5.
    WindowRecord window = capturableWindow(kAppPID, 5, "Document");
    filter.change(window);
    // With a single window, a rejected record leaves none, so the result must be noEligibleWindow.
    windowList() = {window};

    const Result<SelectedWindow> selected = select();
    if (filter.eligible) {
      ASSERT_TRUE(selected.ok()) << selected.failure().message;
      EXPECT_EQ(selected.value().windowID, 5u);
      EXPECT_EQ(selected.value().bounds, *window.bounds);
    } else {
      ASSERT_FALSE(selected.ok());
      EXPECT_EQ(selected.failure(), failures::noEligibleWindow());
    }
  }
}

TEST_F(WindowSelectionTest, ReportsTheChosenWindowAndTheApplication) {
  windowList() = {capturableWindow(kAppPID, 9, "Notes.txt")};
  // A negative and fractional origin comes back unchanged, neither rounded nor clipped.
  windowList()[0].bounds = Rect{-40, 12.5, 640, 480};

  const Result<SelectedWindow> selected = select();
  ASSERT_TRUE(selected.ok());
  EXPECT_EQ(selected.value().windowID, 9u);
  EXPECT_EQ(selected.value().bounds, (Rect{-40, 12.5, 640, 480}));
  EXPECT_EQ(selected.value().sourceWindowTitle, "Notes.txt");
  EXPECT_EQ(selected.value().sourceAppName, "Editor");
  EXPECT_EQ(selected.value().sourceBundleIdentifier, "org.example.Editor");
  // The icon is requested after the list, and the application and list are read once each.
  EXPECT_EQ(script_->calls, (std::vector<std::string>{"frontmostApplication", "onScreenWindows",
                                                      "applicationIcon"}));
  EXPECT_EQ(script_->iconHandles, std::vector<std::uint64_t>{77});
}

struct ChoiceCase {
  const char* name;
  // List order is taken as stacking order, front first.
  std::vector<WindowRecord> frontToBack;
  std::uint32_t chosen;
  std::optional<std::string> title;
};

TEST_F(WindowSelectionTest, PrefersTheFrontmostTitledWindowThenTheFrontmostUntitled) {
  // An empty title counts as untitled, like a missing one; among untitled windows the frontmost
  // wins, and its title, empty or missing, is reported as it is.
  const std::vector<ChoiceCase> cases = {
      {"titled behind untitled",
       {capturableWindow(kAppPID, 1, std::nullopt), capturableWindow(kAppPID, 2, ""),
        capturableWindow(kAppPID, 3, "Main")},
       3,
       "Main"},
      {"two untitled",
       {capturableWindow(kAppPID, 1, std::nullopt), capturableWindow(kAppPID, 2, std::nullopt)},
       1,
       std::nullopt},
      {"two titled",
       {capturableWindow(kAppPID, 1, "Front"), capturableWindow(kAppPID, 2, "Back")},
       1,
       "Front"},
      {"empty name in front",
       {capturableWindow(kAppPID, 1, ""), capturableWindow(kAppPID, 2, std::nullopt)},
       1,
       ""},
      {"no name in front",
       {capturableWindow(kAppPID, 1, std::nullopt), capturableWindow(kAppPID, 2, "")},
       1,
       std::nullopt},
      {"titled windows of others skipped",
       {capturableWindow(kAppPID + 1, 1, "Other"), capturableWindow(kAppPID, 2, std::nullopt)},
       2,
       std::nullopt},
  };
  for (const ChoiceCase& choice : cases) {
    SCOPED_TRACE(choice.name);
    windowList() = choice.frontToBack;
    const Result<SelectedWindow> selected = select();
    ASSERT_TRUE(selected.ok());
    EXPECT_EQ(selected.value().windowID, choice.chosen);
    EXPECT_EQ(selected.value().sourceWindowTitle, choice.title);
  }
}

TEST_F(WindowSelectionTest, NeverReadsTheWindowListOfTheExcludedApplication) {
  // The fixture already holds an application, so only its identifier is edited in place.
  script_->frontmostApplication->bundleIdentifier = kHostBundle;
  windowList() = {capturableWindow(kAppPID, 1, "Host")};

  const Result<SelectedWindow> selected = select();
  ASSERT_FALSE(selected.ok());
  EXPECT_EQ(selected.failure(), failures::excludedFrontmostApplication());
  // The window list is never requested once the application is excluded.
  EXPECT_EQ(script_->calls, std::vector<std::string>{"frontmostApplication"});
}

TEST_F(WindowSelectionTest, ExcludesOnlyTheExactBundleIdentifier) {
  // Differs from the host only in letter case, and is not excluded.
  script_->frontmostApplication->bundleIdentifier = "COM.example.host";
  windowList() = {capturableWindow(kAppPID, 1, "Almost the host")};
  EXPECT_TRUE(select().ok());
}

TEST_F(WindowSelectionTest, AnApplicationWithoutBundleIdentifierIsNeverExcluded) {
  script_->frontmostApplication->bundleIdentifier.reset();
  windowList() = {capturableWindow(kAppPID, 1, "Untitled app")};

  // An empty exclusion with a missing identifier still selects, so a missing identifier is never
  // matched against it.
  const Result<SelectedWindow> selected = selectFrontmostWindow(windows_, "");
  ASSERT_TRUE(selected.ok());
  EXPECT_FALSE(selected.value().sourceBundleIdentifier.has_value());
  EXPECT_EQ(selected.value().sourceAppName, "Editor");
}

// A change to a fresh script, the failure it must produce, and the exact calls made before
// selection stops.
struct DesktopFailureCase {
  const char* name;
  std::function<void(WindowScript&)> change;
  GlimraFailure failure;
  std::vector<std::string> calls;
};

TEST_F(WindowSelectionTest, TellsAMissingAnswerFromADesktopThatCannotBeAsked) {
  const std::vector<std::string> applicationOnly = {"frontmostApplication"};
  const std::vector<std::string> applicationAndList = {"frontmostApplication", "onScreenWindows"};
  const std::vector<DesktopFailureCase> cases = {
      {"no frontmost application", [](WindowScript& s) { s.frontmostApplication.reset(); },
       failures::noFrontmostApplication(), applicationOnly},
      {"terminated application",
       [](WindowScript& s) { s.frontmostApplication->isTerminated = true; },
       failures::noFrontmostApplication(), applicationOnly},
      {"display lost before the application",
       [](WindowScript& s) {
         // The service's failure text reaches captureSetupFailed unchanged.
         s.frontmostApplicationFailure = "The connection to the X display was lost.";
       },
       failures::captureSetupFailed("The connection to the X display was lost."), applicationOnly},
      {"no display at all",
       [](WindowScript& s) { s.frontmostApplicationFailure = "DISPLAY is not set."; },
       failures::captureSetupFailed("DISPLAY is not set."), applicationOnly},
      {"no window list", [](WindowScript& s) { s.onScreenWindows.reset(); },
       failures::windowListUnavailable(), applicationAndList},
      {"empty window list", [](WindowScript& s) { s.onScreenWindows.emplace(); },
       failures::noEligibleWindow(), applicationAndList},
      {"display silent at the window list",
       [](WindowScript& s) {
         s.onScreenWindowsFailure = "The X display did not answer within 1 s.";
       },
       failures::captureSetupFailed("The X display did not answer within 1 s."),
       applicationAndList},
      {"memory ran out at the window list",
       [](WindowScript& s) { s.onScreenWindowsFailure = "The X connection ran out of memory."; },
       failures::captureSetupFailed("The X connection ran out of memory."), applicationAndList},
  };
  for (const DesktopFailureCase& test : cases) {
    SCOPED_TRACE(test.name);
    *script_ = WindowScript{};
    // The script was just replaced wholesale, so calls and failures from the previous case do not
    // carry over; an application with kAppPID is rebuilt here.
    script_->frontmostApplication.emplace();
    script_->frontmostApplication->processIdentifier = kAppPID;
    // The window belongs to another process, so a run that reaches the filters fails with
    // noEligibleWindow, not with the case's failure.
    script_->onScreenWindows = std::vector<WindowRecord>{capturableWindow(kAppPID + 1, 1, "Doc")};
    test.change(*script_);

    const Result<SelectedWindow> selected = select();
    ASSERT_FALSE(selected.ok());
    EXPECT_EQ(selected.failure(), test.failure);
    EXPECT_EQ(script_->calls, test.calls);
  }
}

TEST_F(WindowSelectionTest, AttachesTheIconWhenThereIsOneAndSelectsWithoutIt) {
  windowList() = {capturableWindow(kAppPID, 1, "Doc")};
  // Any icon image will do; selection encodes it into the data URL.
  script_->applicationIcon = Image::blank(32, 32, Image::Alpha::premultiplied);
  script_->applicationIcon->pixels.assign(32 * 32, 0xff3366ccu);
  Result<SelectedWindow> selected = select();
  ASSERT_TRUE(selected.ok());
  ASSERT_TRUE(selected.value().sourceAppIconDataURL.has_value());
  // rfind at position 0 tests for a prefix: the icon arrives as a base64 PNG data URL.
  EXPECT_EQ(selected.value().sourceAppIconDataURL->rfind("data:image/png;base64,", 0), 0u);

  script_->applicationIcon.reset();
  selected = select();
  ASSERT_TRUE(selected.ok());
  // Without an icon the selection still succeeds and the field stays empty.
  EXPECT_FALSE(selected.value().sourceAppIconDataURL.has_value());
  EXPECT_EQ(selected.value().windowID, 1u);
}

}  // namespace
}  // namespace glimra
