#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "linux/x11/xcb_handles.h"

namespace glimra {

// The atoms the services name, interned once per connection; XCB_ATOM_NONE
// for one the server did not answer (a request naming it then fails
// quietly, or reads nothing).
struct X11Atoms {
  xcb_atom_t utf8String, compoundText;
  xcb_atom_t activeWindow, clientListStacking, pid, name, icon, opacity;
  xcb_atom_t gtkApplicationId, kdeDesktopFile, clientLeader;
  xcb_atom_t windowType, typeNormal, typeDialog, typeUtility, typeToolbar, typeMenu, typeSplash,
      typeDock, typeDesktop, typeNotification, typeDropdownMenu, typePopupMenu, typeTooltip,
      typeCombo, typeDnd;
  xcb_atom_t state, stateAbove, stateBelow, stateHidden, stateSkipTaskbar, stateSkipPager;
  xcb_atom_t comptonShadow;
  xcb_atom_t compositingManager;  // _NET_WM_CM_Sn of the default screen
};

// One open connection to the X display and what the display offers,
// learned once when it opened. It does not change afterwards, so any
// thread may read it; xcb connections are thread-safe.
struct X11Connection {
  xcb::Connection connection;
  int screenNumber = 0;
  const xcb_screen_t* screen = nullptr;  // the default screen, owned by the connection
  xcb_window_t root = XCB_WINDOW_NONE;
  int screenWidth = 0;
  int screenHeight = 0;
  X11Atoms atoms{};
  std::optional<std::uint8_t> xinputOpcode;  // XInput 2.2 or later: raw key events
  bool composite = false;                    // Composite 0.2 or later: NameWindowPixmap
  bool sharedMemory = false;                 // MIT-SHM 1.2 or later: segments passed as descriptors
  bool randrMonitors = false;                // RandR 1.5 or later: GetMonitors
  bool inputShapes = false;                  // SHAPE 1.1 or later: windows that let clicks through

  xcb_connection_t* get() const { return connection.get(); }
  // False once the connection has failed: its server went away, or did not
  // answer within a deadline.
  bool usable() const { return xcb_connection_has_error(connection.get()) == 0; }
  // Why it is not usable, for an error's description.
  std::string failure() const { return xcb::describeFailure(connection.get()); }
  // Whether a compositing manager runs on the screen (_NET_WM_CM_Sn has an owner).
  bool compositingManagerRuns() const;
};

// The one connection to the display named by DISPLAY that the services of
// a helper share: opened on first use, and opened again on the first use
// after it broke (the server went away, or did not answer within its
// deadline), so that a server started again on the display is found.
//
// Each operation takes the current connection once and keeps its
// shared_ptr until it ends, so a reopen by another thread never takes a
// connection from under a running request. Any thread; a reopen happens
// under the lock, so the threads asking meanwhile wait for it (at most
// xcb::kConnectTimeout and a few round trips) and then share it.
class X11Display {
 public:
  // The open connection, or null when no display answers, with the reason
  // in `failure` when given.
  std::shared_ptr<const X11Connection> connection(std::string* failure = nullptr);

 private:
  std::mutex mutex_;
  std::shared_ptr<const X11Connection> open_;  // guarded by mutex_
  std::string failure_;                        // guarded by mutex_: why the last open failed
};

}  // namespace glimra
