/*
 * Tests an X11 window service against private X servers, driving it only through a test client
 * that creates windows, sets their properties and asks the window manager to raise or minimize
 * them. The main fixture shares one server with a window manager across the suite. Each of its
 * tests builds a fresh client, fresh private desktop-entry directories and a fresh service, in
 * that member order, after DISPLAY points at the server. TestClient waits with eventually until
 * the window manager reflects each change, so the service reads a settled state. The bare-server
 * fixture starts its own server without a window manager and writes the root's stacking and
 * active-window properties itself. Stand-alone tests cover a server that vanishes and missing or
 * malformed DISPLAY values.
 */
#include "linux/x11/x11_window_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/window_selection.h"
#include "linux/x11/xcb_handles.h"
#include "protocol/failure_catalog.h"
#include "support/eventually.h"
#include "support/private_x_server.h"
#include "support/private_xdg_data.h"
#include "support/scoped_display.h"
#include "support/standard_error_capture.h"
#include "support/subprocess.h"

namespace glimra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;
using testing::PrivateXdgData;
using testing::PrivateXServer;
using testing::ScopedDisplay;
using testing::StandardErrorCapture;

// The answers of a service whose display works; a failure fails the test.
std::optional<RunningApplication> frontmostOf(WindowService& service) {
  // gtest evaluates the streamed message only when the check fails, so error() is read only for a
  // failed result. A failure is recorded without stopping the test, and nullopt is returned so the
  // caller's ASSERT on has_value ends it.
  PlatformResult<std::optional<RunningApplication>> result = service.frontmostApplication();
  EXPECT_TRUE(result.ok()) << result.error().description;
  return result.ok() ? result.value() : std::nullopt;
}

// The list is optional even on success, so nullopt here means either a failed call (already
// reported) or a service that answered with no list.
std::optional<std::vector<WindowRecord>> windowsOf(WindowService& service) {
  PlatformResult<std::optional<std::vector<WindowRecord>>> result = service.onScreenWindows();
  EXPECT_TRUE(result.ok()) << result.error().description;
  return result.ok() ? result.value() : std::nullopt;
}

// What the test sets on a window before mapping it; empty fields are left unset.
struct WindowSetup {
  // Defaults to this test process, so a window set up with {} names it; pass std::nullopt to leave
  // _NET_WM_PID off the window.
  std::optional<std::uint32_t> pid = static_cast<std::uint32_t>(::getpid());
  std::optional<std::string> netName{};
  std::optional<std::string> latin1Name{};   // WM_NAME as STRING
  // Both strings keep their NUL terminators, so callers build it with an explicit length, e.g.
  // std::string("tool\0Tool\0", 10); a literal alone would stop at the first NUL.
  std::optional<std::string> windowClass{};  // "instance\0Class\0"
  std::optional<std::string> gtkApplicationId{};
  std::optional<std::string> kdeDesktopFile{};
  std::optional<std::string> clientMachine{};
  std::optional<xcb_window_t> transientFor{};  // WM_TRANSIENT_FOR
  std::optional<xcb_window_t> clientLeader{};  // WM_CLIENT_LEADER
  // Atom names, interned and written as ATOM lists; an empty vector leaves the property unset.
  std::vector<std::string> types{};
  std::vector<std::string> states{};
  std::optional<std::uint32_t> opacity{};
  // Raw _NET_WM_ICON data as built by iconImage: width, height, then width * height ARGB values,
  // repeated per image.
  std::optional<std::vector<std::uint32_t>> icon{};
};

// The test's own client of the private server: it creates, maps, raises and
// destroys windows, and reads what the window manager made of them.
class TestClient {
 public:
  // xcb_connect returns a connection object even when it fails, so the failure is detected through
  // xcb_connection_has_error and turned into an exception that aborts the fixture.
  explicit TestClient(const std::string& display) {
    connection_.reset(xcb_connect(display.c_str(), &screenNumber_));
    if (xcb_connection_has_error(connection_.get()) != 0) {
      throw std::runtime_error("cannot connect to " + display);
    }
    // screenNumber_ was filled in by xcb_connect from the screen part of the display name.
    root_ = xcb::screenOfDisplay(connection_.get(), screenNumber_)->root;
  }

  xcb_connection_t* get() const { return connection_.get(); }
  xcb_window_t root() const { return root_; }

