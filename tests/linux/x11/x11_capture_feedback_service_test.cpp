/*
 * Tests X11CaptureFeedbackService against a private 1280 x 800 X server: screens built from RandR
 * monitors with y flipped to count from the bottom, flash panels and their window properties,
 * stacking, the no-display case, and reduce motion read from GSettings. The fixture starts the
 * server, points DISPLAY at it and opens its own connection before any test builds a service, so
 * the service reaches the same server. Each test makes QuietStandardError before the service, so
 * output to standard error during the service's construction and use fails the test.
 * G_SETTINGS_ENABLE_BACKEND must be defined before gio/gsettingsbackend.h, which refuses to
 * compile without it.
 */
#define G_SETTINGS_ENABLE_BACKEND
#include "linux/x11/x11_capture_feedback_service.h"

#include <fcntl.h>
#include <gio/gsettingsbackend.h>
#include <gtest/gtest.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "linux/x11/x11_properties.h"
#include "linux/x11/xcb_handles.h"
#include "support/eventually.h"
#include "support/private_x_server.h"
#include "support/scoped_display.h"
#include "support/subprocess.h"
#include "support/test_window.h"

namespace glimra {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
using testing::eventually;
using testing::PrivateXServer;
using testing::ScopedDisplay;
using testing::UniqueFd;

// Flipped frames are derived from these: a monitor at y 0 and 500 tall has screen y 800 - 0 - 500
// = 300.
constexpr int kRootWidth = 1280;
constexpr int kRootHeight = 800;

// Fails the test when anything reaches standard error while it lives.
class QuietStandardError {
 public:
  // Captures standard error from construction until destruction; only one capture can be active at
  // a time.
  QuietStandardError() { ::testing::internal::CaptureStderr(); }
  ~QuietStandardError() { EXPECT_EQ(::testing::internal::GetCapturedStderr(), ""); }
};

// A private server 1280 x 800 and a connection of the test's own to look at
// it; DISPLAY names the server while the fixture lives.
class X11CaptureFeedbackServiceTest : public ::testing::Test {
 protected:
  // Members initialize in declaration order: DISPLAY is set before the connection opens, and
  // screenNumber_ gets its default 0 before connectToDisplay writes the real number, so reordering
  // them would connect elsewhere or lose that number.
  X11CaptureFeedbackServiceTest()
      : server_(PrivateXServer::start({.width = kRootWidth, .height = kRootHeight})),
        display_(server_->display().c_str()),
        connection_(xcb::connectToDisplay(&screenNumber_)) {
    if (!connection_) throw std::runtime_error("cannot connect to " + server_->display());
    root_ = xcb::screenOfDisplay(connection_.get(), screenNumber_)->root;
  }

  void startCompositingManager() { compositor_.emplace(server_->display()); }

