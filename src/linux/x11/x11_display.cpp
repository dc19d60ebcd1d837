/*
 * Opens and keeps the process's X11 connection. openConnection connects and finds the screen. It
 * interns every atom in one round trip, learns the extensions, and queries Composite, shared
 * memory, RandR monitors, Shape and XInput. It keeps the connection only if the connection reports
 * itself usable. X11Display::connection hands out the shared connection under its mutex and opens
 * a new one when there is none or the old one broke, remembering the latest failure text. Holders
 * of the shared pointer keep a replaced connection alive until the last of them lets go.
 */
#include "linux/x11/x11_display.h"

#include <xcb/composite.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
#include <xcb/xinput.h>

#include <string_view>
#include <utility>
#include <vector>

#include "linux/x11/x11_properties.h"

namespace glimra {
namespace {

// Builds the atom table, including the per-screen compositing-manager selection name, for example
// _NET_WM_CM_S0 for screen 0.
X11Atoms internAtoms(xcb_connection_t* connection, int screenNumber) {
  const std::string compositingManager = "_NET_WM_CM_S" + std::to_string(screenNumber);
  const std::pair<xcb_atom_t X11Atoms::*, std::string_view> names[] = {
      {&X11Atoms::utf8String, "UTF8_STRING"},
      {&X11Atoms::compoundText, "COMPOUND_TEXT"},
      {&X11Atoms::activeWindow, "_NET_ACTIVE_WINDOW"},
      {&X11Atoms::clientListStacking, "_NET_CLIENT_LIST_STACKING"},
      {&X11Atoms::pid, "_NET_WM_PID"},
      {&X11Atoms::name, "_NET_WM_NAME"},
      {&X11Atoms::icon, "_NET_WM_ICON"},
      {&X11Atoms::opacity, "_NET_WM_WINDOW_OPACITY"},
      {&X11Atoms::gtkApplicationId, "_GTK_APPLICATION_ID"},
      {&X11Atoms::kdeDesktopFile, "_KDE_NET_WM_DESKTOP_FILE"},
      {&X11Atoms::clientLeader, "WM_CLIENT_LEADER"},
      {&X11Atoms::windowType, "_NET_WM_WINDOW_TYPE"},
      {&X11Atoms::typeNormal, "_NET_WM_WINDOW_TYPE_NORMAL"},
      {&X11Atoms::typeDialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
      {&X11Atoms::typeUtility, "_NET_WM_WINDOW_TYPE_UTILITY"},
      {&X11Atoms::typeToolbar, "_NET_WM_WINDOW_TYPE_TOOLBAR"},
      {&X11Atoms::typeMenu, "_NET_WM_WINDOW_TYPE_MENU"},
      {&X11Atoms::typeSplash, "_NET_WM_WINDOW_TYPE_SPLASH"},
      {&X11Atoms::typeDock, "_NET_WM_WINDOW_TYPE_DOCK"},
      {&X11Atoms::typeDesktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
      {&X11Atoms::typeNotification, "_NET_WM_WINDOW_TYPE_NOTIFICATION"},
      {&X11Atoms::typeDropdownMenu, "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"},
      {&X11Atoms::typePopupMenu, "_NET_WM_WINDOW_TYPE_POPUP_MENU"},
      {&X11Atoms::typeTooltip, "_NET_WM_WINDOW_TYPE_TOOLTIP"},
      {&X11Atoms::typeCombo, "_NET_WM_WINDOW_TYPE_COMBO"},
      {&X11Atoms::typeDnd, "_NET_WM_WINDOW_TYPE_DND"},
      {&X11Atoms::state, "_NET_WM_STATE"},
      {&X11Atoms::stateAbove, "_NET_WM_STATE_ABOVE"},
      {&X11Atoms::stateBelow, "_NET_WM_STATE_BELOW"},
      {&X11Atoms::stateHidden, "_NET_WM_STATE_HIDDEN"},
      {&X11Atoms::stateSkipTaskbar, "_NET_WM_STATE_SKIP_TASKBAR"},
      {&X11Atoms::stateSkipPager, "_NET_WM_STATE_SKIP_PAGER"},
      {&X11Atoms::comptonShadow, "_COMPTON_SHADOW"},
      {&X11Atoms::compositingManager, compositingManager},
  };
  // All requests first, then all replies: one round trip instead of one per name.
  std::vector<xcb_intern_atom_cookie_t> cookies;
  for (const auto& [member, name] : names) {
    // only_if_exists is 0, so the server creates any atom not yet interned.
    cookies.push_back(
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()));
  }
  X11Atoms atoms{};
  for (std::size_t index = 0; index < cookies.size(); ++index) {
    const auto reply = xcb::awaitReply<xcb_intern_atom_reply_t>(connection, cookies[index]);
    // Cookies are in table order, so the index pairs each reply with its member; a request without
    // a reply leaves XCB_ATOM_NONE.
    atoms.*names[index].first = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
  return atoms;
}

bool extensionPresent(xcb_connection_t* connection, xcb_extension_t* extension) {
  // An extension counts as present only when its query data exist and say so.
  const xcb_query_extension_reply_t* data = xcb::extensionData(connection, extension);
  return data != nullptr && data->present;
}

template <typename Reply>
bool atLeast(const Reply& version, std::uint32_t major, std::uint32_t minor) {
  // A null reply fails. For example, against a minimum of 1.2, version 1.3 passes by its minor
  // number and 2.0 passes by its major number, while 0.4 fails against 1.1.
  return version && (version->major_version > major ||
                     (version->major_version == major && version->minor_version >= minor));
}

// Asking for a version also tells the server which one this client speaks.
bool offersComposite(xcb_connection_t* connection) {
  // Offers 0.4 as this client's version and requires the server's answer to be at least 0.2.
  return extensionPresent(connection, &xcb_composite_id) &&
         atLeast(xcb::awaitReply<xcb_composite_query_version_reply_t>(
                     connection, xcb_composite_query_version(connection, 0, 4)),
                 0, 2);
}

bool offersSharedMemory(xcb_connection_t* connection) {
  return extensionPresent(connection, &xcb_shm_id) &&
         atLeast(xcb::awaitReply<xcb_shm_query_version_reply_t>(connection,
                                                                xcb_shm_query_version(connection)),
                 1, 2);
}

bool offersInputShapes(xcb_connection_t* connection) {
  // Input shapes need Shape 1.1 or later.
  return extensionPresent(connection, &xcb_shape_id) &&
         atLeast(xcb::awaitReply<xcb_shape_query_version_reply_t>(
                     connection, xcb_shape_query_version(connection)),
                 1, 1);
}

// Returns null on any failure, leaving the half-built connection to be released along with `open`.
std::shared_ptr<const X11Connection> openConnection(std::string& failure) {
  auto open = std::make_shared<X11Connection>();
  open->connection = xcb::connectToDisplay(&open->screenNumber, &failure);
  if (!open->connection) return nullptr;
  xcb_connection_t* connection = open->get();
  open->screen = xcb::screenOfDisplay(connection, open->screenNumber);
  if (open->screen == nullptr) {
    failure = "The X display has no screen " + std::to_string(open->screenNumber) + ".";
    return nullptr;
  }
  // screenHeight is the height that screen-space y is flipped against.
  open->root = open->screen->root;
  open->screenWidth = open->screen->width_in_pixels;
  open->screenHeight = open->screen->height_in_pixels;
  open->atoms = internAtoms(connection, open->screenNumber);
  // Asked for together, before any of the presence checks below.
  xcb::learnExtensions(connection, {&xcb_composite_id, &xcb_shm_id, &xcb_randr_id, &xcb_shape_id,
                                    &xcb_input_id, &xcb_res_id});
  open->composite = offersComposite(connection);
  open->sharedMemory = offersSharedMemory(connection);
  open->randrMonitors = xcb::offersRandRMonitors(connection);
  open->inputShapes = offersInputShapes(connection);
  open->xinputOpcode = xcb::xinput22Opcode(connection);
  // The connection itself judges whether what was learned suffices and, if it does not, gives the
  // reason.
  if (!open->usable()) {
    failure = open->failure();
    return nullptr;
  }
  return open;
}

}  // namespace

bool X11Connection::compositingManagerRuns() const {
  // Checked anew at each call through this screen's selection atom, since a compositing manager
  // can start or stop at any time.
  return xcb::compositingManagerRuns(get(), atoms.compositingManager);
}

// Calls are serialized by mutex_, so only one caller at a time can reopen a lost connection.
std::shared_ptr<const X11Connection> X11Display::connection(std::string* failure) {
  const std::lock_guard lock(mutex_);
  // xcb notices a lost server only when it reads, which this does.
  if (!open_ || xcb::connectionBroken(open_->get())) open_ = openConnection(failure_);
  // The reason from the last failed attempt is reported only when there is still no connection;
  // otherwise `failure` is left untouched.
  if (!open_ && failure != nullptr) *failure = failure_;
  return open_;
}

}  // namespace glimra
