#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/desktop_entries.h"
#include "linux/x11/x11_display.h"
#include "platform/window_service.h"

namespace glimra {

// Windows and applications of an X11 desktop, as an EWMH window manager
// publishes them on the root window: the active window names the frontmost
// application (its _NET_WM_PID), the stacking client list the on-screen
// windows. Applications are matched to their desktop entry in the data
// directories (by default GLib's: XDG_DATA_HOME, XDG_DATA_DIRS), through one
// DesktopEntries that caches them for the service's life. Asks through the
// X11Display it is given, one connection per call, which the display opens
// again after a break. Without a display the calls of WindowService fail
// with the reason. Only the
// frontmost xcb::kMaxListedClients clients of the stacking list are read,
// each step for all of them at once. Every request is checked, so a window
// that vanishes between two requests drops out and nothing is printed.
// Used on the main thread only.
class X11WindowService final : public WindowService {
 public:
  // With a display of its own.
  X11WindowService();
  explicit X11WindowService(std::shared_ptr<X11Display> display);
  // With the data directories of the desktop entries, in order of precedence.
  X11WindowService(std::shared_ptr<X11Display> display,
                   std::vector<std::filesystem::path> dataDirectories);
  ~X11WindowService() override;

  PlatformResult<std::optional<RunningApplication>> frontmostApplication() override;
  PlatformResult<std::optional<std::vector<WindowRecord>>> onScreenWindows() override;
  std::optional<Image> applicationIcon(const RunningApplication& application) override;

  // The process of the active window, or none. Unlike frontmostApplication,
  // it looks up no desktop entry.
  std::optional<std::int32_t> activeWindowProcess();

  // The application of a process that owns a window the window manager lists
  // (by _NET_WM_PID, or the creating client as the server knows it), named as
  // frontmostApplication names it; its frontmost such window is the handle.
  // None when the process owns no listed window.
  std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier);

 private:
  const std::shared_ptr<X11Display> display_;
  DesktopEntries desktopEntries_;
};

}  // namespace glimra
