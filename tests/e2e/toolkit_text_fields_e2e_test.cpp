// `--focused-text-target` end to end against the text fields of real GTK 4,
// Qt 5 and Chromium applications: the real binary on a private X server with
// openbox and a private accessibility bus, one application per toolkit whose
// focus the test moves from field to field. What each toolkit exposes
// differs (role, single- or multi-line state, which interfaces); the answer
// must not.
#include <gtest/gtest.h>

#include "e2e/helper_process.h"
#include "e2e/one_shot_run.h"
#include "support/accessible_test_app.h"
#include "support/private_accessibility_bus.h"
#include "support/private_x_server.h"
#include "support/private_xdg_data.h"
#include "support/test_window.h"

namespace glimra {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::AccessibleTestApp;
using testing::PrivateAccessibilityBus;
using testing::PrivateXServer;
using Toolkit = AccessibleTestApp::Toolkit;

// One focused widget and the answer's fields that say what it takes.
struct FieldCase {
  const char* widget;
  json expected;
};

json field(bool editable, const char* role, const char* subrole = nullptr,
           const char* reason = nullptr) {
  json fields = {{"editable", editable}, {"role", role}};
  if (subrole != nullptr) fields["subrole"] = subrole;
  if (reason != nullptr) fields["reason"] = reason;
  return fields;
}
const json kTextField = field(true, "AXTextField");
const json kPasswordField = field(true, "AXTextField", "AXSecureTextField");
const json kTextArea = field(true, "AXTextArea");
const json kReadOnly = field(false, "AXStaticText", nullptr, "focus_not_editable");
const json kButton = field(false, "AXButton", nullptr, "focus_not_editable");

struct ToolkitCase {
  const char* name;
  Toolkit toolkit;
  // The application as the helper names it: by a desktop entry of the test
  // for the Python applications, which take a WM_CLASS; Chromium names
  // itself.
  const char* programName;
  json application;
  std::vector<FieldCase> fields;
};

std::string toolkitName(const ::testing::TestParamInfo<ToolkitCase>& info) {
  return info.param.name;
}
void PrintTo(const ToolkitCase& toolkit, std::ostream* stream) { *stream << toolkit.name; }

const ToolkitCase kToolkits[] = {
    {"Gtk4",
     Toolkit::kGtk4,
     "org.example.Gtk4Form",
     {{"appName", "GTK 4 Form"}, {"bundleId", "org.example.Gtk4Form"}},
     {
         // TEXT, EDITABLE, no SINGLE_LINE: single-line by having no MULTI_LINE.
         {"entry", kTextField},
         {"password", kPasswordField},  // PASSWORD_TEXT
         {"textview", kTextArea},       // TEXT, EDITABLE, MULTI_LINE
         {"readonly", kReadOnly},       // TEXT, READ_ONLY, MULTI_LINE
         {"button", kButton},
     }},
    {"Qt5",
     Toolkit::kQt5,
     "org.example.Qt5Form",
     {{"appName", "Qt 5 Form"}, {"bundleId", "org.example.Qt5Form"}},
     {
         // TEXT, EDITABLE, no SINGLE_LINE, as GTK 4's entry.
         {"entry", kTextField},
         {"password", kPasswordField},
         // A read-only QLineEdit keeps EDITABLE beside READ_ONLY.
         {"readonly-entry", kReadOnly},
         {"textview", kTextArea},
         {"readonly", kReadOnly},
         {"button", kButton},
     }},
    {"Chromium",
     Toolkit::kChromium,
     "",
     {{"appName", "Chromium"}, {"bundleId", "chromium"}},
     {
         // ENTRY, EDITABLE, SINGLE_LINE, Text but no EditableText.
         {"entry", kTextField},
         {"password", kPasswordField},
         {"textarea", kTextArea},  // ENTRY with MULTI_LINE
         {"readonly", kReadOnly},
         // SECTION, EDITABLE, MULTI_LINE, Text but no EditableText.
         {"contenteditable", kTextArea},
         {"button", kButton},
     }},
};

class ToolkitTextFieldsTest : public ::testing::TestWithParam<ToolkitCase> {
 protected:
  void SetUp() override {
    server_ = PrivateXServer::start({.withWindowManager = true});
    bus_ = PrivateAccessibilityBus::start({.display = server_->display()});
    desktop_.writeDesktopEntry("org.example.Gtk4Form", "Name=GTK 4 Form\n");
    desktop_.writeDesktopEntry("org.example.Qt5Form", "Name=Qt 5 Form\n");
    desktop_.writeDesktopEntry("chromium", "Name=Chromium\n");
  }

  // The helper names the frontmost application by the window manager's
  // active window, which may follow the toolkit's own focus a moment later.
  // Chromium's window belongs to the driver's child.
  bool awaitActiveWindowOf(pid_t pid) {
    return testing::awaitActiveWindowOwnedBy(server_->display(), [pid](pid_t owner) {
      return owner == pid || testing::processStatusField(owner, "PPid") == pid;
    });
  }

  // Runs the helper to its end and returns its one event.
  json inspect() {
    testing::EnvironmentChanges environment = bus_->environment();
    const testing::EnvironmentChanges data = desktop_.environment();
    environment.insert(data.begin(), data.end());
    return testing::onlyEventOfRun({"--focused-text-target"}, environment, 15s);
  }

  std::unique_ptr<PrivateXServer> server_;
  std::unique_ptr<PrivateAccessibilityBus> bus_;
  testing::PrivateXdgData desktop_;
};

TEST_P(ToolkitTextFieldsTest, ReportsWhetherTheFocusedFieldTakesText) {
  const ToolkitCase& toolkit = GetParam();
  const std::vector<FieldCase>& fields = toolkit.fields;
  const auto app = AccessibleTestApp::start(bus_->environment(),
                                            {.toolkit = toolkit.toolkit,
                                             .focus = fields.front().widget,
                                             .programName = toolkit.programName});
  ASSERT_TRUE(awaitActiveWindowOf(app->pid())) << toolkit.name << " never became active";
  for (const FieldCase& c : fields) {
    if (&c != &fields.front()) app->focus(c.widget);
    json expected = {{"type", "focusedTextTarget"}, {"trusted", true}};
    expected.update(toolkit.application);
    expected.update(c.expected);
    EXPECT_EQ(inspect(), expected) << c.widget;
  }
}

INSTANTIATE_TEST_SUITE_P(Toolkits, ToolkitTextFieldsTest, ::testing::ValuesIn(kToolkits),
                         toolkitName);

}  // namespace
}  // namespace glimra