  // The query tree lists only the root's direct children, which are the top-level windows.
  std::set<xcb_window_t> topLevelWindows() {
    const xcb::Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_.get(), xcb_query_tree(connection_.get(), root_), nullptr));
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    return {children, children + xcb_query_tree_children_length(tree.get())};
  }

  // The top-level window above all others.
  xcb_window_t topMostWindow() {
    const xcb::Reply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(connection_.get(), xcb_query_tree(connection_.get(), root_), nullptr));
    // X returns children in stacking order from bottom to top, so the last entry is the topmost.
    const int count = xcb_query_tree_children_length(tree.get());
    if (count == 0) return XCB_WINDOW_NONE;
    return xcb_query_tree_children(tree.get())[count - 1];
  }

  // The one top-level window that is not in `before`, or none.
  xcb_window_t newTopLevelWindow(const std::set<xcb_window_t>& before) {
    xcb_window_t found = XCB_WINDOW_NONE;
    for (const xcb_window_t window : topLevelWindows()) {
      if (before.count(window) != 0) continue;
      // A second new window makes the result none, so tests asserting a result also catch extra
      // windows.
      if (found != XCB_WINDOW_NONE) return XCB_WINDOW_NONE;
      found = window;
    }
    return found;
  }

  // The reply is null when the window no longer exists; the error is wrapped only so it is
  // released.
  xcb::Reply<xcb_get_window_attributes_reply_t> attributes(xcb_window_t window) {
    xcb_generic_error_t* error = nullptr;
    xcb::Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        connection_.get(), xcb_get_window_attributes(connection_.get(), window), &error));
    const xcb::Error released(error);
    return reply;
  }

  bool hasMapState(xcb_window_t window, std::uint8_t state) {
    const auto reply = attributes(window);
    return reply && reply->map_state == state;
  }

  // A missing property or one of another type yields an empty vector.
  std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* property, xcb_atom_t type) {
    return xcb::readCardinals(connection_.get(), window,
                              xcb::internAtom(connection_.get(), property), type)
        .value_or(std::vector<std::uint32_t>{});
  }

  // The ARGB value of one pixel of the window's own contents.
  std::optional<std::uint32_t> pixel(xcb_window_t window, int x, int y) {
    // One pixel in Z format with every plane (mask ~0u); a depth-32 window gives four bytes.
    const xcb::Reply<xcb_get_image_reply_t> image(xcb_get_image_reply(
        connection_.get(),
        xcb_get_image(connection_.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, window,
                      static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1, ~0u),
        nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < 4) return std::nullopt;
    std::uint32_t value;
    std::memcpy(&value, xcb_get_image_data(image.get()), 4);  // the server's byte order is ours
    return value;
  }

  // Adds a RandR monitor that lasts while the test's connection does. Sent
  // by hand: libxcb-randr's generated SetMonitor request sometimes closed
  // the connection with a wrong request length here.
  xcb_atom_t addMonitor(const char* name, std::int16_t x, std::int16_t y, std::uint16_t width,
                        std::uint16_t height) {
    // Its name atom is what the service later reports as the screen's displayID.
    xcb_randr_monitor_info_t monitor{};
    monitor.name = xcb::internAtom(connection_.get(), name);
    monitor.x = x;
    monitor.y = y;
    monitor.width = width;
    monitor.height = height;
    struct {
      std::uint8_t majorOpcode = 0;  // filled in by xcb
      std::uint8_t minorOpcode = 0;
      // Left at zero; xcb_send_request computes the length from the iovecs.
      std::uint16_t length = 0;
      xcb_window_t window;
    } header;
    header.window = root_;
    // Two iovecs follow (header and monitor), in the RandR extension, with no reply expected.
    static const xcb_protocol_request_t request = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    // xcb_send_request writes its own data into the two entries before the pointer it is given, so
    // parts + 2 leaves them free.
    iovec parts[4];  // xcb uses the two before the request's own
    parts[2] = {&header, sizeof header};
    parts[3] = {&monitor, sizeof monitor};
    const xcb_void_cookie_t cookie = {
        xcb_send_request(connection_.get(), XCB_REQUEST_CHECKED, parts + 2, &request)};
    // A checked request makes a failure show up here instead of being lost.
    EXPECT_EQ(xcb::Error(xcb_request_check(connection_.get(), cookie)), nullptr) << name;
    return monitor.name;
  }

  std::unique_ptr<PrivateXServer> server_;
  ScopedDisplay display_;
  int screenNumber_ = 0;
  xcb::Connection connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  // Empty unless a test calls startCompositingManager.
  std::optional<testing::RunningCompositor> compositor_;
};

// Left is 0,0 640x500, so screen y = 800 - 0 - 500 = 300; right is 640,100 640x700, so y = 800 -
// 100 - 700 = 0. displayBounds keeps X coordinates unflipped.
TEST_F(X11CaptureFeedbackServiceTest, ScreensAreTheRandRMonitorsFlippedIntoScreenSpace) {
  const xcb_atom_t left = addMonitor("GLIMRA-LEFT", 0, 0, 640, 500);
  const xcb_atom_t right = addMonitor("GLIMRA-RIGHT", 640, 100, 640, 700);
  const QuietStandardError quiet;
  X11CaptureFeedbackService service;

  std::map<std::uint32_t, Rect> frames;
  for (const Screen& screen : service.screens()) {
    ASSERT_TRUE(screen.displayID.has_value());
    frames[*screen.displayID] = screen.frame;
  }
  ASSERT_EQ(frames.size(), 3u);  // with Xvfb's own monitor over the whole root
  EXPECT_EQ(frames[left], (Rect{0, 300, 640, 500}));
  EXPECT_EQ(frames[right], (Rect{640, 0, 640, 700}));
  frames.erase(left);
  frames.erase(right);
  EXPECT_EQ(frames.begin()->second, (Rect{0, 0, kRootWidth, kRootHeight}));
  EXPECT_EQ(service.displayBounds(frames.begin()->first), (Rect{0, 0, kRootWidth, kRootHeight}));

  EXPECT_EQ(service.displayBounds(left), (Rect{0, 0, 640, 500}));
  EXPECT_EQ(service.displayBounds(right), (Rect{640, 100, 640, 700}));
  // IDs matching no monitor give an empty Rect.
  EXPECT_EQ(service.displayBounds(0), Rect{});
  EXPECT_EQ(service.displayBounds(0xfffffff0u), Rect{});
}

