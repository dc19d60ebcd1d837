#include "linux/x11/x11_window_service.h"

#include <xcb/res.h>

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "linux/x11/x11_properties.h"

namespace glimra {
namespace {

// Where a window sits in the window manager's stacking; only 0 is an
// ordinary application window. Lower layers are drawn below higher ones.
constexpr std::int64_t kDesktopLayer = -1000;    // the desktop background
constexpr std::int64_t kBelowLayer = -1;         // kept below others (_NET_WM_STATE_BELOW)
constexpr std::int64_t kNormalLayer = 0;         // normal windows, dialogs, palettes
constexpr std::int64_t kAboveLayer = 3;          // kept above others (_NET_WM_STATE_ABOVE)
constexpr std::int64_t kSplashLayer = 5;         // shown while an application starts
constexpr std::int64_t kDockLayer = 20;          // panels and docks
constexpr std::int64_t kNotificationLayer = 25;  // notification bubbles
constexpr std::int64_t kPopupLayer = 101;        // menus, tooltips and drag icons

// Titles and identifiers longer than this are cut; icons larger than this
// are ignored (a 1024 x 1024 icon takes 4 MiB).
constexpr std::uint32_t kMaxTextBytes = 1u << 16;
constexpr std::uint32_t kMaxIconBytes = 16u << 20;
constexpr std::uint32_t kPreferredIconSide = 64;

// ---- Reading properties -------------------------------------------------

std::optional<std::uint32_t> firstCardinal(const std::optional<xcb::PropertyValue>& value) {
  const std::optional<std::vector<std::uint32_t>> values = xcb::cardinalsOf(value);
  if (!values || values->empty()) return std::nullopt;
  return values->front();
}

xcb::PropertyRequest requestCardinal(xcb_connection_t* connection, xcb_window_t window,
                                     xcb_atom_t property, xcb_atom_t type) {
  return xcb::requestProperty(connection, window, property, type, 4);
}

std::optional<std::uint32_t> readCardinal(xcb_connection_t* connection, xcb_window_t window,
                                          xcb_atom_t property, xcb_atom_t type) {
  return firstCardinal(
      xcb::receiveProperty(connection, requestCardinal(connection, window, property, type)));
}

// A WINDOW property; none when unset or None.
std::optional<xcb_window_t> windowProperty(xcb_connection_t* connection, xcb_window_t window,
                                           xcb_atom_t property) {
  const std::optional<std::uint32_t> value =
      readCardinal(connection, window, property, XCB_ATOM_WINDOW);
  if (!value || *value == XCB_WINDOW_NONE) return std::nullopt;
  return *value;
}

bool contains(const std::vector<std::uint32_t>& atoms, xcb_atom_t atom) {
  return atom != XCB_ATOM_NONE && std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

std::string latin1ToUTF8(std::string_view text) {
  std::string converted;
  converted.reserve(text.size());
  for (const char byte : text) {
    const auto code = static_cast<unsigned char>(byte);
    if (code < 0x80) {
      converted += byte;
    } else {
      converted += static_cast<char>(0xC0 | (code >> 6));
      converted += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return converted;
}

// A text property as valid UTF-8, cut at the first NUL: UTF8_STRING as it
// is, STRING as ICCCM defines it (Latin-1), and COMPOUND_TEXT when it holds
// no escape sequence, which makes it Latin-1 too. Other encodings are absent.
std::optional<std::string> textOf(const std::optional<xcb::PropertyValue>& value,
                                  const X11Atoms& atoms) {
  if (!value || value->format != 8) return std::nullopt;
  std::string_view bytes(reinterpret_cast<const char*>(value->bytes.data()), value->bytes.size());
  bytes = bytes.substr(0, bytes.find('\0'));
  if (value->type == atoms.utf8String) return makeValidUTF8(bytes);
  if (value->type == XCB_ATOM_STRING) return latin1ToUTF8(bytes);
  if (value->type == atoms.compoundText && bytes.find('\x1b') == std::string_view::npos) {
    return latin1ToUTF8(bytes);
  }
  return std::nullopt;
}

xcb::PropertyRequest requestText(xcb_connection_t* connection, xcb_window_t window,
                                 xcb_atom_t property) {
  return xcb::requestProperty(connection, window, property, XCB_ATOM_ANY, kMaxTextBytes);
}

std::optional<std::int32_t> validProcess(std::optional<std::uint32_t> pid) {
  if (!pid || *pid == 0 || *pid > static_cast<std::uint32_t>(INT32_MAX)) return std::nullopt;
  return static_cast<std::int32_t>(*pid);
}

// The process of each window: the one it names in _NET_WM_PID, else, for
// programs that do not set the property, the local process the server saw
// create it (X-Resource 1.2; none for remote clients or without the
// extension). The server answers the latter by the client part of the id,
// so it counts only for a window that exists. Asked for all windows at once.
std::vector<std::optional<std::int32_t>> processesOf(xcb_connection_t* connection,
                                                     const std::vector<xcb_window_t>& windows,
                                                     const X11Atoms& atoms) {
  std::vector<xcb::PropertyRequest> named;
  for (const xcb_window_t window : windows) {
    named.push_back(requestCardinal(connection, window, atoms.pid, XCB_ATOM_CARDINAL));
  }
  std::vector<std::optional<std::int32_t>> processes;
  std::vector<std::size_t> unnamed;
  for (std::size_t index = 0; index < windows.size(); ++index) {
    processes.push_back(
        validProcess(firstCardinal(xcb::receiveProperty(connection, named[index]))));
    if (!processes.back()) unnamed.push_back(index);
  }
  if (unnamed.empty()) return processes;
  const xcb_query_extension_reply_t* extension = xcb::extensionData(connection, &xcb_res_id);
  if (extension == nullptr || !extension->present) return processes;

  struct ClientQuery {
    xcb_get_window_attributes_cookie_t exists;
    xcb_res_query_client_ids_cookie_t ids;
  };
  std::vector<ClientQuery> queries;
  for (const std::size_t index : unnamed) {
    const xcb_res_client_id_spec_t spec{windows[index], XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    queries.push_back({xcb_get_window_attributes(connection, windows[index]),
                       xcb_res_query_client_ids(connection, 1, &spec)});
  }
  for (std::size_t queried = 0; queried < unnamed.size(); ++queried) {
    const bool exists = xcb::awaitReply<xcb_get_window_attributes_reply_t>(
                            connection, queries[queried].exists) != nullptr;
    const auto reply =
        xcb::awaitReply<xcb_res_query_client_ids_reply_t>(connection, queries[queried].ids);
    if (!exists || !reply) continue;
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem > 0;
         xcb_res_client_id_value_next(&ids)) {
      if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
          xcb_res_client_id_value_value_length(ids.data) >= 1) {
        processes[unnamed[queried]] = validProcess(*xcb_res_client_id_value_value(ids.data));
        break;
      }
    }
  }
  return processes;
}

std::optional<std::int32_t> processOf(xcb_connection_t* connection, xcb_window_t window,
                                      const X11Atoms& atoms) {
  return processesOf(connection, {window}, atoms).front();
}

// WM_CLASS: the instance name, then the class name, each ended by a NUL.
struct WindowClass {
  std::string instance;
  std::string className;
};

WindowClass windowClassOf(const std::optional<xcb::PropertyValue>& value) {
  if (!value || value->format != 8) return {};
  const std::string_view bytes(reinterpret_cast<const char*>(value->bytes.data()),
                               value->bytes.size());
  const std::size_t end = bytes.find('\0');
  if (end == std::string_view::npos) return {latin1ToUTF8(bytes), {}};
  const std::string_view rest = bytes.substr(end + 1);
  return {latin1ToUTF8(bytes.substr(0, end)), latin1ToUTF8(rest.substr(0, rest.find('\0')))};
}

// ---- Desktop entries ----------------------------------------------------
//
// DesktopEntries finds and reads the entries, caching them; a window only
// says which to look for.

// What a window says of its application: _GTK_APPLICATION_ID,
// _KDE_NET_WM_DESKTOP_FILE and WM_CLASS, asked for at once: one round trip,
// not three.
struct WindowNames {
  std::optional<std::string> applicationId;
  std::optional<std::string> desktopFile;
  WindowClass windowClass;
};

WindowNames namesOf(xcb_connection_t* connection, xcb_window_t window, const X11Atoms& atoms) {
  const xcb::PropertyRequest applicationId =
      requestText(connection, window, atoms.gtkApplicationId);
  const xcb::PropertyRequest desktopFile = requestText(connection, window, atoms.kdeDesktopFile);
  const xcb::PropertyRequest windowClass =
      xcb::requestProperty(connection, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 4096);
  return WindowNames{
      .applicationId = textOf(xcb::receiveProperty(connection, applicationId), atoms),
      .desktopFile = textOf(xcb::receiveProperty(connection, desktopFile), atoms),
      .windowClass = windowClassOf(xcb::receiveProperty(connection, windowClass))};
}

// The entry a window names itself: by _GTK_APPLICATION_ID, else
// _KDE_NET_WM_DESKTOP_FILE, else WM_CLASS.
std::optional<DesktopEntries::Entry> entryNamedBy(const WindowNames& names,
                                                  DesktopEntries& entries) {
  if (names.applicationId) {
    if (std::optional<DesktopEntries::Entry> entry = entries.entryWithId(*names.applicationId)) {
      return entry;
    }
  }
  if (names.desktopFile) {
    if (std::optional<DesktopEntries::Entry> entry =
            entries.entryOfKdeDesktopFile(*names.desktopFile)) {
      return entry;
    }
  }
  return entries.entryOfWindowClass(names.windowClass.instance, names.windowClass.className);
}

// ---- The windows of an application ---------------------------------------
//
// A dialog seldom names its application: GTK sets _GTK_APPLICATION_ID only
// on application windows, and a dialog's WM_CLASS is often just the
// program's file name. So, as desktop shells do, a window's application is
// also named by the windows of the same process it belongs to.

// Dialogs stacked on dialogs are followed this far; a chain that loops or
// runs longer ends there.
constexpr int kMostTransientSteps = 8;

// The windows `window` says it belongs to: those it is transient for
// (WM_TRANSIENT_FOR, parent first), then its client leader
// (WM_CLIENT_LEADER, which ICCCM makes the window of the whole
// application). The leader may be the root, `window` itself or one of the others.
std::vector<xcb_window_t> windowsNamedBy(xcb_connection_t* connection, xcb_window_t root,
                                         xcb_window_t window, const X11Atoms& atoms) {
  std::vector<xcb_window_t> named;
  std::optional<xcb_window_t> parent =
      windowProperty(connection, window, XCB_ATOM_WM_TRANSIENT_FOR);
  for (int step = 0; parent && step < kMostTransientSteps; ++step) {
    // A chain ends at the root, or where it comes back to a window seen.
    if (*parent == root || *parent == window ||
        std::find(named.begin(), named.end(), *parent) != named.end()) {
      break;
    }
    named.push_back(*parent);
    parent = windowProperty(connection, *parent, XCB_ATOM_WM_TRANSIENT_FOR);
  }
  if (const std::optional<xcb_window_t> leader =
          windowProperty(connection, window, atoms.clientLeader)) {
    named.push_back(*leader);
  }
  return named;
}

// The entry of the first of `candidates` that is a window of process `pid`
// and has one, skipping the root and the windows in `tried`, to which the
// others are added. Only windows of `pid` count: a window of another
// process (a portal's file chooser over an application) is an application
// of its own.
std::optional<DesktopEntries::Entry> firstEntryOfProcess(
    xcb_connection_t* connection, xcb_window_t root, const std::vector<xcb_window_t>& candidates,
    std::int32_t pid, std::vector<xcb_window_t>& tried, const X11Atoms& atoms,
    DesktopEntries& entries) {
  std::vector<xcb_window_t> fresh;
  for (const xcb_window_t candidate : candidates) {
    if (candidate == root || std::find(tried.begin(), tried.end(), candidate) != tried.end()) {
      continue;
    }
    tried.push_back(candidate);
    fresh.push_back(candidate);
  }
  const std::vector<std::optional<std::int32_t>> owners = processesOf(connection, fresh, atoms);
  for (std::size_t index = 0; index < fresh.size(); ++index) {
    if (owners[index] != pid) continue;
    if (std::optional<DesktopEntries::Entry> entry =
            entryNamedBy(namesOf(connection, fresh[index], atoms), entries)) {
      return entry;
    }
  }
  return std::nullopt;
}

// The entry of `window`, named by `names`; else of the first window of its
// process that it belongs to by its own properties; else of the first other
// window of its process the window manager lists, front to back. The list
// is read only when the window and those it names have none.
std::optional<DesktopEntries::Entry> applicationEntryOf(xcb_connection_t* connection,
                                                        xcb_window_t root, xcb_window_t window,
                                                        const WindowNames& names, std::int32_t pid,
                                                        const X11Atoms& atoms,
                                                        DesktopEntries& entries) {
  if (std::optional<DesktopEntries::Entry> entry = entryNamedBy(names, entries)) return entry;
  std::vector<xcb_window_t> tried{window};
  const std::vector<xcb_window_t> named = windowsNamedBy(connection, root, window, atoms);
  if (std::optional<DesktopEntries::Entry> entry =
          firstEntryOfProcess(connection, root, named, pid, tried, atoms, entries)) {
    return entry;
  }
  const std::optional<std::vector<xcb_window_t>> clients =
      xcb::frontmostClients(connection, root, atoms.clientListStacking);
  if (!clients) return std::nullopt;
  return firstEntryOfProcess(connection, root, *clients, pid, tried, atoms, entries);
}

// The application of process `pid`, named by the desktop entry of
// `window`, its window, or of another window of its own; without an entry,
// by the window's class. It is never terminated: a window lives only as
// long as its client's connection, and `pid` may name a process of another
// machine (a window shown over ssh -X, whose WM_CLIENT_MACHINE names that
// machine) or of another PID namespace (a sandbox), which no local process
// check could see.
RunningApplication describeApplication(xcb_connection_t* connection, xcb_window_t root,
                                       xcb_window_t window, std::int32_t pid, const X11Atoms& atoms,
                                       DesktopEntries& entries) {
  RunningApplication application;
  application.processIdentifier = pid;
  application.handle = window;
  WindowNames names = namesOf(connection, window, atoms);
  if (std::optional<DesktopEntries::Entry> entry =
          applicationEntryOf(connection, root, window, names, pid, atoms, entries)) {
    application.bundleIdentifier = std::move(entry->id);
    application.localizedName = std::move(entry->name);
  } else if (!names.windowClass.className.empty()) {
    application.localizedName = std::move(names.windowClass.className);
  }
  return application;
}

// ---- The window list ----------------------------------------------------

// The first window type the list names that is known decides; a window
// without one is a normal window. Of normal windows, those the user asked
// to keep above or below the others are on a layer of their own.
std::int64_t layerOf(const std::vector<std::uint32_t>& types,
                     const std::vector<std::uint32_t>& states, const X11Atoms& atoms) {
  for (const xcb_atom_t type : types) {
    if (type == XCB_ATOM_NONE) continue;
    if (type == atoms.typeDesktop) return kDesktopLayer;
    if (type == atoms.typeDock) return kDockLayer;
    if (type == atoms.typeNotification) return kNotificationLayer;
    if (type == atoms.typeSplash) return kSplashLayer;
    if (type == atoms.typeDropdownMenu || type == atoms.typePopupMenu ||
        type == atoms.typeTooltip || type == atoms.typeCombo || type == atoms.typeDnd) {
      return kPopupLayer;
    }
    if (type == atoms.typeNormal || type == atoms.typeDialog || type == atoms.typeUtility ||
        type == atoms.typeToolbar || type == atoms.typeMenu) {
      break;
    }
  }
  if (contains(states, atoms.stateAbove)) return kAboveLayer;
  if (contains(states, atoms.stateBelow)) return kBelowLayer;
  return kNormalLayer;
}

std::optional<double> opacityFraction(std::optional<std::uint32_t> opacity) {
  if (!opacity) return std::nullopt;
  return static_cast<double>(*opacity) / 0xffffffffu;
}

// What a client says of itself, as the window list reports it.
struct ClientFacts {
  std::int64_t layer = kNormalLayer;
  bool hidden = false;  // _NET_WM_STATE_HIDDEN: minimized, or on another desktop
  std::optional<std::string> name;
  std::optional<std::uint32_t> opacity;
};

std::vector<ClientFacts> clientFacts(xcb_connection_t* connection,
                                     const std::vector<xcb_window_t>& clients,
                                     const X11Atoms& atoms) {
  struct Requests {
    xcb::PropertyRequest types, states, netName, legacyName, opacity;
  };
  std::vector<Requests> requests;
  for (const xcb_window_t client : clients) {
    requests.push_back(
        {xcb::requestProperty(connection, client, atoms.windowType, XCB_ATOM_ATOM, 4096),
         xcb::requestProperty(connection, client, atoms.state, XCB_ATOM_ATOM, 4096),
         requestText(connection, client, atoms.name),
         requestText(connection, client, XCB_ATOM_WM_NAME),
         requestCardinal(connection, client, atoms.opacity, XCB_ATOM_CARDINAL)});
  }
  std::vector<ClientFacts> facts;
  for (const Requests& request : requests) {
    const std::vector<std::uint32_t> types =
        xcb::cardinalsOf(xcb::receiveProperty(connection, request.types))
            .value_or(std::vector<std::uint32_t>{});
    const std::vector<std::uint32_t> states =
        xcb::cardinalsOf(xcb::receiveProperty(connection, request.states))
            .value_or(std::vector<std::uint32_t>{});
    std::optional<std::string> netName =
        textOf(xcb::receiveProperty(connection, request.netName), atoms);
    std::optional<std::string> legacyName =
        textOf(xcb::receiveProperty(connection, request.legacyName), atoms);
    facts.push_back({layerOf(types, states, atoms), contains(states, atoms.stateHidden),
                     // _NET_WM_NAME, else the ICCCM WM_NAME; an empty name stays empty.
                     netName ? std::move(netName) : std::move(legacyName),
                     firstCardinal(xcb::receiveProperty(connection, request.opacity))});
  }
  return facts;
}

// The client windows as the window list reports them, front to back as
// given; a window that is gone drops out. Each step asks for all windows at
// once, so the list costs a few round trips, not a few per window. Frames
// are asked last, so a window destroyed while it is read drops out.
std::vector<WindowRecord> describeClients(xcb_connection_t* connection, xcb_window_t root,
                                          const std::vector<xcb_window_t>& clients,
                                          const X11Atoms& atoms) {
  const std::vector<std::optional<std::int32_t>> owners = processesOf(connection, clients, atoms);
  const std::vector<ClientFacts> facts = clientFacts(connection, clients, atoms);
  const std::vector<xcb_window_t> frames = xcb::topLevelAncestors(connection, clients);

  std::vector<std::size_t> framed;
  std::vector<xcb_window_t> framesOfFramed;
  for (std::size_t index = 0; index < clients.size(); ++index) {
    if (frames[index] == XCB_WINDOW_NONE) continue;
    framed.push_back(index);
    framesOfFramed.push_back(frames[index]);
  }
  // Compositors read the opacity from the frame, where window managers copy
  // it from the client; either may be the one that holds it.
  std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb::PropertyRequest>> frameRequests;
  for (const std::size_t index : framed) {
    const bool askFrameOpacity = !facts[index].opacity && frames[index] != clients[index];
    frameRequests.emplace_back(xcb_get_window_attributes(connection, frames[index]),
                               askFrameOpacity ? requestCardinal(connection, frames[index],
                                                                 atoms.opacity, XCB_ATOM_CARDINAL)
                                               : xcb::PropertyRequest{});
  }
  std::vector<std::optional<std::uint8_t>> mapStates;
  std::vector<std::optional<std::uint32_t>> frameOpacities;
  for (const auto& [attributesCookie, opacityRequest] : frameRequests) {
    const auto attributes =
        xcb::awaitReply<xcb_get_window_attributes_reply_t>(connection, attributesCookie);
    mapStates.push_back(attributes ? std::optional(attributes->map_state) : std::nullopt);
    frameOpacities.push_back(firstCardinal(xcb::receiveProperty(connection, opacityRequest)));
  }
  const std::vector<std::optional<Rect>> bounds =
      xcb::rootBoundsOf(connection, root, framesOfFramed);

  std::vector<WindowRecord> records;
  for (std::size_t position = 0; position < framed.size(); ++position) {
    if (!mapStates[position] || !bounds[position]) continue;
    const std::size_t index = framed[position];
    WindowRecord& window = records.emplace_back();
    window.number = clients[index];
    window.ownerPID = owners[index];
    window.layer = facts[index].layer;
    window.name = facts[index].name;
    window.alpha =
        opacityFraction(facts[index].opacity ? facts[index].opacity : frameOpacities[position]);
    window.isOnscreen = *mapStates[position] == XCB_MAP_STATE_VIEWABLE && !facts[index].hidden;
    window.bounds = bounds[position];
  }
  return records;
}

// ---- Icons --------------------------------------------------------------

struct IconEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t offset = 0;  // of the first pixel
};

// The images a _NET_WM_ICON holds, in order. Reading stops at the first
// one that claims more pixels than follow it, since nothing after that can
// be trusted; images without pixels are skipped.
std::vector<IconEntry> iconEntries(const std::vector<std::uint32_t>& data) {
  std::vector<IconEntry> entries;
  std::size_t index = 0;
  while (data.size() - index >= 2) {
    const std::uint32_t width = data[index];
    const std::uint32_t height = data[index + 1];
    index += 2;
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels > data.size() - index) break;
    if (pixels > 0) entries.push_back({width, height, index});
    index += static_cast<std::size_t>(pixels);
  }
  return entries;
}

// The smallest image of at least 64 x 64, else the largest.
std::optional<IconEntry> bestIcon(const std::vector<IconEntry>& entries) {
  const auto area = [](const IconEntry& entry) {
    return std::uint64_t{entry.width} * entry.height;
  };
  std::optional<IconEntry> smallestLargeEnough;
  std::optional<IconEntry> largest;
  for (const IconEntry& entry : entries) {
    if (entry.width >= kPreferredIconSide && entry.height >= kPreferredIconSide &&
        (!smallestLargeEnough || area(entry) < area(*smallestLargeEnough))) {
      smallestLargeEnough = entry;
    }
    if (!largest || area(entry) > area(*largest)) largest = entry;
  }
  return smallestLargeEnough ? smallestLargeEnough : largest;
}

std::uint32_t premultiplied(std::uint32_t argb) {
  const std::uint32_t alpha = argb >> 24;
  const auto scale = [alpha](std::uint32_t channel) { return (channel * alpha + 127) / 255; };
  return (alpha << 24) | (scale((argb >> 16) & 0xff) << 16) | (scale((argb >> 8) & 0xff) << 8) |
         scale(argb & 0xff);
}

Image iconImage(const std::vector<std::uint32_t>& data, const IconEntry& entry) {
  // iconEntries bounds width * height by the data's length, so both fit an int.
  Image image = Image::blank(static_cast<int>(entry.width), static_cast<int>(entry.height),
                             Image::Alpha::premultiplied);
  std::transform(data.begin() + static_cast<std::ptrdiff_t>(entry.offset),
                 data.begin() + static_cast<std::ptrdiff_t>(entry.offset + image.pixels.size()),
                 image.pixels.begin(), premultiplied);
  return image;
}

// What was read, unless the connection failed meanwhile: then what was
// missing was missing for that reason, not because the desktop lacks it.
template <typename T>
PlatformResult<T> unlessFailed(xcb_connection_t* connection, T answer) {
  if (xcb_connection_has_error(connection) != 0) {
    return PlatformError{xcb::describeFailure(connection)};
  }
  return answer;
}


}  // namespace

X11WindowService::X11WindowService() : X11WindowService(std::make_shared<X11Display>()) {}
X11WindowService::X11WindowService(std::shared_ptr<X11Display> display)
    : X11WindowService(std::move(display), glibDataDirectories()) {}
X11WindowService::X11WindowService(std::shared_ptr<X11Display> display,
                                   std::vector<std::filesystem::path> dataDirectories)
    : display_(std::move(display)), desktopEntries_(std::move(dataDirectories)) {}
X11WindowService::~X11WindowService() = default;

PlatformResult<std::optional<RunningApplication>> X11WindowService::frontmostApplication() {
  std::string failure;
  const std::shared_ptr<const X11Connection> open = display_->connection(&failure);
  if (!open) return PlatformError{failure};
  xcb_connection_t* display = open->get();
  std::optional<RunningApplication> application;
  if (const std::optional<xcb_window_t> active =
          windowProperty(display, open->root, open->atoms.activeWindow)) {
    if (const std::optional<std::int32_t> pid = processOf(display, *active, open->atoms)) {
      application =
          describeApplication(display, open->root, *active, *pid, open->atoms, desktopEntries_);
    }
  }
  return unlessFailed(display, std::move(application));
}

std::optional<std::int32_t> X11WindowService::activeWindowProcess() {
  const std::shared_ptr<const X11Connection> open = display_->connection();
  if (!open) return std::nullopt;
  const std::optional<xcb_window_t> active =
      windowProperty(open->get(), open->root, open->atoms.activeWindow);
  if (!active) return std::nullopt;
  return processOf(open->get(), *active, open->atoms);
}

std::optional<RunningApplication> X11WindowService::runningApplication(
    std::int32_t processIdentifier) {
  const std::shared_ptr<const X11Connection> open = display_->connection();
  if (!open || processIdentifier <= 0) return std::nullopt;
  xcb_connection_t* display = open->get();
  const std::optional<std::vector<xcb_window_t>> clients =
      xcb::frontmostClients(display, open->root, open->atoms.clientListStacking);
  if (!clients) return std::nullopt;
  const std::vector<std::optional<std::int32_t>> owners =
      processesOf(display, *clients, open->atoms);
  for (std::size_t index = 0; index < clients->size(); ++index) {
    if (owners[index] == processIdentifier) {
      return describeApplication(display, open->root, (*clients)[index], processIdentifier,
                                 open->atoms, desktopEntries_);
    }
  }
  return std::nullopt;
}

PlatformResult<std::optional<std::vector<WindowRecord>>> X11WindowService::onScreenWindows() {
  std::string failure;
  const std::shared_ptr<const X11Connection> open = display_->connection(&failure);
  if (!open) return PlatformError{failure};
  xcb_connection_t* display = open->get();
  std::optional<std::vector<WindowRecord>> frontToBack;
  if (const std::optional<std::vector<xcb_window_t>> clients =
          xcb::frontmostClients(display, open->root, open->atoms.clientListStacking)) {
    frontToBack = describeClients(display, open->root, *clients, open->atoms);
  }
  return unlessFailed(display, std::move(frontToBack));
}

std::optional<Image> X11WindowService::applicationIcon(const RunningApplication& application) {
  const std::shared_ptr<const X11Connection> open = display_->connection();
  if (!open || application.handle == XCB_WINDOW_NONE ||
      application.handle > std::numeric_limits<xcb_window_t>::max()) {
    return std::nullopt;
  }
  const std::optional<std::vector<std::uint32_t>> data =
      xcb::readCardinals(open->get(), static_cast<xcb_window_t>(application.handle),
                         open->atoms.icon, XCB_ATOM_CARDINAL, kMaxIconBytes);
  if (!data) return std::nullopt;
  const std::optional<IconEntry> best = bestIcon(iconEntries(*data));
  if (!best) return std::nullopt;
  return iconImage(*data, *best);
}

}  // namespace glimra
