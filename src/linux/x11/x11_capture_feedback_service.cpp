#include "linux/x11/x11_capture_feedback_service.h"

#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cmath>
#include <latch>
#include <system_error>
#include <thread>
#include <utility>

#include "linux/x11/x11_properties.h"
#include "linux/x11/xcb_handles.h"

namespace glimra {
namespace {

constexpr char kInterfaceSchema[] = "org.gnome.desktop.interface";
constexpr char kAnimationsKey[] = "enable-animations";

constexpr int kCornerRadius = 10;
// Premultiplied ARGB: every channel of white at some alpha equals that
// alpha, so a pixel's bytes read the same in either byte order.
constexpr std::uint32_t kOpaqueWhite = 0xffffffff;

struct SchemaDeleter {
  void operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
};
struct SchemaKeyDeleter {
  void operator()(GSettingsSchemaKey* key) const { g_settings_schema_key_unref(key); }
};

// What the first use of GSettings takes from the process, with a margin:
// GLib's worker thread and the settings backend's (dconf talks to the
// session bus from a GDBus thread), a wake-up eventfd each, the bus socket,
// and pipes to dbus-launch when GDBus autolaunches a bus. GLib ends the
// process when it cannot have a thread or a wake-up descriptor.
constexpr int kThreadsGSettingsStarts = 4;
constexpr int kDescriptorsGSettingsOpens = 16;

bool canStartThreads(int count) {
  std::latch release(1);
  std::vector<std::thread> threads;
  bool started = true;
  while (started && static_cast<int>(threads.size()) < count) {
    try {
      threads.emplace_back([&release] { release.wait(); });
    } catch (const std::system_error&) {
      started = false;
    }
  }
  release.count_down();
  for (std::thread& thread : threads) thread.join();
  return started;
}

bool canOpenDescriptors(int count) {
  std::vector<int> opened;
  while (static_cast<int>(opened.size()) < count) {
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    if (fd < 0) break;
    opened.push_back(fd);
  }
  for (const int fd : opened) ::close(fd);
  return static_cast<int>(opened.size()) == count;
}

// Whether the process has room for what GSettings' first use takes.
bool hasRoomForGSettings() {
  return canOpenDescriptors(kDescriptorsGSettingsOpens) && canStartThreads(kThreadsGSettingsStarts);
}

// Only a boolean can be read with g_settings_get_boolean without a critical
// warning on standard error.
bool hasBooleanKey(GSettingsSchema* schema, const char* name) {
  if (!g_settings_schema_has_key(schema, name)) return false;
  const std::unique_ptr<GSettingsSchemaKey, SchemaKeyDeleter> key(
      g_settings_schema_get_key(schema, name));
  return g_variant_type_equal(g_settings_schema_key_get_value_type(key.get()),
                              G_VARIANT_TYPE_BOOLEAN);
}

// The screen's 32-bit TrueColor visual with alpha in the top byte.
std::optional<xcb_visualid_t> argbVisual(const xcb_screen_t* screen) {
  for (xcb_depth_iterator_t depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0;
       xcb_depth_next(&depths)) {
    if (depths.data->depth != 32) continue;
    for (xcb_visualtype_iterator_t visuals = xcb_depth_visuals_iterator(depths.data);
         visuals.rem > 0; xcb_visualtype_next(&visuals)) {
      const xcb_visualtype_t& visual = *visuals.data;
      if (visual._class == XCB_VISUAL_CLASS_TRUE_COLOR && visual.red_mask == 0xff0000 &&
          visual.green_mask == 0xff00 && visual.blue_mask == 0xff) {
        return visual.visual_id;
      }
    }
  }
  return std::nullopt;
}

struct PixelRect {
  std::int16_t x;
  std::int16_t y;
  std::uint16_t width;
  std::uint16_t height;
};

// The whole pixels covering `frame` (screen space: y up from the root's
// bottom edge) in root coordinates, within what X11 can address; none for
// a frame that is not finite or covers no pixel.
std::optional<PixelRect> coveringPixels(const Rect& frame, double rootHeight) {
  const double left = std::floor(frame.x);
  const double right = std::ceil(frame.maxX());
  const double top = std::floor(rootHeight - frame.maxY());
  const double bottom = std::ceil(rootHeight - frame.y);
  if (!std::isfinite(left) || !std::isfinite(right) || !std::isfinite(top) ||
      !std::isfinite(bottom) || right <= left || bottom <= top) {
    return std::nullopt;
  }
  constexpr double kMinCoordinate = -32768;
  constexpr double kMaxCoordinate = 32767;
  return PixelRect{static_cast<std::int16_t>(std::clamp(left, kMinCoordinate, kMaxCoordinate)),
                   static_cast<std::int16_t>(std::clamp(top, kMinCoordinate, kMaxCoordinate)),
                   static_cast<std::uint16_t>(std::min(right - left, kMaxCoordinate)),
                   static_cast<std::uint16_t>(std::min(bottom - top, kMaxCoordinate))};
}

// How much of each pixel of a top-left corner of `radius` lies inside the
// rounding (0..255), row by row, from 4 x 4 samples a pixel.
std::vector<std::uint8_t> cornerCoverage(int radius) {
  constexpr int kSamples = 4;
  std::vector<std::uint8_t> coverage;
  coverage.reserve(static_cast<std::size_t>(radius * radius));
  for (int row = 0; row < radius; ++row) {
    for (int column = 0; column < radius; ++column) {
      int inside = 0;
      for (int sampleRow = 0; sampleRow < kSamples; ++sampleRow) {
        for (int sampleColumn = 0; sampleColumn < kSamples; ++sampleColumn) {
          const double dx = radius - (column + (sampleColumn + 0.5) / kSamples);
          const double dy = radius - (row + (sampleRow + 0.5) / kSamples);
          if (dx * dx + dy * dy <= radius * radius) ++inside;
        }
      }
      coverage.push_back(
          static_cast<std::uint8_t>(std::lround(255.0 * inside / (kSamples * kSamples))));
    }
  }
  return coverage;
}

void setCardinals(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                  xcb_atom_t type, const std::vector<std::uint32_t>& values) {
  xcb::discardError(connection, xcb_change_property_checked(
                                    connection, XCB_PROP_MODE_REPLACE, window, property, type, 32,
                                    static_cast<std::uint32_t>(values.size()), values.data()));
}

// The flash as an X11 window: override-redirect, so no window manager
// frames, moves or focuses it; raised above every other window when it is
// ordered front; ARGB with its own colormap; an empty input shape, so
// clicks reach the window below; white with rounded corners; faded by the
// compositing manager through _NET_WM_WINDOW_OPACITY.
//
// X11 has no way to keep a window out of other programs' screen captures,
// so they may see the flash. The helper's own capture never does: it reads
// the target window's own contents through Composite, not the screen.
class X11FlashPanel final : public FlashPanel {
 public:
  X11FlashPanel(std::shared_ptr<const X11Connection> display, const PixelRect& bounds)
      : display_(std::move(display)),
        connection_(display_->get()),
        window_(xcb_generate_id(connection_)),
        colormap_(xcb_generate_id(connection_)),
        graphics_(xcb_generate_id(connection_)),
        bounds_(bounds),
        opacity_(display_->atoms.opacity) {}

