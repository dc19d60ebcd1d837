#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"

namespace glimra::xcb {

// The atom of `name`, interned if needed; XCB_ATOM_NONE when the server
// does not answer.
xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name);

// A property's raw value. Empty when the window has no such property, it
// has another type or format, the window is gone (the error is consumed,
// so nothing reaches the event queue) or the server does not answer (see
// xcb::awaitReply). `type` XCB_ATOM_ANY accepts any type.
struct PropertyValue {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;  // 8, 16 or 32 bits per item
  std::vector<std::uint8_t> bytes;
};
std::optional<PropertyValue> readProperty(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property, xcb_atom_t type,
                                          std::uint32_t maxBytes = 1u << 20);

// readProperty in two steps: the request is sent at once, its answer read
// later. Sending the requests of many windows before reading any answer
// costs one round trip for all of them instead of one each.
struct PropertyRequest {
  xcb_get_property_cookie_t cookie{};
  xcb_atom_t type = XCB_ATOM_NONE;
  bool sent = false;  // not for the property XCB_ATOM_NONE
};
PropertyRequest requestProperty(xcb_connection_t* connection, xcb_window_t window,
                                xcb_atom_t property, xcb_atom_t type,
                                std::uint32_t maxBytes = 1u << 20);
std::optional<PropertyValue> receiveProperty(xcb_connection_t* connection,
                                             const PropertyRequest& request);

// A format-32 property as numbers (CARDINAL, WINDOW, ATOM, ...).
std::optional<std::vector<std::uint32_t>> readCardinals(xcb_connection_t* connection,
                                                        xcb_window_t window, xcb_atom_t property,
                                                        xcb_atom_t type,
                                                        std::uint32_t maxBytes = 1u << 20);
std::optional<std::vector<std::uint32_t>> cardinalsOf(const std::optional<PropertyValue>& value);

// The most clients of the window manager's stacking list that are looked
// at: the list is the root window's, and any client may write it, so a
// forged one must not cost a round trip per entry. A real desktop has far
// fewer windows; the requests for this many windows (under 40 KiB a batch)
// also fit in the socket's buffer when the server has stopped reading, so
// sending them never blocks.
inline constexpr std::size_t kMaxListedClients = 256;

// The frontmost kMaxListedClients clients of _NET_CLIENT_LIST_STACKING
// (which runs bottom to top) on `root`, front to back; none when the root
// has no such list.
std::optional<std::vector<xcb_window_t>> frontmostClients(xcb_connection_t* connection,
                                                          xcb_window_t root,
                                                          xcb_atom_t clientListStacking);

// The child of the root window that holds `window`: the window manager's
// frame of a client window, or the window itself when it is unmanaged or
// already a child of the root. XCB_WINDOW_NONE when the window is gone or
// nested more than kMaxAncestry levels deep (no window manager nests that
// deep, and each level is a round trip).
inline constexpr int kMaxAncestry = 32;
xcb_window_t topLevelAncestor(xcb_connection_t* connection, xcb_window_t window);
// The same for many windows, asked together: one round trip per level.
std::vector<xcb_window_t> topLevelAncestors(xcb_connection_t* connection,
                                            std::vector<xcb_window_t> windows);

// The outer rectangles (border included) of windows on the screen of
// `root`, in root coordinates, asked in one round trip; empty for a window
// that is gone.
std::vector<std::optional<Rect>> rootBoundsOf(xcb_connection_t* connection, xcb_window_t root,
                                              const std::vector<xcb_window_t>& windows);

// Whether the server offers RandR 1.5 monitors. Asking also tells the
// server which version this client speaks.
bool offersRandRMonitors(xcb_connection_t* connection);

// A region of the screen as RandR 1.5 names it: its name atom and its
// rectangle in root coordinates.
struct Monitor {
  xcb_atom_t name = XCB_ATOM_NONE;
  Rect bounds;
};

// The screen's active monitors that have an area, in the server's order;
// without any (or when `monitorsOffered` is false), the whole screen as one
// monitor named XCB_ATOM_NONE.
std::vector<Monitor> activeMonitors(xcb_connection_t* connection, const xcb_screen_t& screen,
                                    bool monitorsOffered);

// Whether a compositing manager runs on a screen: its _NET_WM_CM_Sn
// selection (`selection`) has an owner.
bool compositingManagerRuns(xcb_connection_t* connection, xcb_atom_t selection);

}  // namespace glimra::xcb
