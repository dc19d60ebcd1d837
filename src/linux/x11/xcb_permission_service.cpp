#include "linux/x11/xcb_permission_service.h"

#include <utility>

namespace glimra {

XcbPermissionService::XcbPermissionService()
    : XcbPermissionService(std::make_shared<X11Display>()) {}

XcbPermissionService::XcbPermissionService(std::shared_ptr<X11Display> display)
    : display_(std::move(display)) {}

bool XcbPermissionService::preflightListenEventAccess() {
  const std::shared_ptr<const X11Connection> open = display_->connection();
  return open && open->xinputOpcode.has_value();
}

bool XcbPermissionService::preflightScreenCaptureAccess() {
  const std::shared_ptr<const X11Connection> open = display_->connection();
  if (!open) return false;
  xcb_connection_t* connection = open->get();
  const auto image = xcb::awaitReply<xcb_get_image_reply_t>(
      connection,
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, open->root, 0, 0, 1, 1, ~0U));
  return image != nullptr;
}

}  // namespace glimra