  ~X11FlashPanel() override {
    xcb_connection_t* connection = connection_;
    xcb::discardError(connection, xcb_free_gc_checked(connection, graphics_));
    xcb::discardError(connection, xcb_destroy_window_checked(connection, window_));
    xcb::discardError(connection, xcb_free_colormap_checked(connection, colormap_));
    xcb_flush(connection);
  }

  // Creates the window, transparent and not mapped; false when the server
  // refused it.
  bool create(xcb_visualid_t visual) {
    xcb_connection_t* connection = connection_;
    const xcb_screen_t& screen = *display_->screen;
    const X11Atoms& atoms = display_->atoms;
    const xcb_void_cookie_t colormapMade = xcb_create_colormap_checked(
        connection, XCB_COLORMAP_ALLOC_NONE, colormap_, screen.root, visual);
    // A visual other than the parent's needs its own border pixel and colormap.
    const std::uint32_t values[] = {kOpaqueWhite, 0, 1, colormap_};
    const xcb_void_cookie_t windowMade = xcb_create_window_checked(
        connection, 32, window_, screen.root, bounds_.x, bounds_.y, bounds_.width, bounds_.height,
        0, XCB_WINDOW_CLASS_INPUT_OUTPUT, visual,
        XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP,
        values);
    const xcb_void_cookie_t graphicsMade =
        xcb_create_gc_checked(connection, graphics_, window_, 0, nullptr);
    xcb::discardError(connection, xcb_shape_rectangles_checked(
                                      connection, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT,
                                      XCB_CLIP_ORDERING_UNSORTED, window_, 0, 0, 0, nullptr));

    setCardinals(connection, window_, opacity_, XCB_ATOM_CARDINAL, {0});
    // For window managers and compositors that look at unmanaged windows
    // too; picom and compton draw no shadow when _COMPTON_SHADOW is 0.
    setCardinals(connection, window_, atoms.windowType, XCB_ATOM_ATOM, {atoms.typeNotification});
    setCardinals(connection, window_, atoms.state, XCB_ATOM_ATOM,
                 {atoms.stateAbove, atoms.stateSkipTaskbar, atoms.stateSkipPager});
    setCardinals(connection, window_, atoms.comptonShadow, XCB_ATOM_CARDINAL, {0});

    // Each checked, so that no answer is left waiting.
    const bool colormapOK = xcb::requestSucceeded(connection, colormapMade);
    const bool windowOK = xcb::requestSucceeded(connection, windowMade);
    const bool graphicsOK = xcb::requestSucceeded(connection, graphicsMade);
    return colormapOK && windowOK && graphicsOK;
  }

