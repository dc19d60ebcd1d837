#import <AppKit/AppKit.h>
#include <CoreGraphics/CoreGraphics.h>

#include <span>
#include <vector>

#include "macos/cf_ref.h"
#include "macos/cf_values.h"
#include "macos/macos_services.h"
#include "macos/mappings/frame_mapping.h"
#include "macos/ns_string.h"
#include "macos/running_application.h"

namespace glimra::macos {
namespace {

// The icon is drawn at the size the core makes its data URL in.
constexpr int kIconPixels = 64;

// The image drawn into premultiplied 32-bit pixels, as ScreenCaptureKit
// delivers them (BGRA in memory).
std::optional<Image> renderedImage(NSImage* image, int side) {
  CFRef<CGColorSpaceRef> sRGB(CGColorSpaceCreateWithName(kCGColorSpaceSRGB));
  const std::size_t bytesPerRow = static_cast<std::size_t>(side) * 4;
  std::vector<std::uint8_t> bytes(bytesPerRow * static_cast<std::size_t>(side));
  CFRef<CGContextRef> context(CGBitmapContextCreate(
      bytes.data(), side, side, 8, bytesPerRow, sRGB.get(),
      static_cast<std::uint32_t>(kCGImageAlphaPremultipliedFirst) | kCGBitmapByteOrder32Little));
  if (!context) return std::nullopt;
  NSGraphicsContext* graphics = [NSGraphicsContext graphicsContextWithCGContext:context.get()
                                                                        flipped:NO];
  [NSGraphicsContext saveGraphicsState];
  NSGraphicsContext.currentContext = graphics;
  graphics.imageInterpolation = NSImageInterpolationHigh;
  [image drawInRect:NSMakeRect(0, 0, side, side)
           fromRect:NSZeroRect
          operation:NSCompositingOperationCopy
           fraction:1.0];
  [NSGraphicsContext restoreGraphicsState];
  return imageFromBGRA({bytes, bytesPerRow, side, side}, side, side);
}

// The frontmost application from NSWorkspace and the window list from the
// window server. Both always answer on macOS, so no call fails.
class WorkspaceWindowService final : public WindowService {
 public:
  PlatformResult<std::optional<RunningApplication>> frontmostApplication() override {
    NSRunningApplication* front = NSWorkspace.sharedWorkspace.frontmostApplication;
    if (front == nil) return std::optional<RunningApplication>();
    return std::optional(runningApplicationFrom(front));
  }

  PlatformResult<std::optional<std::vector<WindowRecord>>> onScreenWindows() override {
    CFRef<CFArrayRef> list(CGWindowListCopyWindowInfo(
        kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements, kCGNullWindowID));
    if (!list) return std::optional<std::vector<WindowRecord>>();
    std::vector<WindowListElement> elements;
    const CFIndex count = CFArrayGetCount(list.get());
    elements.reserve(static_cast<std::size_t>(count));
    for (CFIndex i = 0; i < count; ++i) {
      elements.push_back(windowInfoFrom(CFArrayGetValueAtIndex(list.get(), i)));
    }
    return windowRecordsFrom(elements);
  }

  std::optional<Image> applicationIcon(const RunningApplication& application) override {
    NSRunningApplication* running = [NSRunningApplication
        runningApplicationWithProcessIdentifier:static_cast<pid_t>(application.handle)];
    NSString* path = running.bundleURL.path;
    if (path == nil) return std::nullopt;
    NSImage* icon = [NSWorkspace.sharedWorkspace iconForFile:path];
    if (icon == nil) return std::nullopt;
    return renderedImage(icon, kIconPixels);
  }
};

}  // namespace

std::unique_ptr<WindowService> makeWorkspaceWindowService() {
  return std::make_unique<WorkspaceWindowService>();
}

}  // namespace glimra::macos
