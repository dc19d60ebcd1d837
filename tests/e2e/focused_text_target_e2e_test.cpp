// `--focused-text-target` end to end: the real binary on a private X server
// with openbox, a private D-Bus session with the accessibility bus, and a
// GTK application whose focus the test moves.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "e2e/helper_process.h"
#include "e2e/one_shot_run.h"
#include "support/accessible_test_app.h"
#include "support/private_accessibility_bus.h"
#include "support/private_x_server.h"
#include "support/test_window.h"

namespace glimra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::AccessibleTestApp;
using testing::EnvironmentChanges;
using testing::PrivateAccessibilityBus;
using testing::PrivateXServer;
using testing::TestWindow;

constexpr const char* kNotesID = "org.example.Notes";
constexpr const char* kMailID = "org.example.Mail";

enum class Accessibility { kEnabled, kDisabled, kAbsent };

// A desktop: X server, window manager, the accessibility bus (enabled,
// disabled, or none at all), and desktop entries that name the test
// applications.
class FocusedTextTargetTest : public ::testing::Test {
 protected:
  void startDesktop(Accessibility accessibility) {
    server_ = PrivateXServer::start({.withWindowManager = true});
    if (accessibility != Accessibility::kAbsent) {
      bus_ = PrivateAccessibilityBus::start(
          {.display = server_->display(),
           .accessibilityEnabled = accessibility == Accessibility::kEnabled});
    }
    char pattern[] = "/tmp/glimra-focus-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    data_ = pattern;
    fs::create_directories(data_ / "applications");
    writeDesktopEntry(kNotesID, "Notes");
    writeDesktopEntry(kMailID, "Mail");
  }

  void TearDown() override {
    if (!data_.empty()) fs::remove_all(data_);
  }

  void writeDesktopEntry(const std::string& id, const std::string& name) {
    std::ofstream(data_ / "applications" / (id + ".desktop"))
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true\n";
  }

  // The application reports itself ready by GTK's own focus state; the
  // window manager makes its window the active one a moment later, and the
  // helper names the frontmost application by the window manager's word.
  std::unique_ptr<AccessibleTestApp> startApp(const std::string& programName,
                                              const std::string& focus) {
    auto app = AccessibleTestApp::start(bus_->environment(),
                                        {.focus = focus, .programName = programName});
    EXPECT_TRUE(awaitActiveWindowOf(app->pid())) << programName << " never became active";
    return app;
  }

  bool awaitActiveWindowOf(pid_t pid) {
    return testing::awaitActiveWindowOwnedBy(server_->display(),
                                             [pid](pid_t owner) { return owner == pid; });
  }


  // Without a bus, the session bus is a socket nobody listens on.
  EnvironmentChanges helperEnvironment() const {
    EnvironmentChanges environment =
        bus_ ? bus_->environment()
             : EnvironmentChanges{
                   {"DISPLAY", server_->display()},
                   {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (data_ / "no-bus").string()},
                   {"AT_SPI_BUS_ADDRESS", std::nullopt}};
    environment["XDG_DATA_HOME"] = data_.string();
    environment["XDG_DATA_DIRS"] = (data_ / "none").string();
    return environment;
  }

  // Runs the helper to its end and returns its one event.
  json inspect(std::vector<std::string> arguments = {}) {
    arguments.insert(arguments.begin(), "--focused-text-target");
    return testing::onlyEventOfRun(arguments, helperEnvironment(), 15s);
  }

  std::unique_ptr<PrivateXServer> server_;
  std::unique_ptr<PrivateAccessibilityBus> bus_;
  fs::path data_;
};

// A process held with SIGSTOP while the object lives: it keeps its sockets
// but answers nothing.
class StoppedProcess {
 public:
  explicit StoppedProcess(pid_t pid) : pid_(pid) { EXPECT_EQ(::kill(pid_, SIGSTOP), 0); }
  ~StoppedProcess() { ::kill(pid_, SIGCONT); }
  StoppedProcess(const StoppedProcess&) = delete;
  StoppedProcess& operator=(const StoppedProcess&) = delete;

 private:
  const pid_t pid_;
};

TEST_F(FocusedTextTargetTest, ReportsWhetherTheFocusedWidgetTakesText) {
  startDesktop(Accessibility::kEnabled);
  const auto notes = startApp(kNotesID, "entry");
  struct Case {
    const char* widget;
    json expected;
  };
  const Case cases[] = {
      {"entry", json::parse(R"({"type":"focusedTextTarget","trusted":true,"editable":true,
           "role":"AXTextField","appName":"Notes","bundleId":"org.example.Notes"})")},
      {"password", json::parse(R"({"type":"focusedTextTarget","trusted":true,"editable":true,
           "role":"AXTextField","subrole":"AXSecureTextField","appName":"Notes",
           "bundleId":"org.example.Notes"})")},
      {"textview", json::parse(R"({"type":"focusedTextTarget","trusted":true,"editable":true,
           "role":"AXTextArea","appName":"Notes","bundleId":"org.example.Notes"})")},
      {"button", json::parse(R"({"type":"focusedTextTarget","trusted":true,"editable":false,
           "role":"AXButton","appName":"Notes","bundleId":"org.example.Notes",
           "reason":"focus_not_editable"})")},
  };
  for (const Case& c : cases) {
    notes->focus(c.widget);
    EXPECT_EQ(inspect(), c.expected) << c.widget;
  }
}

