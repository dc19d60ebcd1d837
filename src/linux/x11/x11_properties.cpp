/*
 * Wraps the XCB requests that the X11 services use to read windows and screens: atoms, window
 * properties, the stacking list, top-level frames, window rectangles, RandR monitors and the
 * compositing manager's selection. Where several requests are needed, they are all sent before any
 * reply is awaited, so a batch costs one round trip. This is how requestProperty and
 * receiveProperty split a read, how topLevelAncestors climbs one level for all windows at once,
 * and how rootBoundsOf works. Replies are taken through awaitReply, and a missing reply becomes an
 * empty optional, XCB_ATOM_NONE or XCB_WINDOW_NONE instead of an error.
 */
#include "linux/x11/x11_properties.h"

#include <xcb/randr.h>

#include <cstring>

#include "linux/x11/xcb_handles.h"

namespace glimra::xcb {

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
  // The only-if-exists flag is 0, so the server creates a missing atom; XCB_ATOM_NONE comes back
  // only when no reply does.
  const auto reply = awaitReply<xcb_intern_atom_reply_t>(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

namespace {

PropertyRequest requestPropertyAt(xcb_connection_t* connection, xcb_window_t window,
                                  xcb_atom_t property, xcb_atom_t type, std::uint32_t offsetWords,
                                  std::uint32_t maxBytes) {
  // Nothing is sent, and `sent` stays false, so receiveProperty answers empty without a round
  // trip.
  if (property == XCB_ATOM_NONE) return {};
  // GetProperty counts its offset and length in 32-bit words: a maxBytes of 4096 asks for 1024
  // words, and one under 4 asks for none.
  return {xcb_get_property(connection, 0, window, property, type, offsetWords, maxBytes / 4), type,
          true};
}

}  // namespace

PropertyRequest requestProperty(xcb_connection_t* connection, xcb_window_t window,
                                xcb_atom_t property, xcb_atom_t type, std::uint32_t maxBytes) {
  return requestPropertyAt(connection, window, property, type, 0, maxBytes);
}

std::optional<PropertyValue> receiveProperty(xcb_connection_t* connection,
                                             const PropertyRequest& request) {
  if (!request.sent) return std::nullopt;
  const auto reply = awaitReply<xcb_get_property_reply_t>(connection, request.cookie);
  // A reply of type NONE means the window has no such property.
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  // On a type mismatch the server reports the actual type with no value, so the mismatch is
  // rejected here rather than read as empty.
  if (request.type != XCB_ATOM_ANY && reply->type != request.type) return std::nullopt;

  // The length is in bytes, and the bytes are copied out so that the value outlives the reply.
  const int length = xcb_get_property_value_length(reply.get());
  const auto* value = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
  return PropertyValue{reply->type, reply->format,
                       std::vector<std::uint8_t>(value, value + length)};
}

std::optional<PropertyValue> readProperty(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property, xcb_atom_t type,
                                          std::uint32_t maxBytes) {
  return receiveProperty(connection, requestProperty(connection, window, property, type, maxBytes));
}

std::optional<std::vector<std::uint32_t>> cardinalsOf(const std::optional<PropertyValue>& value) {
  if (!value || value->format != 32) return std::nullopt;
  // Any trailing bytes short of a whole number are dropped.
  std::vector<std::uint32_t> numbers(value->bytes.size() / 4);
  // An empty property has no storage, and memcpy must not see a null pointer.
  if (!numbers.empty()) std::memcpy(numbers.data(), value->bytes.data(), numbers.size() * 4);
  return numbers;
}

std::optional<std::vector<std::uint32_t>> readCardinals(xcb_connection_t* connection,
                                                        xcb_window_t window, xcb_atom_t property,
                                                        xcb_atom_t type, std::uint32_t maxBytes) {
  return cardinalsOf(readProperty(connection, window, property, type, maxBytes));
}

std::optional<std::vector<xcb_window_t>> frontmostClients(xcb_connection_t* connection,
                                                          xcb_window_t root,
                                                          xcb_atom_t clientListStacking) {
  // The frontmost clients are at the end: first the length, then the tail.
  const auto size = awaitReply<xcb_get_property_reply_t>(
      connection, xcb_get_property(connection, 0, root, clientListStacking, XCB_ATOM_WINDOW, 0, 0));
  // A request for zero words reads no value, but bytes_after still gives the whole list's size.
  if (!size || size->type != XCB_ATOM_WINDOW || size->format != 32) return std::nullopt;
  const std::uint32_t count = size->bytes_after / 4;
  // Example: 1200 bytes are 300 windows; skipped is 44, so the offset of 44 words reads the last
  // 256 windows.
  const std::uint32_t skipped = count > kMaxListedClients ? count - kMaxListedClients : 0;
  std::optional<std::vector<std::uint32_t>> bottomToTop = cardinalsOf(receiveProperty(
      connection, requestPropertyAt(connection, root, clientListStacking, XCB_ATOM_WINDOW, skipped,
                                    kMaxListedClients * 4)));
  if (!bottomToTop) return std::nullopt;
  // Reversed, because the list runs bottom to top and callers want the front first.
  return std::vector<xcb_window_t>(bottomToTop->rbegin(), bottomToTop->rend());
}

xcb_window_t topLevelAncestor(xcb_connection_t* connection, xcb_window_t window) {
  // One window in gives exactly one result, so front() always has an element.
  return topLevelAncestors(connection, {window}).front();
}

std::vector<xcb_window_t> topLevelAncestors(xcb_connection_t* connection,
                                            std::vector<xcb_window_t> windows) {
  // Each entry stays XCB_WINDOW_NONE unless the climb reaches a child of the root, so gone or
  // too-deep windows stay none.
  std::vector<xcb_window_t> ancestors(windows.size(), XCB_WINDOW_NONE);
  std::vector<std::size_t> climbing(windows.size());
  for (std::size_t index = 0; index < climbing.size(); ++index) climbing[index] = index;
  // Levels 0 to kMaxAncestry: each level sends QueryTree for every window still climbing, then
  // awaits all the replies.
  for (int level = 0; level <= kMaxAncestry && !climbing.empty(); ++level) {
    std::vector<xcb_query_tree_cookie_t> cookies;
    for (const std::size_t index : climbing) {
      cookies.push_back(xcb_query_tree(connection, windows[index]));
    }
    std::vector<std::size_t> stillClimbing;
    for (std::size_t asked = 0; asked < climbing.size(); ++asked) {
      const std::size_t index = climbing[asked];
      const auto tree = awaitReply<xcb_query_tree_reply_t>(connection, cookies[asked]);
      if (!tree) continue;  // gone
      // The parent is XCB_WINDOW_NONE only for the root itself, which is then its own result.
      if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) {
        ancestors[index] = windows[index];
      } else if (level < kMaxAncestry) {
        // `windows` is the caller's copy taken by value, reused to hold each window's current
        // ancestor.
        windows[index] = tree->parent;
        stillClimbing.push_back(index);
      }
    }
    climbing = std::move(stillClimbing);
  }
  return ancestors;
}

std::vector<std::optional<Rect>> rootBoundsOf(xcb_connection_t* connection, xcb_window_t root,
                                              const std::vector<xcb_window_t>& windows) {
  // Translating the origin of a window gives the position of the inside of
  // its border; the geometry's x and y are the border's outer corner.
  std::vector<std::pair<xcb_get_geometry_cookie_t, xcb_translate_coordinates_cookie_t>> cookies;
  for (const xcb_window_t window : windows) {
    cookies.emplace_back(xcb_get_geometry(connection, window),
                         xcb_translate_coordinates(connection, window, root, 0, 0));
  }
  std::vector<std::optional<Rect>> bounds;
  for (const auto& [geometryCookie, originCookie] : cookies) {
    const auto geometry = awaitReply<xcb_get_geometry_reply_t>(connection, geometryCookie);
    const auto origin = awaitReply<xcb_translate_coordinates_reply_t>(connection, originCookie);
    if (!geometry || !origin) {
      bounds.emplace_back();
      continue;
    }
    const double border = geometry->border_width;
    // Example: an origin of (100, 50), a border of 2 and a 640 x 480 window give the rectangle
    // (98, 48, 644, 484).
    bounds.push_back(Rect{static_cast<double>(origin->dst_x) - border,
                          static_cast<double>(origin->dst_y) - border, geometry->width + 2 * border,
                          geometry->height + 2 * border});
  }
  return bounds;
}

bool offersRandRMonitors(xcb_connection_t* connection) {
  // extensionData answers from the connection's extension data; it is null or not present when the
  // server has no RandR.
  const xcb_query_extension_reply_t* extension = extensionData(connection, &xcb_randr_id);
  if (extension == nullptr || !extension->present) return false;
  const auto version = awaitReply<xcb_randr_query_version_reply_t>(
      connection, xcb_randr_query_version(connection, 1, 5));
  // The server answers with its own version, capped at the one asked for, so 1.5 or later means
  // monitors are offered.
  return version && (version->major_version > 1 ||
                     (version->major_version == 1 && version->minor_version >= 5));
}

std::vector<Monitor> activeMonitors(xcb_connection_t* connection, const xcb_screen_t& screen,
                                    bool monitorsOffered) {
  std::vector<Monitor> monitors;
  if (monitorsOffered) {
    const auto reply = awaitReply<xcb_randr_get_monitors_reply_t>(
        connection, xcb_randr_get_monitors(connection, screen.root, 1));
    // A default iterator has rem 0, so without a reply the loop does not run and the fallback
    // below applies.
    for (auto monitor = reply ? xcb_randr_get_monitors_monitors_iterator(reply.get())
                              : xcb_randr_monitor_info_iterator_t{};
         monitor.rem > 0; xcb_randr_monitor_info_next(&monitor)) {
      const xcb_randr_monitor_info_t& info = *monitor.data;
      // Monitors without an area are skipped.
      if (info.width == 0 || info.height == 0) continue;
      monitors.push_back(
          {info.name, Rect{static_cast<double>(info.x), static_cast<double>(info.y),
                           static_cast<double>(info.width), static_cast<double>(info.height)}});
    }
  }
  if (monitors.empty()) {
    // The fallback covers the whole screen from the origin at the screen's size in pixels.
    monitors.push_back({XCB_ATOM_NONE, Rect{0, 0, static_cast<double>(screen.width_in_pixels),
                                            static_cast<double>(screen.height_in_pixels)}});
  }
  return monitors;
}

bool compositingManagerRuns(xcb_connection_t* connection, xcb_atom_t selection) {
  // The atom was not interned, so no request is sent.
  if (selection == XCB_ATOM_NONE) return false;
  const auto owner = awaitReply<xcb_get_selection_owner_reply_t>(
      connection, xcb_get_selection_owner(connection, selection));
  // A selection with no owner means no compositing manager holds it.
  return owner && owner->owner != XCB_WINDOW_NONE;
}

}  // namespace glimra::xcb