TEST_F(X11CaptureFeedbackServiceTest, NoPanelWithoutACompositingManager) {
  const QuietStandardError quiet;
  X11CaptureFeedbackService service;
  const std::set<xcb_window_t> before = topLevelWindows();
  // No window may be created either, checked by the unchanged list below.
  EXPECT_EQ(service.makeFlashPanel({100, 100, 300, 200}), nullptr);
  EXPECT_EQ(topLevelWindows(), before);
}

// Rect {100.5, 149.75, 300.2, 400.5}: columns 100.5 to 400.7 become x 100, width 301; flipped rows
// 800 - 149.75 - 400.5 = 249.75 to 650.25 become y 249, height 402.
TEST_F(X11CaptureFeedbackServiceTest, APanelIsAnUnmanagedClickThroughWhiteARGBWindow) {
  startCompositingManager();
  const QuietStandardError quiet;
  X11CaptureFeedbackService service;
  const std::set<xcb_window_t> before = topLevelWindows();

  // Root rows 249.75 to 650.25 and columns 100.5 to 400.7, in whole pixels.
  std::unique_ptr<FlashPanel> panel = service.makeFlashPanel({100.5, 149.75, 300.2, 400.5});
  ASSERT_NE(panel, nullptr);
  const xcb_window_t window = newTopLevelWindow(before);
  ASSERT_NE(window, XCB_WINDOW_NONE);

  const xcb::Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(
      connection_.get(), xcb_get_geometry(connection_.get(), window), nullptr));
  ASSERT_TRUE(geometry);
  // Depth 32 gives the window an alpha channel.
  EXPECT_EQ(geometry->depth, 32);
  EXPECT_EQ(geometry->x, 100);
  EXPECT_EQ(geometry->y, 249);
  EXPECT_EQ(geometry->width, 301);
  EXPECT_EQ(geometry->height, 402);
  EXPECT_EQ(geometry->border_width, 0);

  const auto initial = attributes(window);
  ASSERT_TRUE(initial);
  // Override-redirect keeps the window manager from managing it; it is created unmapped.
  EXPECT_TRUE(initial->override_redirect);
  EXPECT_EQ(initial->map_state, XCB_MAP_STATE_UNMAPPED);

  const xcb::Reply<xcb_shape_get_rectangles_reply_t> inputShape(xcb_shape_get_rectangles_reply(
      connection_.get(), xcb_shape_get_rectangles(connection_.get(), window, XCB_SHAPE_SK_INPUT),
      nullptr));
  ASSERT_TRUE(inputShape);
  // An empty input shape means no part of the window takes pointer input.
  EXPECT_EQ(inputShape->rectangles_len, 0u);

  // The panel starts fully transparent until setAlpha.
  EXPECT_EQ(cardinals(window, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL),
            std::vector<std::uint32_t>{0});
  EXPECT_EQ(cardinals(window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM),
            std::vector<std::uint32_t>{
                xcb::internAtom(connection_.get(), "_NET_WM_WINDOW_TYPE_NOTIFICATION")});
  EXPECT_EQ(
      cardinals(window, "_NET_WM_STATE", XCB_ATOM_ATOM),
      (std::vector<std::uint32_t>{xcb::internAtom(connection_.get(), "_NET_WM_STATE_ABOVE"),
                                  xcb::internAtom(connection_.get(), "_NET_WM_STATE_SKIP_TASKBAR"),
                                  xcb::internAtom(connection_.get(), "_NET_WM_STATE_SKIP_PAGER")}));

  panel->orderFront();
  EXPECT_TRUE(eventually([&] { return hasMapState(window, XCB_MAP_STATE_VIEWABLE); }));
  // Opaque white inside, the rounded-off corners transparent, their edge in
  // between.
  EXPECT_TRUE(eventually([&] { return pixel(window, 0, 0) == 0u; }));
  EXPECT_EQ(pixel(window, 300, 401), 0u);
  EXPECT_EQ(pixel(window, 150, 200), 0xffffffffu);
  EXPECT_EQ(pixel(window, 150, 0), 0xffffffffu);
  EXPECT_EQ(pixel(window, 0, 200), 0xffffffffu);
  // (3, 2) lies on the curve of the top-left rounded corner.
  const std::uint32_t edge = pixel(window, 3, 2).value_or(0);
  EXPECT_GT(edge >> 24, 0u);
  EXPECT_LT(edge >> 24, 0xffu);
  // Premultiplied white has each colour channel equal to alpha, so the value is alpha times
  // 0x01010101.
  EXPECT_EQ(edge, (edge >> 24) * 0x01010101u) << "premultiplied white";
  // The window is 301 x 402, so its last pixel is (300, 401) and (297, 399) mirrors (3, 2).
  EXPECT_EQ(pixel(window, 300 - 3, 401 - 2), edge);  // the opposite corner, mirrored

  for (const double alpha : {0.34, 1.0, 0.0}) {
    panel->setAlpha(alpha);
    // Opacity maps 0..1 onto 0..0xffffffff; 0.34 gives llround(1460288880.3) = 1460288880.
    const auto expected = static_cast<std::uint32_t>(std::llround(alpha * 0xffffffff));
    EXPECT_TRUE(eventually([&] {
      return cardinals(window, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL) ==
             std::vector<std::uint32_t>{expected};
    })) << alpha;
  }

  panel->orderOut();
  EXPECT_TRUE(eventually([&] { return hasMapState(window, XCB_MAP_STATE_UNMAPPED); }));
  panel->orderFront();
  EXPECT_TRUE(eventually([&] { return hasMapState(window, XCB_MAP_STATE_VIEWABLE); }));
  panel.reset();
  // Destroying the panel destroys its window, so the attributes request fails.
  EXPECT_TRUE(eventually([&] { return attributes(window) == nullptr; }));
}