  // only_if_exists is 0, so an unknown name is created rather than returning none; the reply is
  // used unchecked.
  xcb_atom_t atom(const std::string& name) {
    const xcb::Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        get(), xcb_intern_atom(get(), 0, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    return reply->atom;
  }

  // The window is created at 50, 60 on the root with no border and a white background, but not
  // mapped. Setting every property before mapping means the window manager sees them when it first
  // manages the window; the bare-server test relies on the 50, 60, 300, 200 geometry.
  xcb_window_t create(const WindowSetup& setup, std::uint16_t width = 300,
                      std::uint16_t height = 200) {
    const xcb_window_t window = xcb_generate_id(get());
    const xcb_screen_t* screen = xcb::screenOfDisplay(get(), screenNumber_);
    const std::uint32_t background = screen->white_pixel;
    xcb_create_window(get(), XCB_COPY_FROM_PARENT, window, root_, 50, 60, width, height, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      &background);
    // setCardinals makes a round trip after each write; setText does not, and the flush at the end
    // sends whatever is still queued.
    if (setup.pid) setCardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL, {*setup.pid});
    if (setup.netName) setText(window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), *setup.netName);
    if (setup.latin1Name) setText(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *setup.latin1Name);
    if (setup.windowClass) {
      setText(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, *setup.windowClass);
    }
    if (setup.gtkApplicationId) {
      setText(window, atom("_GTK_APPLICATION_ID"), atom("UTF8_STRING"), *setup.gtkApplicationId);
    }
    if (setup.kdeDesktopFile) {
      setText(window, atom("_KDE_NET_WM_DESKTOP_FILE"), atom("UTF8_STRING"), *setup.kdeDesktopFile);
    }
    if (setup.clientMachine) {
      setText(window, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, *setup.clientMachine);
    }
    if (setup.transientFor) {
      setCardinals(window, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW, {*setup.transientFor});
    }
    if (setup.clientLeader) {
      setCardinals(window, "WM_CLIENT_LEADER", XCB_ATOM_WINDOW, {*setup.clientLeader});
    }
    if (!setup.types.empty()) setAtoms(window, "_NET_WM_WINDOW_TYPE", setup.types);
    if (!setup.states.empty()) setAtoms(window, "_NET_WM_STATE", setup.states);
    if (setup.opacity) {
      setCardinals(window, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL, {*setup.opacity});
    }
    if (setup.icon) setCardinals(window, "_NET_WM_ICON", XCB_ATOM_CARDINAL, *setup.icon);
    // The service reads these properties over its own connection, so they are pushed to the server
    // before the window is returned.
    xcb_flush(get());
    return window;
  }

  // Maps the window and waits until the window manager lists it and shows
  // its frame.
  void show(xcb_window_t window) {
    xcb_map_window(get(), window);
    xcb_flush(get());
    // The service describes a window by its frame, so waiting for the frame to be viewable, not
    // only for the listing, keeps later checks from seeing an unframed window.
    if (!eventually([&] { return contains(stacking(), window) && isViewable(frameOf(window)); })) {
      throw std::runtime_error("the window manager did not show a mapped window");
    }
  }

  bool isViewable(xcb_window_t window) {
    const xcb::Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(get(), xcb_get_window_attributes(get(), window), nullptr));
    // A failed request, such as for a window that is gone, gives an empty reply and so false
    // instead of an exception.
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  xcb_window_t showNew(const WindowSetup& setup) {
    const xcb_window_t window = create(setup);
    show(window);
    return window;
  }

  // Asks the window manager, as a pager would, to focus and raise the window,
  // and waits until it did.
  void activate(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("_NET_ACTIVE_WINDOW");
    message.data.data32[0] = 2;  // from a pager
    message.data.data32[1] = XCB_CURRENT_TIME;
    sendToRoot(message);
    // _NET_CLIENT_LIST_STACKING runs bottom to top, so the window is raised once it is last there
    // and the root's active window names it alone.
    if (!eventually([&] {
          const std::vector<std::uint32_t> active = cardinals(root_, "_NET_ACTIVE_WINDOW");
          const std::vector<std::uint32_t> order = stacking();
          return active == std::vector<std::uint32_t>{window} && !order.empty() &&
                 order.back() == window;
        })) {
      throw std::runtime_error("the window manager did not activate a window");
    }
  }

  // Uses the ICCCM request to iconify and waits until the window manager adds
  // _NET_WM_STATE_HIDDEN; cardinals reads that ATOM list since it accepts any 32-bit property.
  void minimize(xcb_window_t window) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = atom("WM_CHANGE_STATE");
    message.data.data32[0] = kIconicState;
    sendToRoot(message);
    const xcb_atom_t hidden = atom("_NET_WM_STATE_HIDDEN");
    if (!eventually([&] { return contains(cardinals(window, "_NET_WM_STATE"), hidden); })) {
      throw std::runtime_error("the window manager did not minimize a window");
    }
  }

  void destroy(xcb_window_t window) {
    xcb_destroy_window(get(), window);
    // The round trip makes sure the server has destroyed the window before anything else, such as
    // a service query, runs.
    sync();
  }

  // The window manager's frame: the child of the root that holds the window.
  xcb_window_t frameOf(xcb_window_t window) {
    // Climbs parents until one is the root: for client, frame, root it returns the frame; an
    // unreparented window is returned itself, and a vanished one gives XCB_WINDOW_NONE.
    while (true) {
      const xcb::Reply<xcb_query_tree_reply_t> tree(
          xcb_query_tree_reply(get(), xcb_query_tree(get(), window), nullptr));
      if (!tree) return XCB_WINDOW_NONE;
      if (tree->parent == root_) return window;
      window = tree->parent;
    }
  }

  // A child of the root is placed in root coordinates already.
  Rect rectangleOfTopLevel(xcb_window_t topLevel) {
    // Reported width and height exclude the border, so it is added on both sides: a 300 x 200
    // window with a 1-pixel border spans 302 x 202. The reply is not checked.
    const xcb::Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(get(), xcb_get_geometry(get(), topLevel), nullptr));
    const double border = geometry->border_width;
    return {static_cast<double>(geometry->x), static_cast<double>(geometry->y),
            geometry->width + 2 * border, geometry->height + 2 * border};
  }

  std::vector<std::uint32_t> stacking() { return cardinals(root_, "_NET_CLIENT_LIST_STACKING"); }

  // Reads at most 1 << 16 values of any type (the length is counted in 4-byte units); a missing
  // property or one not of format 32 gives an empty list.
  std::vector<std::uint32_t> cardinals(xcb_window_t window, const std::string& property) {
    const xcb::Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        get(), xcb_get_property(get(), 0, window, atom(property), XCB_ATOM_ANY, 0, 1 << 16),
        nullptr));
    if (!reply || reply->format != 32) return {};
    const auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
    // The value length is in bytes, so dividing by 4 gives the count of 32-bit values.
    return {values, values + xcb_get_property_value_length(reply.get()) / 4};
  }

  void setCardinals(xcb_window_t window, const std::string& property, xcb_atom_t type,
                    const std::vector<std::uint32_t>& values) {
    // The property is replaced, not appended to, and the count is the number of 32-bit elements.
    // The round trip after it lets a test write a root property and query the service at once.
    xcb_change_property(get(), XCB_PROP_MODE_REPLACE, window, atom(property), type, 32,
                        static_cast<std::uint32_t>(values.size()), values.data());
    sync();
  }

  void setText(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
    // Format 8 with the string's byte count, so embedded NULs (as in WM_CLASS) are written as they
    // are.
    xcb_change_property(get(), XCB_PROP_MODE_REPLACE, window, property, type, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
  }

  void sync() {
    // GetInputFocus is a cheap request with a reply; once that reply arrives, every earlier
    // request on this connection has been processed. The reply itself is discarded.
    const xcb::Reply<xcb_get_input_focus_reply_t> reply(
        xcb_get_input_focus_reply(get(), xcb_get_input_focus(get()), nullptr));
  }

 private:
  // ICCCM's IconicState, sent as the first datum of WM_CHANGE_STATE.
  static constexpr std::uint32_t kIconicState = 3;

  static bool contains(const std::vector<std::uint32_t>& values, std::uint32_t value) {
    return std::find(values.begin(), values.end(), value) != values.end();
  }

  void setAtoms(xcb_window_t window, const std::string& property,
                const std::vector<std::string>& names) {
    std::vector<std::uint32_t> atoms;
    for (const std::string& name : names) atoms.push_back(atom(name));
    setCardinals(window, property, XCB_ATOM_ATOM, atoms);
  }

  void sendToRoot(const xcb_client_message_event_t& message) {
    // Client messages to the window manager go to the root with the substructure redirect and
    // notify masks, as EWMH asks; propagation is off.
    xcb_send_event(get(), 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(get());
  }

  // Owns the connection; the windows created on it go away with it when the client is destroyed at
  // the end of each test.
  xcb::Connection connection_;
  int screenNumber_ = 0;
  xcb_window_t root_ = XCB_WINDOW_NONE;
};

// The desktop entries the service is given, in private data directories.
void writeDesktopEntries(const PrivateXdgData& data) {
  // The Gtk, Kde and Later entries carry only a name; example-editor is found through its
  // StartupWMClass, SystemApp lives in the system data directory, and the Removed entry is hidden.
  data.writeDesktopEntry("org.example.GtkApp", "Name=Gtk App\n");
  data.writeDesktopEntry("org.example.KdeApp", "Name=Kde App\n");
  data.writeDesktopEntry("example-editor", "Name=Example Editor\nStartupWMClass=ExampleEditor\n");
  data.writeDesktopEntry("org.example.SystemApp", "Name=System App\n",
                         PrivateXdgData::DataDirectory::kSystem);
  data.writeDesktopEntry("org.example.Removed", "Name=Removed\nHidden=true\n");
}

class X11WindowServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One server, with its window manager, serves every test of the suite; the released pointer is
    // deleted in TearDownTestSuite.
    server_ = PrivateXServer::start({.withWindowManager = true}).release();
  }
  static void TearDownTestSuite() { delete server_; }

  // Members are built in declaration order: display_ sets DISPLAY before client_ connects, and
  // desktop_ exists before service_ takes its data directories.
  X11WindowServiceTest()
      : display_(server_->display().c_str()),
        client_(server_->display()),
        service_(std::make_shared<X11Display>(), desktop_.dataDirectories()) {}

  // The records of `windows` in the list, in its order.
  std::vector<WindowRecord> recordsOf(const std::vector<xcb_window_t>& windows) {
    // Keeps the service's own front-to-back order while dropping windows of other tests, so order
    // checks compare positions among `windows` alone; no list at all throws.
    const std::optional<std::vector<WindowRecord>> all = windowsOf(service_);
    if (!all) throw std::runtime_error("no window list");
    std::vector<WindowRecord> records;
    for (const WindowRecord& record : *all) {
      // Records without a number cannot be matched and are skipped.
      if (record.number &&
          std::find(windows.begin(), windows.end(), *record.number) != windows.end()) {
        records.push_back(record);
      }
    }
    return records;
  }

  std::optional<WindowRecord> recordOf(xcb_window_t window) {
    std::vector<WindowRecord> records = recordsOf({window});
    // No record means the window is absent from the list, returned as nullopt for the caller to
    // assert on.
    if (records.empty()) return std::nullopt;
    return records.front();
  }

  static PrivateXServer* server_;
  ScopedDisplay display_;
  TestClient client_;
  PrivateXdgData desktop_;
  X11WindowService service_;
};

