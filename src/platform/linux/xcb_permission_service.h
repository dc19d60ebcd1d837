#pragma once

#include <memory>
#include <mutex>

#include "platform/linux/xcb_handles.h"
#include "platform/permission_service.h"

namespace glimra {

// Permissions on an X11 desktop, which has no consent prompt: Input
// Monitoring is granted when the display opens and offers XInput 2.2 or
// later (the raw key events the listeners use); Screen Recording when the
// display opens and the root window's image can be read. Requests therefore
// answer as preflights do. Opens a connection when first asked and keeps it
// while it works; once it breaks (the server went away) the next call opens
// a new one, so a server started again on the display is found.
// Any thread: the listeners ask on the main loop, the capture queue asks
// before each capture, and xcb connections are thread-safe.
class XcbPermissionService final : public PermissionService {
 public:
  bool preflightListenEventAccess() override;
  bool preflightScreenCaptureAccess() override;
  bool requestListenEventAccess() override { return preflightListenEventAccess(); }
  bool requestScreenCaptureAccess() override { return preflightScreenCaptureAccess(); }

 private:
  struct OpenDisplay {
    std::shared_ptr<xcb_connection_t> connection;  // null when there is none
    int screenNumber = 0;
  };
  // Shared, so that a caller keeps its connection while another thread
  // replaces a broken one.
  OpenDisplay display();

  std::mutex mutex_;
  OpenDisplay display_;  // guarded by mutex_
};

}  // namespace glimra
