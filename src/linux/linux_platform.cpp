/*
 * Builds the Linux platform. The X11-based services share one display object. The key-tap factory,
 * the process service and the application registry take no display.
 */
#include <memory>

#include "linux/atspi_accessibility_service.h"
#include "linux/gio_application_registry.h"
#include "linux/glib_messages.h"
#include "linux/glib_runtime.h"
#include "linux/linux_process_service.h"
#include "linux/x11/x11_capture_feedback_service.h"
#include "linux/x11/x11_display.h"
#include "linux/x11/x11_window_capture_service.h"
#include "linux/x11/x11_window_service.h"
#include "linux/x11/xcb_key_event_tap.h"
#include "linux/x11/xcb_permission_service.h"
#include "platform/platform.h"

namespace glimra {

Platform makePlatform() {
  // Called first, so that no GLib message from the runtime or the services built below reaches the
  // protocol's standard output or error.
  silenceGLibMessages();
  Platform platform;
  platform.runtime = std::make_unique<GLibRuntime>();
  // One connection for every service; the key taps read events, so each
  // opens its own.
  const auto display = std::make_shared<X11Display>();
  platform.permissions = std::make_unique<XcbPermissionService>(display);
  platform.keyEventTaps = std::make_unique<XcbKeyEventTapFactory>();
  platform.processes = std::make_unique<LinuxProcessService>();
  platform.windows = std::make_unique<X11WindowService>(display);
  platform.windowCapture = std::make_unique<X11WindowCaptureService>(display);
  // Reads desktop settings from GLib's default schema source and settings backend.
  platform.captureFeedback =
      std::make_unique<X11CaptureFeedbackService>(display, DesktopSettingsSource{});
  platform.applicationRegistry = std::make_unique<GioApplicationRegistry>();
  platform.accessibility = std::make_unique<AtspiAccessibilityService>(display);
  return platform;
}

}  // namespace glimra
