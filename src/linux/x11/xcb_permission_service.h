#pragma once

#include <memory>

#include "linux/x11/x11_display.h"
#include "platform/permission_service.h"

namespace glimra {

// Permissions on an X11 desktop, which has no consent prompt: Input
// Monitoring is granted when the display opens and offers XInput 2.2 or
// later (the raw key events the listeners use); Screen Recording when the
// display opens and the root window's image can be read. Requests therefore
// answer as preflights do. Asks through the X11Display it is given, which
// opens again after a break, so a server started again on the display is
// found. Any thread: the listeners ask on the main loop, the capture queue
// asks before each capture.
class XcbPermissionService final : public PermissionService {
 public:
  // With a display of its own.
  XcbPermissionService();
  explicit XcbPermissionService(std::shared_ptr<X11Display> display);

  bool preflightListenEventAccess() override;
  bool preflightScreenCaptureAccess() override;
  bool requestListenEventAccess() override { return preflightListenEventAccess(); }
  bool requestScreenCaptureAccess() override { return preflightScreenCaptureAccess(); }

 private:
  const std::shared_ptr<X11Display> display_;
};

}  // namespace glimra