PrivateXServer* X11WindowServiceTest::server_ = nullptr;

// Windows name their process themselves, so these ids need not be running;
// each test that needs processes of its own takes a range.
constexpr std::uint32_t kFirstFakeProcess = 0x7fff0000;

TEST_F(X11WindowServiceTest, FrontmostApplicationIsTheProcessOfTheActiveWindow) {
  const xcb_window_t ours = client_.showNew({});
  client_.activate(ours);
  std::optional<RunningApplication> application = frontmostOf(service_);
  ASSERT_TRUE(application.has_value());
  EXPECT_EQ(application->processIdentifier, ::getpid());
  EXPECT_EQ(application->handle, ours);
  EXPECT_FALSE(application->isTerminated);

  // The child's output goes to /dev/null so it does not mix with the test's output.
  const testing::UniqueFd nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  testing::ChildProcess child = testing::ChildProcess::spawn(
      "true", {.standardOutput = nothing.get(), .standardError = nothing.get()});
  // After wait() the child is reaped, so this pid names no running process here, yet the service
  // still must not call the application terminated.
  const pid_t endedPid = child.pid();
  child.wait();
  // A window lives as long as its client's connection: one that names a
  // process that is not here belongs to another machine (or namespace).
  const xcb_window_t remote = client_.showNew({.pid = static_cast<std::uint32_t>(endedPid)});
  client_.activate(remote);
  application = frontmostOf(service_);
  ASSERT_TRUE(application.has_value());
  EXPECT_EQ(application->processIdentifier, endedPid);
  EXPECT_FALSE(application->isTerminated);

  // Without _NET_WM_PID, the server names the process that made the window.
  const xcb_window_t anonymous = client_.showNew({.pid = std::nullopt});
  client_.activate(anonymous);
  application = frontmostOf(service_);
  ASSERT_TRUE(application.has_value());
  EXPECT_EQ(application->processIdentifier, ::getpid());
  EXPECT_EQ(application->handle, anonymous);
}

TEST_F(X11WindowServiceTest, ListsWindowsFrontToBackAsTheyAreRaised) {
  const xcb_window_t first = client_.showNew({});
  const xcb_window_t second = client_.showNew({});
  const xcb_window_t third = client_.showNew({});
  // Activating third, second, then first leaves first on top, so front to back the list reads
  // first, second, third.
  client_.activate(third);
  client_.activate(second);
  client_.activate(first);
  std::vector<std::uint32_t> numbers;
  for (const WindowRecord& record : recordsOf({first, second, third})) {
    numbers.push_back(record.number.value());
  }
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{first, second, third}));

  // Raising third puts it ahead of the other two, which keep their relative order: third, first,
  // second.
  client_.activate(third);
  numbers.clear();
  for (const WindowRecord& record : recordsOf({first, second, third})) {
    numbers.push_back(record.number.value());
  }
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{third, first, second}));
}