  void orderFront() override {
    xcb_connection_t* connection = connection_;
    xcb::discardError(connection, xcb_map_window_checked(connection, window_));
    const std::uint32_t stackMode = XCB_STACK_MODE_ABOVE;
    xcb::discardError(
        connection, xcb_configure_window_checked(connection, window_, XCB_CONFIG_WINDOW_STACK_MODE,
                                                 &stackMode));
    drawCorners();
    xcb_flush(connection);
  }

  void setAlpha(double alpha) override {
    const double clamped = alpha > 0 ? std::min(alpha, 1.0) : 0.0;  // NaN counts as 0
    const auto opacity = static_cast<std::uint32_t>(std::llround(clamped * 0xffffffff));
    setCardinals(connection_, window_, opacity_, XCB_ATOM_CARDINAL, {opacity});
    xcb_flush(connection_);
  }

  // Waits (within the round-trip deadline) until the server has taken the
  // panel off the screen: the capture is reported once the flash is over,
  // and a host that looks at the screen then must not find it there.
  void orderOut() override {
    xcb::requestSucceeded(connection_, xcb_unmap_window_checked(connection_, window_));
  }

 private:
  // The background paints the window white when it is mapped; the corners
  // are then cut out. Under a compositing manager the window keeps its
  // contents off screen, so they stay drawn.
  void drawCorners() {
    const int radius = std::min({kCornerRadius, bounds_.width / 2, bounds_.height / 2});
    if (radius <= 0) return;
    const std::vector<std::uint8_t> coverage = cornerCoverage(radius);
    std::vector<std::uint8_t> pixels(coverage.size() * 4);
    for (const bool right : {false, true}) {
      for (const bool bottom : {false, true}) {
        for (int row = 0; row < radius; ++row) {
          for (int column = 0; column < radius; ++column) {
            const std::uint8_t alpha =
                coverage[static_cast<std::size_t>((bottom ? radius - 1 - row : row) * radius +
                                                  (right ? radius - 1 - column : column))];
            std::fill_n(pixels.begin() + (row * radius + column) * 4, 4, alpha);
          }
        }
        xcb::discardError(
            connection_, xcb_put_image_checked(
                             connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, graphics_,
                             static_cast<std::uint16_t>(radius), static_cast<std::uint16_t>(radius),
                             static_cast<std::int16_t>(right ? bounds_.width - radius : 0),
                             static_cast<std::int16_t>(bottom ? bounds_.height - radius : 0), 0, 32,
                             static_cast<std::uint32_t>(pixels.size()), pixels.data()));
      }
    }
  }

