/*
 * Builds the Linux platform by filling each service slot of a Platform with its X11, XCB, GLib/GIO
 * or AT-SPI implementation. The permission, window, capture, feedback and accessibility services
 * share one X11 display connection.
 */
#include <memory>

#include "platform/linux/atspi_accessibility_service.h"
#include "platform/linux/gio_application_registry.h"
#include "platform/linux/glib_messages.h"
#include "platform/linux/glib_runtime.h"
#include "platform/linux/linux_process_service.h"
#include "platform/linux/x11_capture_feedback_service.h"
#include "platform/linux/x11_display.h"
#include "platform/linux/x11_window_capture_service.h"
#include "platform/linux/x11_window_service.h"
#include "platform/linux/xcb_key_event_tap.h"
#include "platform/linux/xcb_permission_service.h"
#include "platform/platform.h"

namespace glimra {

Platform makePlatform() {
  // Runs before any service is made, so GLib messages logged while the services are built are
  // dropped as well.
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
  platform.captureFeedback =
      std::make_unique<X11CaptureFeedbackService>(display, DesktopSettingsSource{});
  platform.applicationRegistry = std::make_unique<GioApplicationRegistry>();
  platform.accessibility = std::make_unique<AtspiAccessibilityService>(display);
  return platform;
}

}  // namespace glimra
