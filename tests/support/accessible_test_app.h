#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/subprocess.h"

namespace glimra::testing {

// The GTK 3 application of accessible_test_app.py, whose accessibility tree
// the tests read through AT-SPI. Layouts: "form" (a label, then the
// widgets "entry", "password", "textview", "readonly" (a read-only text
// view), "button" and "combo", in that order in one vertical box, the one
// named by `focus` focused, or none for "none"); "many" (`labels`
// non-focusable labels in rows of ten, nothing focused); "hidden" (no
// window: the application is only on the accessibility bus); "dialog" (the
// form's window with a modal dialog over it, holding "entry"; the dialog is
// the active window). The application runs with a private HOME and the
// given environment (a PrivateAccessibilityBus's), and is stopped by pid
// when this object goes. Used from the test's main thread only.
//
// The other toolkits show a form of their own (see each script) and take
// only `focus` and `programName` (Chromium names itself: not that); they
// are ready, and a focus move done, once the accessibility bus shows the
// focus where asked (await_accessible_focus.py), as the toolkit alone
// cannot tell.
class AccessibleTestApp {
 public:
  enum class Toolkit {
    kGtk3,      // accessible_test_app.py
    kGtk4,      // gtk4_test_app.py
    kQt5,       // qt5_test_app.py, with Qt's AT-SPI bridge forced on
    kChromium,  // chromium_test_app.py, which drives Chromium on a local page
  };
  struct Options {
    Toolkit toolkit = Toolkit::kGtk3;
    std::string layout = "form";
    std::string focus = "entry";
    int labels = 500;
    std::string title = "Accessible test app";
    // The window's WM_CLASS instance, by which a desktop entry names the
    // application; the interpreter's script name when empty.
    std::string programName{};
    // Registers a GtkApplication of this id, whose window then carries
    // _GTK_APPLICATION_ID (its dialogs do not); none when empty.
    std::string applicationId{};
  };

  // Returns once the application reports its window active and the focus
  // where it was asked to be. Throws std::runtime_error, with what the
  // application printed, when it exits or does not get there within 20 s.
  static std::unique_ptr<AccessibleTestApp> start(const EnvironmentChanges& environment,
                                                  const Options& options);

  AccessibleTestApp(const AccessibleTestApp&) = delete;
  AccessibleTestApp& operator=(const AccessibleTestApp&) = delete;
  // SIGCONT (a test may have stopped it), then SIGTERM and SIGKILL after a
  // grace period; reaped.
  ~AccessibleTestApp();

  // For Chromium, the driver's: the browser is its child.
  pid_t pid() const { return pid_; }

  // Moves the focus to a widget of the form and waits until it is there.
  void focus(const std::string& widget);
  // Destroys a widget of the form and waits until it is gone.
  void destroyWidget(const std::string& widget);

 private:
  AccessibleTestApp(ChildProcess process, UniqueFd output, UniqueFd commands, UniqueFd log,
                    std::filesystem::path home);
  // Waits for the next line the application prints and checks it.
  void expectLine(const std::string& expected);
  void send(const std::string& command);
  // For the toolkits other than GTK 3: waits for the bus to show the focus.
  void awaitAccessibleFocus(const std::string& widget);

  Toolkit toolkit_ = Toolkit::kGtk3;
  EnvironmentChanges environment_;
  ChildProcess process_;
  pid_t pid_;
  UniqueFd output_;
  UniqueFd commands_;
  UniqueFd log_;
  std::filesystem::path home_;
  std::string pending_;  // printed but not yet read as a line
};

}  // namespace glimra::testing