// The other window is mapped after the panel exists, so orderFront itself must raise the panel
// above it.
TEST_F(X11CaptureFeedbackServiceTest, ANewPanelGoesAboveOtherWindows) {
  startCompositingManager();
  const QuietStandardError quiet;
  X11CaptureFeedbackService service;
  const std::set<xcb_window_t> before = topLevelWindows();
  std::unique_ptr<FlashPanel> panel = service.makeFlashPanel({0, 0, 200, 200});
  ASSERT_NE(panel, nullptr);
  const xcb_window_t window = newTopLevelWindow(before);

  // A window of another client, mapped and raised after the panel was made.
  const xcb_window_t other = xcb_generate_id(connection_.get());
  // A 300 x 300 window at the origin with no attributes set (value mask 0).
  xcb_create_window(connection_.get(), XCB_COPY_FROM_PARENT, other, root_, 0, 0, 300, 300, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
  // Checked, so the server has it before the panel is raised.
  ASSERT_EQ(xcb::Error(xcb_request_check(connection_.get(),
                                         xcb_map_window_checked(connection_.get(), other))),
            nullptr);
  ASSERT_EQ(topMostWindow(), other);

  panel->orderFront();
  EXPECT_TRUE(eventually([&] { return topMostWindow() == window; }));
}

// No private server here; each DISPLAY value in the list, unset or set, is one the service cannot
// connect to, and it must then answer empty without writing to standard error.
TEST(X11CaptureFeedbackServiceWithoutDisplayTest, HasNoScreensAndNoPanels) {
  const QuietStandardError quiet;
  for (const char* unusable : {static_cast<const char*>(nullptr), ":4095"}) {
    const ScopedDisplay display(unusable);
    X11CaptureFeedbackService service;
    EXPECT_TRUE(service.screens().empty());
    EXPECT_EQ(service.displayBounds(0), Rect{});
    EXPECT_EQ(service.makeFlashPanel({0, 0, 100, 100}), nullptr);
  }
}

// A directory of compiled settings schemas, removed with the object.
class CompiledSchemas {
 public:
  // mkdtemp replaces XXXXXX in place, so the path is taken from the buffer it changed.
  explicit CompiledSchemas(const std::string& schemaXml) {
    std::string path = (std::filesystem::temp_directory_path() / "glimra-schemas-XXXXXX").string();
    if (::mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    directory_ = path;
    // The temporary stream flushes and closes at the end of this statement, before the compiler
    // reads the file.
    std::ofstream(directory_ / "glimra-test.gschema.xml") << schemaXml;
    const testing::ProcessResult compiled =
        testing::runProcess("glib-compile-schemas", {.arguments = {directory_.string()}});
    if (compiled.exitStatus != 0) {
      throw std::runtime_error("glib-compile-schemas failed: " + compiled.standardError);
    }
    GError* error = nullptr;
    source_ =
        g_settings_schema_source_new_from_directory(directory_.c_str(), nullptr, FALSE, &error);
    if (source_ == nullptr) {
      // Copied before the error is freed.
      const std::string message = error->message;
      g_error_free(error);
      throw std::runtime_error("cannot load the compiled schemas: " + message);
    }
  }
  ~CompiledSchemas() {
    g_settings_schema_source_unref(source_);
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
  // Copies would unref the source and remove the directory twice.
  CompiledSchemas(const CompiledSchemas&) = delete;
  CompiledSchemas& operator=(const CompiledSchemas&) = delete;

  GSettingsSchemaSource* source() const { return source_; }

 private:
  std::filesystem::path directory_;
  GSettingsSchemaSource* source_ = nullptr;
};

// The path is the ID between slashes, e.g. "/org.example.other/".
std::string schemaList(const std::string& id, const std::string& keys) {
  return "<schemalist><schema id=\"" + id + "\" path=\"/" + id + "/\">" + keys +
         "</schema></schemalist>";
}

const std::string kAnimationsKey =
    "<key name=\"enable-animations\" type=\"b\"><default>true</default></key>";

// The desktop's settings, as a desktop session keeps them, in memory.
class ReduceMotionTest : public X11CaptureFeedbackServiceTest {
 protected:
  // Values live only in this backend; the service and setAnimations both use it, so a write here
  // is what the service reads.
  ReduceMotionTest() : backend_(g_memory_settings_backend_new()) {}
  ~ReduceMotionTest() override { g_object_unref(backend_); }

  // Sets enable-animations as the user would, through GSettings.
  void setAnimations(const CompiledSchemas& schemas, bool enabled) {
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(schemas.source(), "org.gnome.desktop.interface", FALSE);
    ASSERT_NE(schema, nullptr);
    // A fresh GSettings per call; the service is expected to see the value right after, with no
    // main loop run.
    GSettings* settings = g_settings_new_full(schema, backend_, nullptr);
    EXPECT_TRUE(g_settings_set_boolean(settings, "enable-animations", enabled));
    g_object_unref(settings);
    g_settings_schema_unref(schema);
  }

  GSettingsBackend* backend_;
};

TEST_F(ReduceMotionTest, FollowsEnableAnimationsWhileTheServiceLives) {
  startCompositingManager();
  const CompiledSchemas schemas(schemaList("org.gnome.desktop.interface", kAnimationsKey));
  const QuietStandardError quiet;
  X11CaptureFeedbackService service(std::make_shared<X11Display>(),
                                    {.schemas = schemas.source(), .backend = backend_});
  EXPECT_FALSE(service.reduceMotion());  // animations are on by default
  setAnimations(schemas, false);
  // The same service follows each change, so it reads the setting when asked, not once at
  // construction.
  EXPECT_TRUE(service.reduceMotion());
  setAnimations(schemas, true);
  EXPECT_FALSE(service.reduceMotion());
}

TEST_F(ReduceMotionTest, MotionIsNotReducedWithoutACompositingManager) {
  const CompiledSchemas schemas(schemaList("org.gnome.desktop.interface", kAnimationsKey));
  const QuietStandardError quiet;
  X11CaptureFeedbackService service(std::make_shared<X11Display>(),
                                    {.schemas = schemas.source(), .backend = backend_});
  setAnimations(schemas, false);
  // Turning animations off alone does not count while no compositing manager runs.
  EXPECT_FALSE(service.reduceMotion()) << "no flash shows without one";
  startCompositingManager();
  // The compositing manager started after the service, so the service checks for it when asked.
  EXPECT_TRUE(service.reduceMotion());
}

TEST_F(ReduceMotionTest, MotionIsNotReducedWithoutTheSetting) {
  startCompositingManager();
  // Each case lacks a usable boolean enable-animations in org.gnome.desktop.interface: wrong
  // schema, missing key, or wrong type.
  const std::map<std::string, std::string> cases = {
      {"another schema only", schemaList("org.example.other", kAnimationsKey)},
      {"the schema without the key",
       schemaList("org.gnome.desktop.interface",
                  "<key name=\"gtk-theme\" type=\"s\"><default>'Adwaita'</default></key>")},
      {"the key as a string",
       schemaList("org.gnome.desktop.interface",
                  "<key name=\"enable-animations\" type=\"s\"><default>'no'</default></key>")},
  };
  for (const auto& [name, schemaXml] : cases) {
    // Tags failures with the case name.
    SCOPED_TRACE(name);
    // Each case compiles its own schema directory, removed when the iteration ends.
    const CompiledSchemas schemas(schemaXml);
    const QuietStandardError quiet;
    X11CaptureFeedbackService service(std::make_shared<X11Display>(),
                                      {.schemas = schemas.source(), .backend = backend_});
    EXPECT_FALSE(service.reduceMotion());
  }
}

}  // namespace
}  // namespace glimra
