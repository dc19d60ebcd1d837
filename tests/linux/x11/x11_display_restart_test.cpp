// The X11 services that keep a connection, when their server is killed and
// a new one starts on the same display, as desktops stop and start Xwayland
// on demand: nothing while no server answers, then the new server's answers.
// Each with a display of its own, and all sharing one, as in the helper.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/x11/x11_capture_feedback_service.h"
#include "linux/x11/x11_window_capture_service.h"
#include "linux/x11/x11_window_service.h"
#include "linux/x11/xcb_permission_service.h"
#include "support/private_x_server.h"
#include "support/scoped_display.h"
#include "support/test_window.h"

namespace glimra {
namespace {

using testing::PrivateXServer;
using testing::TestWindow;

std::string orNone(const std::string& text) { return text.empty() ? "none" : text; }

std::string sizeOf(const Rect& bounds) {
  return std::to_string(static_cast<int>(bounds.width)) + "x" +
         std::to_string(static_cast<int>(bounds.height));
}

std::string grants(XcbPermissionService& permissions) {
  std::string text = permissions.preflightListenEventAccess() ? "input" : "";
  if (permissions.preflightScreenCaptureAccess()) text += text.empty() ? "screen" : ", screen";
  return orNone(text);
}

std::string windowNames(X11WindowService& windows) {
  const PlatformResult<std::optional<std::vector<WindowRecord>>> list = windows.onScreenWindows();
  if (!list.ok() || !list.value()) return orNone("");
  std::string text;
  for (const WindowRecord& window : *list.value()) {
    text += (text.empty() ? "" : ", ") + window.name.value_or("?");
  }
  return orNone(text);
}

std::string screenSizes(X11CaptureFeedbackService& feedback) {
  std::string text;
  for (const Screen& screen : feedback.screens())
    text += (text.empty() ? "" : ", ") + sizeOf(screen.frame);
  return orNone(text);
}

std::string displaySizes(X11WindowCaptureService& capture) {
  std::string text;
  for (const Display& display : capture.activeDisplays().value_or(std::vector<Display>{})) {
    text += (text.empty() ? "" : ", ") + sizeOf(display.bounds);
  }
  return orNone(text);
}

// Whether the services share one X11Display.
class X11DisplayRestartTest : public ::testing::TestWithParam<bool> {
 protected:
  X11DisplayRestartTest()
      : displayNumber_(testing::spareDisplayNumber()),
        server_(startServer(1280, 800)),
        display_(server_->display().c_str()),
        shared_(std::make_shared<X11Display>()),
        permissions_(displayFor()),
        windows_(displayFor()),
        feedback_(displayFor(), DesktopSettingsSource{}),
        capture_(displayFor()) {}

  std::shared_ptr<X11Display> displayFor() {
    return GetParam() ? shared_ : std::make_shared<X11Display>();
  }

  std::unique_ptr<PrivateXServer> startServer(int width, int height) {
    return PrivateXServer::start({.withWindowManager = true,
                                  .width = width,
                                  .height = height,
                                  .displayNumber = displayNumber_});
  }

  std::unique_ptr<TestWindow> showWindow(const std::string& title) {
    auto window =
        std::make_unique<TestWindow>(server_->display(), TestWindow::Options{.title = title});
    window->show();
    window->activate();
    return window;
  }

  // What each service answers now, one line each.
  std::vector<std::string> answers() {
    return {"permissions: " + grants(permissions_), "windows: " + windowNames(windows_),
            "flash screens: " + screenSizes(feedback_),
            "capture displays: " + displaySizes(capture_)};
  }

  const int displayNumber_;
  std::unique_ptr<PrivateXServer> server_;
  testing::ScopedDisplay display_;
  const std::shared_ptr<X11Display> shared_;
  XcbPermissionService permissions_;
  X11WindowService windows_;
  X11CaptureFeedbackService feedback_;
  X11WindowCaptureService capture_;
};

std::vector<std::string> answersOf(const std::string& permissions, const std::string& windows,
                                   const std::string& size) {
  return {"permissions: " + permissions, "windows: " + windows, "flash screens: " + size,
          "capture displays: " + size};
}

TEST_P(X11DisplayRestartTest, EachServiceAnswersFromTheNewServer) {
  const std::unique_ptr<TestWindow> first = showWindow("First");
  EXPECT_EQ(answers(), answersOf("input, screen", "First", "1280x800"));

  // Idle while the server goes and the next one comes, as in the helper,
  // whose services are asked only when a chord comes.
  server_->kill();
  server_ = startServer(1024, 768);
  const std::unique_ptr<TestWindow> second = showWindow("Second");
  EXPECT_EQ(answers(), answersOf("input, screen", "Second", "1024x768"));

  server_->kill();
  EXPECT_EQ(answers(), answersOf("none", "none", "none"));
  server_ = startServer(800, 600);
  const std::unique_ptr<TestWindow> third = showWindow("Third");
  EXPECT_EQ(answers(), answersOf("input, screen", "Third", "800x600"));
}

INSTANTIATE_TEST_SUITE_P(Displays, X11DisplayRestartTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? "OneSharedDisplay" : "OneDisplayEach";
                         });

}  // namespace
}  // namespace glimra