// A dialog carries no application id of its own; it is named by the
// application window it belongs to, not by its program's file name.
TEST_F(FocusedTextTargetTest, AModalDialogNamesItsApplication) {
  startDesktop(Accessibility::kEnabled);
  const auto notes = AccessibleTestApp::start(
      bus_->environment(), {.layout = "dialog", .focus = "entry", .applicationId = kNotesID});
  ASSERT_TRUE(awaitActiveWindowOf(notes->pid()));

  EXPECT_EQ(inspect(), json::parse(R"({"type":"focusedTextTarget","trusted":true,"editable":true,
      "role":"AXTextField","appName":"Notes","bundleId":"org.example.Notes"})"));
}

TEST_F(FocusedTextTargetTest, APidNamesTheApplicationToInspect) {
  startDesktop(Accessibility::kEnabled);
  const auto notes = startApp(kNotesID, "entry");
  const auto mail = startApp(kMailID, "button");  // frontmost, as the last one shown

  const json frontmost = inspect();
  EXPECT_EQ(frontmost["appName"], "Mail");
  EXPECT_EQ(frontmost["reason"], "focus_not_editable");

  // Notes is in the background, where no widget holds the focus: its
  // window is walked instead, and its text fields show.
  const json named = inspect({"--pid", std::to_string(notes->pid())});
  EXPECT_EQ(named["appName"], "Notes");
  EXPECT_EQ(named["bundleId"], kNotesID);
  EXPECT_EQ(named["editable"], false);
  EXPECT_TRUE(std::regex_match(named["reason"].get<std::string>(),
                               std::regex("app_no_focused_element_tree_[0-9]+_nodes_text_true")))
      << named.dump();

  // A process that is no application: the frontmost one is inspected.
  const json fallback = inspect({"--pid", std::to_string(::getpid())});
  EXPECT_EQ(fallback["appName"], "Mail");
}

TEST_F(FocusedTextTargetTest, WithAccessibilityDisabledTheHelperIsNotTrusted) {
  startDesktop(Accessibility::kDisabled);
  const auto notes = startApp(kNotesID, "entry");

  EXPECT_EQ(inspect(), json::parse(R"({"type":"focusedTextTarget","trusted":false,
      "editable":null,"appName":"Notes","bundleId":"org.example.Notes",
      "reason":"accessibility_not_trusted"})"));
}

TEST_F(FocusedTextTargetTest, WithoutAnAccessibilityBusTheHelperIsNotTrusted) {
  startDesktop(Accessibility::kAbsent);
  TestWindow notes(server_->display(), {.title = "Notes", .applicationID = kNotesID});
  notes.show();
  notes.activate();

  EXPECT_EQ(inspect(), json::parse(R"({"type":"focusedTextTarget","trusted":false,
      "editable":null,"appName":"Notes","bundleId":"org.example.Notes",
      "reason":"accessibility_not_trusted"})"));
}

TEST_F(FocusedTextTargetTest, AnswersWithinSecondsWhenADaemonOfTheDesktopStopsAnswering) {
  startDesktop(Accessibility::kEnabled);
  const auto notes = startApp(kNotesID, "entry");
  struct Case {
    const char* stopped;
    pid_t pid;
    json expected;
  };
  const Case cases[] = {
      // Its bus does not answer: no accessibility, as when there is none.
      {"accessibility bus", bus_->accessibilityBusPid(),
       json::parse(R"({"type":"focusedTextTarget","trusted":false,"editable":null,
           "appName":"Notes","bundleId":"org.example.Notes","reason":"accessibility_not_trusted"})")},
      // The accessibility bus is still found through the root window.
      {"session bus", bus_->sessionBusPid(),
       json::parse(R"({"type":"focusedTextTarget","trusted":true,"editable":true,
           "role":"AXTextField","appName":"Notes","bundleId":"org.example.Notes"})")},
      // Every lookup waits out its timeouts on the registry, until the
      // inspection's deadline answers.
      {"registry", bus_->registryPid(),
       json::parse(R"({"type":"focusedTextTarget","trusted":true,"editable":null,
           "appName":"Notes","bundleId":"org.example.Notes",
           "reason":"accessibility_query_failed"})")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.stopped);
    const StoppedProcess stopped(test.pid);
    EXPECT_EQ(testing::onlyEventOfRun({"--focused-text-target"}, helperEnvironment(), 6s),
              test.expected);
  }
}

}  // namespace
}  // namespace glimra