  // Kept while the panel lives, so its window is destroyed on the
  // connection that made it.
  const std::shared_ptr<const X11Connection> display_;
  xcb_connection_t* const connection_;
  const xcb_window_t window_;
  const xcb_colormap_t colormap_;
  const xcb_gcontext_t graphics_;
  const PixelRect bounds_;
  const xcb_atom_t opacity_;
};

}  // namespace

X11CaptureFeedbackService::X11CaptureFeedbackService(std::shared_ptr<X11Display> display,
                                                     DesktopSettingsSource settingsSource)
    : display_(std::move(display)),
      schemas_(settingsSource.schemas ? g_settings_schema_source_ref(settingsSource.schemas)
                                      : nullptr),
      settingsBackend_(settingsSource.backend
                           ? static_cast<GSettingsBackend*>(g_object_ref(settingsSource.backend))
                           : nullptr) {}

X11CaptureFeedbackService::~X11CaptureFeedbackService() = default;

bool X11CaptureFeedbackService::reduceMotion() {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  // Without a compositing manager no panel shows (see makeFlashPanel), so
  // there is no motion to reduce, and the settings are not worth loading:
  // GSettings and its backend take about 2 MB and two threads.
  const std::shared_ptr<const X11Connection> open = display_->connection();
  if (!open || !open->compositingManagerRuns()) return false;
  GSettings* settings = interfaceSettings();
  return settings != nullptr && !g_settings_get_boolean(settings, kAnimationsKey);
}

GSettings* X11CaptureFeedbackService::interfaceSettings() {
  if (lookedUpInterfaceSettings_) return interfaceSettings_.get();
  // Only the first use starts GLib's threads; the settings are kept for the
  // process, so later flashes take nothing more. While threads or
  // descriptors are short, GLib would end the process: motion is taken as
  // not reduced, and the next flash tries again.
  if (!hasRoomForGSettings()) return nullptr;
  lookedUpInterfaceSettings_ = true;

  GSettingsSchemaSource* source =
      schemas_ ? schemas_.get() : g_settings_schema_source_get_default();
  if (source == nullptr) return nullptr;  // no schemas installed at all
  const std::unique_ptr<GSettingsSchema, SchemaDeleter> schema(
      g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE));
  // A schema without a path would need one from us; the real one has it.
  if (!schema || g_settings_schema_get_path(schema.get()) == nullptr ||
      !hasBooleanKey(schema.get(), kAnimationsKey)) {
    return nullptr;
  }
  interfaceSettings_.reset(g_settings_new_full(schema.get(), settingsBackend_.get(), nullptr));
  return interfaceSettings_.get();
}

std::vector<Screen> X11CaptureFeedbackService::screens() {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  const std::shared_ptr<const X11Connection> open = display_->connection();
  if (!open) return {};
  const double rootHeight = open->screenHeight;
  std::vector<Screen> result;
  for (const xcb::Monitor& monitor :
       xcb::activeMonitors(open->get(), *open->screen, open->randrMonitors)) {
    const Rect& bounds = monitor.bounds;
    result.push_back(
        {monitor.name, Rect{bounds.x, rootHeight - bounds.maxY(), bounds.width, bounds.height}});
  }
  return result;
}

Rect X11CaptureFeedbackService::displayBounds(std::uint32_t displayID) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  const std::shared_ptr<const X11Connection> open = display_->connection();
  if (!open) return Rect{};
  for (const xcb::Monitor& monitor :
       xcb::activeMonitors(open->get(), *open->screen, open->randrMonitors)) {
    if (monitor.name == displayID) return monitor.bounds;
  }
  return Rect{};
}

std::unique_ptr<FlashPanel> X11CaptureFeedbackService::makeFlashPanel(const Rect& frame) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  const std::shared_ptr<const X11Connection> open = display_->connection();
  if (!open || !open->inputShapes) return nullptr;
  // Without a compositing manager an ARGB window shows no transparency and
  // the opacity property fades nothing.
  if (!open->compositingManagerRuns()) return nullptr;
  const std::optional<xcb_visualid_t> visual = argbVisual(open->screen);
  if (!visual) return nullptr;
  const std::optional<PixelRect> bounds = coveringPixels(frame, open->screenHeight);
  if (!bounds) return nullptr;

  auto panel = std::make_unique<X11FlashPanel>(open, *bounds);
  if (!panel->create(*visual)) return nullptr;
  return panel;
}

}  // namespace glimra