TEST_F(X11WindowServiceTest, DescribesAManagedWindowByItsFrame) {
  // 0x80000000 is half of the 32-bit range; the test expects it read as 0.5 within 1e-6.
  const xcb_window_t window = client_.showNew({.netName = "Report", .opacity = 0x80000000u});
  const std::optional<WindowRecord> record = recordOf(window);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->ownerPID, ::getpid());
  EXPECT_EQ(record->layer, 0);
  EXPECT_EQ(record->isOnscreen, true);
  EXPECT_FALSE(record->sharingState.has_value());
  ASSERT_TRUE(record->alpha.has_value());
  EXPECT_NEAR(*record->alpha, 0.5, 1e-6);

  const xcb_window_t frame = client_.frameOf(window);
  ASSERT_NE(frame, window) << "openbox reparents every managed window";
  ASSERT_TRUE(record->bounds.has_value());
  const Rect frameRectangle = client_.rectangleOfTopLevel(frame);
  // The bounds are the frame's rectangle, decorations included, not the 300 x 200 client's.
  EXPECT_EQ(*record->bounds, frameRectangle);
  // The frame's decorations surround the 300 x 200 client.
  EXPECT_GT(record->bounds->height, 200);

  const xcb_window_t opaque = client_.showNew({});
  EXPECT_FALSE(recordOf(opaque)->alpha.has_value());
  // Compositors read the opacity from the frame; a window manager may set it there alone.
  client_.setCardinals(client_.frameOf(opaque), "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL,
                       {0x40000000u});
  ASSERT_TRUE(recordOf(opaque)->alpha.has_value());
  // recordOf runs a fresh service query each time.
  EXPECT_NEAR(*recordOf(opaque)->alpha, 0.25, 1e-6);
}

TEST_F(X11WindowServiceTest, AMinimizedWindowIsNotOnScreen) {
  const xcb_window_t window = client_.showNew({});
  client_.minimize(window);
  const std::optional<WindowRecord> record = recordOf(window);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->isOnscreen, false);
}

TEST_F(X11WindowServiceTest, PutsOnlyNormalWindowsOnLayerZero) {
  struct Case {
    std::vector<std::string> types;
    std::vector<std::string> states;
    bool normal;
  };
  // Untyped, normal, dialog and utility windows count as normal; docks, desktops, notifications
  // and windows kept above or below do not, and a KDE override type with a dock fallback is still
  // not normal.
  const std::vector<Case> cases = {
      {{}, {}, true},
      {{"_NET_WM_WINDOW_TYPE_NORMAL"}, {}, true},
      {{"_NET_WM_WINDOW_TYPE_DIALOG"}, {}, true},
      {{"_NET_WM_WINDOW_TYPE_UTILITY"}, {}, true},
      {{"_NET_WM_WINDOW_TYPE_DOCK"}, {}, false},
      {{"_NET_WM_WINDOW_TYPE_DESKTOP"}, {}, false},
      {{"_NET_WM_WINDOW_TYPE_NOTIFICATION"}, {}, false},
      {{"_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_NET_WM_WINDOW_TYPE_DOCK"}, {}, false},
      {{}, {"_NET_WM_STATE_ABOVE"}, false},
      {{}, {"_NET_WM_STATE_BELOW"}, false},
  };
  for (const Case& test : cases) {
    // The trace names the case by its last type and first state, since the struct has no label.
    const std::string name = test.types.empty() ? "untyped" : test.types.back();
    SCOPED_TRACE(name + (test.states.empty() ? "" : " " + test.states.front()));
    const xcb_window_t window = client_.showNew({.types = test.types, .states = test.states});
    const std::optional<WindowRecord> record = recordOf(window);
    ASSERT_TRUE(record.has_value());
    ASSERT_TRUE(record->layer.has_value());
    EXPECT_EQ(*record->layer == 0, test.normal) << "layer " << *record->layer;
    // Destroying each window keeps the cases from piling windows onto the shared server.
    client_.destroy(window);
  }
}

TEST_F(X11WindowServiceTest, TakesTheTitleFromTheNetNameElseTheLegacyName) {
  struct Case {
    const char* label;
    WindowSetup setup;
    std::optional<std::string> title;
  };
  // _NET_WM_NAME wins over WM_NAME; the Latin-1 byte 0xe9 must come back as UTF-8; an invalid byte
  // becomes U+FFFD; an empty net name stays empty rather than falling back; no name gives nullopt.
  const std::vector<Case> cases = {
      {"both", {.netName = "Résumé ✓", .latin1Name = "Resume"}, "Résumé ✓"},
      {"legacy Latin-1", {.latin1Name = "Caf\xe9"}, "Café"},
      {"invalid UTF-8", {.netName = "a\xffz"}, "a\uFFFDz"},
      {"empty", {.netName = ""}, ""},
      {"none", {}, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const std::optional<WindowRecord> record = recordOf(client_.showNew(test.setup));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->name, test.title);
  }
}

