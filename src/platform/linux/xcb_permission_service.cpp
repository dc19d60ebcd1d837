/*
 * Answers permission preflights by probing the X server: listening to events needs XInput 2.2 or
 * later, and screen capture needs a readable pixel of the root window.
 */
#include "platform/linux/xcb_permission_service.h"

namespace glimra {

XcbPermissionService::OpenDisplay XcbPermissionService::display() {
  const std::lock_guard lock(mutex_);
  // Reopens a missing or broken connection under the lock; display_ is reset first, so a failed
  // reconnect leaves it empty and both preflights then answer false.
  if (!display_.connection || xcb::connectionBroken(display_.connection.get())) {
    display_ = {};
    display_.connection = xcb::connectToDisplay(&display_.screenNumber);
  }
  return display_;
}

bool XcbPermissionService::preflightListenEventAccess() {
  const OpenDisplay open = display();
  return open.connection && xcb::xinput22Opcode(open.connection.get()).has_value();
}

bool XcbPermissionService::preflightScreenCaptureAccess() {
  const OpenDisplay open = display();
  if (!open.connection) return false;
  xcb_connection_t* connection = open.connection.get();
  const xcb_screen_t* screen = xcb::screenOfDisplay(connection, open.screenNumber);
  if (screen == nullptr) return false;

  // Asks for the 1×1 pixel at the root window's origin across all planes; only a reply counts as
  // access.
  const auto image = xcb::awaitReply<xcb_get_image_reply_t>(
      connection,
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, 0, 0, 1, 1, ~0U));
  return image != nullptr;
}

}  // namespace glimra
