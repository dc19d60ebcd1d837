#import <AppKit/AppKit.h>
#include <CoreGraphics/CoreGraphics.h>
#import <QuartzCore/QuartzCore.h>

#include "macos/macos_services.h"

namespace glimra::macos {
namespace {

constexpr double kCornerRadius = 10;

Rect rectFrom(CGRect rect) {
  return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

// A borderless, non-activating panel at the screen-saver level: white with
// rounded corners, transparent to the mouse, on every space, and left out of
// every screen capture (sharing none), so it never shows in a captured
// frame. The core drives its alpha along the fade.
class FlashNSPanel final : public FlashPanel {
 public:
  explicit FlashNSPanel(const Rect& frame) {
    const NSRect contentRect = NSMakeRect(frame.x, frame.y, frame.width, frame.height);
    panel_ = [[NSPanel alloc]
        initWithContentRect:contentRect
                  styleMask:NSWindowStyleMaskBorderless | NSWindowStyleMaskNonactivatingPanel
                    backing:NSBackingStoreBuffered
                      defer:NO];
    panel_.releasedWhenClosed = NO;
    panel_.level = NSScreenSaverWindowLevel;
    panel_.collectionBehavior = NSWindowCollectionBehaviorCanJoinAllSpaces |
                                NSWindowCollectionBehaviorStationary |
                                NSWindowCollectionBehaviorFullScreenAuxiliary |
                                NSWindowCollectionBehaviorIgnoresCycle;
    panel_.backgroundColor = NSColor.clearColor;
    panel_.opaque = NO;
    panel_.hasShadow = NO;
    panel_.hidesOnDeactivate = NO;
    panel_.ignoresMouseEvents = YES;
    panel_.sharingType = NSWindowSharingNone;
    panel_.alphaValue = 0;
    NSView* content = [[NSView alloc] initWithFrame:NSMakeRect(0, 0, frame.width, frame.height)];
    content.wantsLayer = YES;
    content.layer.backgroundColor = NSColor.whiteColor.CGColor;
    content.layer.cornerRadius = kCornerRadius;
    content.layer.masksToBounds = YES;
    panel_.contentView = content;
  }

  ~FlashNSPanel() override { [panel_ orderOut:nil]; }

  // Without activating the helper: the user's window keeps the focus.
  void orderFront() override { [panel_ orderFrontRegardless]; }
  void setAlpha(double alpha) override { panel_.alphaValue = alpha; }
  void orderOut() override { [panel_ orderOut:nil]; }

 private:
  NSPanel* panel_;
};

class PanelFeedbackService final : public CaptureFeedbackService {
 public:
  bool reduceMotion() override {
    return NSWorkspace.sharedWorkspace.accessibilityDisplayShouldReduceMotion;
  }

  std::vector<Screen> screens() override {
    std::vector<Screen> screens;
    for (NSScreen* screen in NSScreen.screens) {
      id number = screen.deviceDescription[@"NSScreenNumber"];
      std::optional<std::uint32_t> displayID;
      if ([number isKindOfClass:[NSNumber class]]) displayID = [number unsignedIntValue];
      screens.push_back({displayID, rectFrom(NSRectToCGRect(screen.frame))});
    }
    return screens;
  }

  // CGDisplayBounds answers an empty rectangle for a display it does not know.
  Rect displayBounds(std::uint32_t displayID) override {
    return rectFrom(CGDisplayBounds(displayID));
  }

  std::unique_ptr<FlashPanel> makeFlashPanel(const Rect& frame) override {
    return std::make_unique<FlashNSPanel>(frame);
  }
};

}  // namespace

std::unique_ptr<CaptureFeedbackService> makePanelFeedbackService() {
  return std::make_unique<PanelFeedbackService>();
}

}  // namespace glimra::macos