// Which entry each property names is DesktopEntries' own matter (see its
// tests); here, which properties the service reads, in which order, and
// what it names without an entry.
TEST_F(X11WindowServiceTest, NamesTheApplicationByItsDesktopEntry) {
  // The entries go into this test's private directories, which service_ was given at construction.
  writeDesktopEntries(desktop_);
  struct Case {
    const char* label;
    WindowSetup setup;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> name;
  };
  const std::string kdeEntryPath = desktop_.desktopEntryPath("org.example.KdeApp").string();
  // Expected order: the GTK application id, then the KDE desktop file (as an id or a path), then a
  // matching StartupWMClass; unknown ids fall through to the class. A hidden entry gives no
  // identifier, and without any entry the name is the second WM_CLASS string.
  const std::vector<Case> cases = {
      {"GTK application id",
       {.windowClass = std::string("gtkapp\0Gtkapp\0", 14),
        .gtkApplicationId = "org.example.GtkApp"},
       "org.example.GtkApp",
       "Gtk App"},
      {"GTK application id before the KDE desktop file",
       {.gtkApplicationId = "org.example.GtkApp", .kdeDesktopFile = "org.example.KdeApp"},
       "org.example.GtkApp",
       "Gtk App"},
      {"KDE desktop file",
       {.kdeDesktopFile = "org.example.KdeApp"},
       "org.example.KdeApp",
       "Kde App"},
      {"KDE desktop file as a path", {.kdeDesktopFile = kdeEntryPath}, "org.example.KdeApp",
       "Kde App"},
      {"StartupWMClass",
       {.windowClass = std::string("editor\0ExampleEditor\0", 21)},
       "example-editor",
       "Example Editor"},
      {"unknown application id, known class",
       {.windowClass = std::string("editor\0ExampleEditor\0", 21),
        .gtkApplicationId = "org.example.Missing"},
       "example-editor",
       "Example Editor"},
      {"entry of a system data directory",
       {.gtkApplicationId = "org.example.SystemApp"},
       "org.example.SystemApp",
       "System App"},
      {"hidden entry",
       {.windowClass = std::string("removed\0Removed\0", 16),
        .gtkApplicationId = "org.example.Removed"},
       std::nullopt,
       "Removed"},
      {"no entry", {.windowClass = std::string("tool\0Tool\0", 10)}, std::nullopt, "Tool"},
      {"no class", {}, std::nullopt, std::nullopt},
  };
  // A process of its own for each window, so that none is named by the
  // windows of an earlier case.
  std::uint32_t pid = kFirstFakeProcess;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    WindowSetup setup = test.setup;
    // The setup copy gets a fresh pid per case, overriding the default of this process.
    setup.pid = pid++;
    const xcb_window_t window = client_.showNew(setup);
    client_.activate(window);
    const std::optional<RunningApplication> application = frontmostOf(service_);
    ASSERT_TRUE(application.has_value());
    EXPECT_EQ(application->bundleIdentifier, test.bundleIdentifier);
    EXPECT_EQ(application->localizedName, test.name);
  }

  // The same service sees an entry written after its first answers.
  desktop_.writeDesktopEntry("org.example.Later", "Name=Later App\n");
  client_.activate(client_.showNew({.gtkApplicationId = "org.example.Later"}));
  const std::optional<RunningApplication> later = frontmostOf(service_);
  ASSERT_TRUE(later.has_value());
  EXPECT_EQ(later->bundleIdentifier, "org.example.Later");
  EXPECT_EQ(later->localizedName, "Later App");
}

// A dialog names no application of its own; its application is the
// process's, as the windows of that process it belongs to name it.
TEST_F(X11WindowServiceTest, NamesADialogByTheOtherWindowsOfItsProcess) {
  writeDesktopEntries(desktop_);
  const std::string unknownClass("dialog\0Dialog.py\0", 18);
  // A range of its own past the one the earlier test uses, so these windows share no process with
  // the windows of that test.
  std::uint32_t pid = kFirstFakeProcess + 0x100;
  struct Case {
    const char* label;
    // Makes the other windows of process `own` (and of `other`) and
    // returns the dialog's setup; the dialog is of process `own`.
    std::function<WindowSetup(std::uint32_t own, std::uint32_t other)> arrange;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> name;
  };
  // The dialog's class matches no entry, so each case shows where its name comes from instead: its
  // transient parent, a chain of them, its client leader (mapped or not), any other window of its
  // process, or its own class first. A parent of another process does not count, and falls back to
  // the class's "Dialog.py". Transient for the root means its group, found through the leader.
  const std::vector<Case> cases = {
      {"transient for its main window",
       [&](std::uint32_t own, std::uint32_t) {
         const xcb_window_t main =
             client_.showNew({.pid = own, .gtkApplicationId = "org.example.GtkApp"});
         return WindowSetup{.windowClass = unknownClass, .transientFor = main};
       },
       "org.example.GtkApp", "Gtk App"},
      {"transient for a dialog of its main window",
       [&](std::uint32_t own, std::uint32_t) {
         const xcb_window_t main =
             client_.showNew({.pid = own, .kdeDesktopFile = "org.example.KdeApp"});
         const xcb_window_t first =
             client_.showNew({.pid = own, .windowClass = unknownClass, .transientFor = main});
         return WindowSetup{.windowClass = unknownClass, .transientFor = first};
       },
       "org.example.KdeApp", "Kde App"},
      {"in the group of an unmapped client leader",
       [&](std::uint32_t own, std::uint32_t) {
         const xcb_window_t leader =
             client_.create({.pid = own, .gtkApplicationId = "org.example.SystemApp"});
         return WindowSetup{.windowClass = unknownClass, .clientLeader = leader};
       },
       "org.example.SystemApp", "System App"},
      {"another window of its process",
       [&](std::uint32_t own, std::uint32_t) {
         client_.showNew({.pid = own, .gtkApplicationId = "org.example.SystemApp"});
         return WindowSetup{.windowClass = unknownClass};
       },
       "org.example.SystemApp", "System App"},
      {"its own class first",
       [&](std::uint32_t own, std::uint32_t) {
         const xcb_window_t main =
             client_.showNew({.pid = own, .gtkApplicationId = "org.example.GtkApp"});
         return WindowSetup{.windowClass = std::string("editor\0ExampleEditor\0", 21),
                            .transientFor = main};
       },
       "example-editor", "Example Editor"},
      {"transient for a window of another process",
       [&](std::uint32_t, std::uint32_t other) {
         const xcb_window_t foreign =
             client_.showNew({.pid = other, .gtkApplicationId = "org.example.GtkApp"});
         return WindowSetup{.windowClass = unknownClass, .transientFor = foreign};
       },
       std::nullopt, "Dialog.py"},
      {"transient for the root: the group",
       [&](std::uint32_t own, std::uint32_t) {
         const xcb_window_t leader =
             client_.create({.pid = own, .gtkApplicationId = "org.example.GtkApp"});
         return WindowSetup{.windowClass = unknownClass,
                            .transientFor = client_.root(),
                            .clientLeader = leader};
       },
       "org.example.GtkApp", "Gtk App"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    // Two fresh pids per case: `own` for the dialog and its relatives, `other` for a foreign
    // window.
    const std::uint32_t own = pid++;
    const std::uint32_t other = pid++;
    WindowSetup dialog = test.arrange(own, other);
    // Set after arrange so every dialog belongs to `own`, whatever the returned setup says.
    dialog.pid = own;
    const xcb_window_t window = client_.showNew(dialog);
    client_.activate(window);
    const std::optional<RunningApplication> application = frontmostOf(service_);
    ASSERT_TRUE(application.has_value());
    EXPECT_EQ(application->processIdentifier, static_cast<std::int32_t>(own));
    EXPECT_EQ(application->handle, window);
    EXPECT_EQ(application->bundleIdentifier, test.bundleIdentifier);
    EXPECT_EQ(application->localizedName, test.name);
  }
}

// Windows transient for each other end the walk; the dialog is still named.
TEST_F(X11WindowServiceTest, ATransientLoopEnds) {
  constexpr std::uint32_t kOwner = kFirstFakeProcess + 0x200;
  const std::string unknownClass("loop\0Loop\0", 10);
  // Both windows are created unmapped so the cycle exists before the window manager sees either.
  const xcb_window_t first = client_.create({.pid = kOwner, .windowClass = unknownClass});
  const xcb_window_t second =
      client_.create({.pid = kOwner, .windowClass = unknownClass, .transientFor = first});
  // first now names second and second names first, closing the loop; the expected name comes from
  // the class alone.
  client_.setCardinals(first, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW, {second});
  client_.show(first);
  client_.show(second);
  client_.activate(second);
  const std::optional<RunningApplication> application = frontmostOf(service_);
  ASSERT_TRUE(application.has_value());
  EXPECT_EQ(application->bundleIdentifier, std::nullopt);
  EXPECT_EQ(application->localizedName, "Loop");
}

TEST_F(X11WindowServiceTest, NamesTheApplicationOfAProcessByItsFrontmostListedWindow) {
  writeDesktopEntries(desktop_);
  // Windows name their process themselves, so these ids need not be running.
  constexpr std::uint32_t kOwner = 0x7ffffff1;
  // Never mapped, so no list holds it and the service must not report it.
  constexpr std::uint32_t kUnlisted = 0x7ffffff2;
  const xcb_window_t back =
      client_.showNew({.pid = kOwner, .gtkApplicationId = "org.example.KdeApp"});
  const xcb_window_t front =
      client_.showNew({.pid = kOwner, .gtkApplicationId = "org.example.GtkApp"});
  client_.activate(front);
  // Only created, not shown, so it stays off the window manager's lists.
  client_.create({.pid = kUnlisted, .gtkApplicationId = "org.example.SystemApp"});

  const std::optional<RunningApplication> owner = service_.runningApplication(kOwner);
  ASSERT_TRUE(owner.has_value());
  EXPECT_EQ(owner->processIdentifier, static_cast<std::int32_t>(kOwner));
  // Two listed windows share kOwner; the handle is the one nearer the front, and so is the name.
  EXPECT_EQ(owner->handle, front);
  EXPECT_EQ(owner->bundleIdentifier, "org.example.GtkApp");
  EXPECT_EQ(owner->localizedName, "Gtk App");
  EXPECT_FALSE(owner->isTerminated) << "its window is there, so its client runs somewhere";

  client_.activate(back);
  // Raising the other window changes which window stands for the process.
  EXPECT_EQ(service_.runningApplication(kOwner).value().handle, back);
  EXPECT_EQ(service_.activeWindowProcess(), static_cast<std::int32_t>(kOwner));
  EXPECT_FALSE(service_.runningApplication(kUnlisted).has_value()) << "its window is not mapped";
  // No window names pid 0, so there is no application for it.
  EXPECT_FALSE(service_.runningApplication(0).has_value());

  // A default setup names this process, which then becomes the active window's process.
  client_.activate(client_.showNew({}));
  EXPECT_EQ(service_.activeWindowProcess(), ::getpid());
  EXPECT_EQ(service_.runningApplication(::getpid()).value().processIdentifier, ::getpid());
}

// A program on another machine (ssh -X) names its own host and a process
// of that host, which does not exist here.
TEST_F(X11WindowServiceTest, AWindowOfAnotherMachineIsNamedAndSelected) {
  writeDesktopEntries(desktop_);
  constexpr std::uint32_t kRemotePid = 0x7ffffff3;  // beyond any pid_max
  struct Case {
    const char* label;
    WindowSetup setup;
    std::optional<std::string> bundleIdentifier;
    std::string name;
  };
  // _NET_WM_PID names a pid beyond any pid_max and WM_CLIENT_MACHINE names another host; both
  // cases still expect a live, named application, once from a desktop entry and once from the
  // class.
  const std::vector<Case> cases = {
      {"desktop entry",
       {.pid = kRemotePid,
        .netName = "Notes",
        .kdeDesktopFile = "org.example.KdeApp",
        .clientMachine = "elsewhere.example"},
       "org.example.KdeApp",
       "Kde App"},
      {"class only",
       {.pid = kRemotePid,
        .netName = "Notes",
        .windowClass = std::string("tool\0Tool\0", 10),
        .clientMachine = "elsewhere.example"},
       std::nullopt,
       "Tool"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    const xcb_window_t window = client_.showNew(test.setup);
    client_.activate(window);
    const std::optional<RunningApplication> application = frontmostOf(service_);
    ASSERT_TRUE(application.has_value());
    EXPECT_EQ(application->processIdentifier, static_cast<std::int32_t>(kRemotePid));
    EXPECT_FALSE(application->isTerminated);
    EXPECT_EQ(application->bundleIdentifier, test.bundleIdentifier);
    EXPECT_EQ(application->localizedName, test.name);

    // Selection must pick the remote window itself, not skip it as an application with no local
    // process.
    const Result<SelectedWindow> selected = selectFrontmostWindow(service_, "org.example.Host");
    ASSERT_TRUE(selected.ok()) << selected.failure().message;
    EXPECT_EQ(selected.value().windowID, window);
    EXPECT_EQ(selected.value().sourceAppName, test.name);
    // Each case's window is destroyed so the next case activates its own.
    client_.destroy(window);
  }
}

// A _NET_WM_ICON of `width` x `height` pixels of `argb`, after `before`.
std::vector<std::uint32_t> iconImage(std::uint32_t width, std::uint32_t height, std::uint32_t argb,
                                     std::vector<std::uint32_t> before = {}) {
  // Appends to `before`, so nesting puts the inner images first: iconImage(2, 2, c) is {2, 2, c,
  // c, c, c}.
  before.push_back(width);
  before.push_back(height);
  // std::size_t{width} widens before multiplying so large sizes do not wrap in 32 bits.
  before.insert(before.end(), std::size_t{width} * height, argb);
  return before;
}

std::vector<std::uint32_t> followedBy(std::vector<std::uint32_t> values,
                                      const std::vector<std::uint32_t>& more) {
  values.insert(values.end(), more.begin(), more.end());
  return values;
}

TEST_F(X11WindowServiceTest, TheIconIsTheFrontmostApplicationsOwn) {
  // One opaque 64 x 64 image; at full alpha, premultiplying leaves 0xff2040ff unchanged.
  const xcb_window_t window = client_.showNew({.icon = iconImage(64, 64, 0xff2040ff)});
  client_.activate(window);
  const std::optional<RunningApplication> application = frontmostOf(service_);
  ASSERT_TRUE(application.has_value());
  const std::optional<Image> icon = service_.applicationIcon(*application);
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(std::pair(icon->width, icon->height), std::pair(64, 64));
  EXPECT_EQ(icon->at(10, 20), 0xff2040ffu);
}

// Without a window manager, which would give a window without an icon one
// of its own, and which the test plays itself where the service needs one.
class X11WindowServiceBareServerTest : public ::testing::Test {
 protected:
  X11WindowServiceBareServerTest()
      : server_(PrivateXServer::start()),
        display_(server_->display().c_str()),
        client_(server_->display()) {}

  std::optional<Image> iconOf(xcb_window_t window) {
    // Only the handle is set, since the icon is read from that window.
    RunningApplication application;
    application.handle = window;
    return service_.applicationIcon(application);
  }

  std::unique_ptr<PrivateXServer> server_;
  ScopedDisplay display_;
  TestClient client_;
  X11WindowService service_;
};

TEST_F(X11WindowServiceBareServerTest, ChoosesTheIconSizeAndPremultipliesIt) {
  struct Case {
    const char* label;
    std::optional<std::vector<std::uint32_t>> icon;
    std::optional<std::pair<int, int>> size;
  };
  // Among 16, 128 and 64 squares the 64 wins as the smallest with both sides at least 64;
  // otherwise the largest is taken (48 x 32 over 16 x 16); 64 x 40 is too low, so 96 x 96 wins.
  // Zero-sized images (0 x 0, then 0 x 7) are skipped. Sizes running past the data end the list,
  // and data that never holds a whole image gives no icon.
  const std::vector<Case> cases = {
      {"smallest of at least 64",
       iconImage(64, 64, 0x80ff4020,
                 iconImage(128, 128, 0xff000000, iconImage(16, 16, 0xff000000))),
       std::pair{64, 64}},
      {"else the largest", iconImage(16, 16, 0xff000000, iconImage(48, 32, 0x80ff4020)),
       std::pair{48, 32}},
      {"64 wide is not enough when 40 high",
       iconImage(96, 96, 0x80ff4020, iconImage(64, 40, 0xff000000)), std::pair{96, 96}},
      {"empty images skipped", iconImage(2, 3, 0x80ff4020, {0, 0, 0, 7}), std::pair{2, 3}},
      {"overrunning sizes end the list",
       followedBy(iconImage(4, 4, 0x80ff4020), {0xffffffffu, 0xffffffffu, 1}), std::pair{4, 4}},
      {"huge size only", std::vector<std::uint32_t>{100000, 100000, 1, 2, 3}, std::nullopt},
      {"one number", std::vector<std::uint32_t>{64}, std::nullopt},
      {"no icon", std::nullopt, std::nullopt},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.label);
    // The window is left unmapped; the icon is read from its property regardless.
    const std::optional<Image> icon = iconOf(client_.create({.icon = test.icon}));
    ASSERT_EQ(icon.has_value(), test.size.has_value());
    if (!icon) continue;
    // In every case with an icon the chosen image is the one of colour 0x80ff4020, so the pixel
    // check below holds for all.
    EXPECT_EQ(std::pair(icon->width, icon->height), *test.size);
    EXPECT_EQ(icon->alpha, Image::Alpha::premultiplied);
    ASSERT_EQ(icon->pixels.size(), std::size_t(icon->width) * icon->height);
    // 0x80ff4020 with its colour scaled by 128/255.
    EXPECT_EQ(icon->at(icon->width - 1, icon->height - 1), 0x80802010u);
  }
}

TEST_F(X11WindowServiceBareServerTest, WindowsThatAreGoneDropOutQuietly) {
  // No window manager has written _NET_CLIENT_LIST_STACKING, so the call succeeds with no list.
  EXPECT_FALSE(windowsOf(service_).has_value()) << "no window manager, no window list";

  const xcb_window_t kept = client_.create({.netName = "Kept"});
  xcb_map_window(client_.get(), kept);
  const xcb_window_t gone = client_.create({.netName = "Gone", .icon = iconImage(2, 2, ~0u)});
  client_.destroy(gone);
  // The test plays the window manager and lists the destroyed window behind the kept one.
  client_.setCardinals(client_.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {gone, kept});
  client_.setCardinals(client_.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {gone});

  // Gone windows must drop out without the service writing anything to standard error.
  StandardErrorCapture standardError;
  const std::optional<std::vector<WindowRecord>> windows = windowsOf(service_);
  const std::optional<RunningApplication> application = frontmostOf(service_);
  const std::optional<Image> icon = iconOf(gone);
  EXPECT_EQ(standardError.text(), "");

  ASSERT_TRUE(windows.has_value());
  ASSERT_EQ(windows->size(), 1u);
  EXPECT_EQ(windows->front().number, kept);
  EXPECT_EQ(windows->front().name, "Kept");
  EXPECT_EQ(windows->front().isOnscreen, true);
  // An unmanaged window is its own frame.
  EXPECT_EQ(windows->front().bounds, (Rect{50, 60, 300, 200}));
  EXPECT_FALSE(application.has_value());
  EXPECT_FALSE(icon.has_value());

  // Once the active window names a live window, the frontmost application is found again.
  client_.setCardinals(client_.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {kept});
  EXPECT_EQ(frontmostOf(service_).value().handle, kept);
}

// Any client may write the stacking list; of a long one, only the frontmost
// entries (the end of the list) are read.
TEST_F(X11WindowServiceBareServerTest, OnlyTheFrontmostClientsOfALongListAreRead) {
  const xcb_window_t back = client_.create({.netName = "Back"});
  const xcb_window_t front = client_.create({.netName = "Front"});
  xcb_map_window(client_.get(), back);
  xcb_map_window(client_.get(), front);
  std::vector<std::uint32_t> bottomToTop = {back};
  // 100000 ids of no window separate back from front; the service must stop before reaching back.
  bottomToTop.insert(bottomToTop.end(), 100000, 0x3fffff0);  // no such window
  bottomToTop.push_back(front);
  // All 100002 values are written in one request.
  client_.setCardinals(client_.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, bottomToTop);

  const std::optional<std::vector<WindowRecord>> windows = windowsOf(service_);
  ASSERT_TRUE(windows.has_value());
  ASSERT_EQ(windows->size(), 1u);
  EXPECT_EQ(windows->front().number, front);
}

// What a slow wait may take beyond its deadline; a hang shows as far more.
constexpr auto kSlack = 1500ms;

TEST_F(X11WindowServiceBareServerTest, AFrozenServerFailsEachCallInTimeAndTheNextWorksAgain) {
  const xcb_window_t window = client_.create({.netName = "Doc"});
  xcb_map_window(client_.get(), window);
  client_.setCardinals(client_.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {window});
  client_.setCardinals(client_.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {window});
  ASSERT_TRUE(frontmostOf(service_).has_value());

  // The server stops answering; the call must give up within the reply timeout plus slack instead
  // of hanging.
  server_->freeze();
  Clock::time_point start = Clock::now();
  const PlatformResult<std::optional<RunningApplication>> frontmost =
      service_.frontmostApplication();
  EXPECT_LT(Clock::now() - start, xcb::kReplyTimeout + kSlack);
  ASSERT_FALSE(frontmost.ok());
  // The description quotes the reply timeout.
  EXPECT_EQ(frontmost.error().description, "The X display did not answer within 1 s.");

  // The abandoned connection is dropped; a new one cannot be opened either.
  start = Clock::now();
  const PlatformResult<std::optional<std::vector<WindowRecord>>> windows =
      service_.onScreenWindows();
  // The retry opens a new connection, bounded by the connect timeout, whose value the next message
  // quotes.
  EXPECT_LT(Clock::now() - start, xcb::kConnectTimeout + kSlack);
  ASSERT_FALSE(windows.ok());
  EXPECT_EQ(windows.error().description,
            "The X display \"" + server_->display() + "\" did not answer within 2 s.");

  server_->resume();
  // Retried until the service reconnects to the resumed server and lists the one window again.
  EXPECT_TRUE(eventually([&] {
    const PlatformResult<std::optional<std::vector<WindowRecord>>> again =
        service_.onScreenWindows();
    return again.ok() && again.value() && again.value()->size() == 1;
  }));
  EXPECT_EQ(frontmostOf(service_).value().handle, window);
}

// The server ends between the chord and the selection, as when the session
// is closing: the capture cannot be set up, and the message says why.
// On a display number of its own: a freed low number is soon taken by the
// server of a test running beside this one.
TEST(X11WindowServiceLostServerTest, AServerGoneBeforeTheSelectionFailsTheCaptureSetup) {
  std::unique_ptr<PrivateXServer> server =
      PrivateXServer::start({.displayNumber = testing::spareDisplayNumber()});
  const std::string display = server->display();
  const ScopedDisplay scopedDisplay(display.c_str());
  // Held in an optional so the client can be dropped before the server.
  std::optional<TestClient> client(std::in_place, display);
  X11WindowService service;
  const xcb_window_t window = client->create({.netName = "Doc"});
  xcb_map_window(client->get(), window);
  client->setCardinals(client->root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW, {window});
  client->setCardinals(client->root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {window});
  ASSERT_TRUE(selectFrontmostWindow(service, "org.example.Host").ok());

  // The service finds its connection broken before it asks, and no server
  // to open a new one on.
  client.reset();
  server.reset();
  Result<SelectedWindow> selected = selectFrontmostWindow(service, "org.example.Host");
  ASSERT_FALSE(selected.ok());
  // The capture-setup failure carries the connect message of the display that is gone.
  EXPECT_EQ(selected.failure(), failures::captureSetupFailed(
                                    "Could not connect to the X display \"" + display + "\"."));
}

TEST(X11WindowServiceWithoutDisplayTest, FailsWithTheReason) {
  struct Case {
    const char* display;
    const char* description;
  };
  // An unset or empty DISPLAY gives the same reason; ":4095" parses but has no server; "nonsense"
  // does not parse.
  const Case cases[] = {
      {nullptr, "DISPLAY is not set."},
      {"", "DISPLAY is not set."},
      {":4095", "Could not connect to the X display \":4095\"."},
      {"nonsense", "The X display name \"nonsense\" is not valid."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.display ? test.display : "unset");
    const ScopedDisplay display(test.display);
    // A new service per case, so none reuses a connection or error from an earlier one.
    X11WindowService service;
    const PlatformResult<std::optional<RunningApplication>> frontmost =
        service.frontmostApplication();
    ASSERT_FALSE(frontmost.ok());
    EXPECT_EQ(frontmost.error().description, test.description);
    const PlatformResult<std::optional<std::vector<WindowRecord>>> windows =
        service.onScreenWindows();
    ASSERT_FALSE(windows.ok());
    EXPECT_EQ(windows.error().description, test.description);
    // The calls without a PlatformResult report a missing display only as empty answers.
    EXPECT_FALSE(service.activeWindowProcess().has_value());
    EXPECT_FALSE(service.runningApplication(::getpid()).has_value());
    RunningApplication application;
    // Any handle does; without a display there is no icon to read.
    application.handle = 1;
    EXPECT_FALSE(service.applicationIcon(application).has_value());
  }
}

}  // namespace
}  // namespace glimra
