#include <ApplicationServices/ApplicationServices.h>

#include <map>
#include <memory>
#include <utility>

#include "macos/macos_services.h"
#include "macos/mappings/key_event_mapping.h"

namespace glimra::macos {
namespace {

static_assert(sizeof(KeyEventMask) == sizeof(CGEventMask), "bit n names event type n in both");

class EventTap;

// The taps by their mach ports, for the invalidation callback, which gets
// no context of ours. Main thread only, as taps are.
std::map<CFMachPortRef, EventTap*>& tapsByPort() {
  static auto* taps = new std::map<CFMachPortRef, EventTap*>();
  return *taps;
}

// A listen-only CGEventTap on the session's events, placed at the head, so
// it sees keys and buttons before other taps and never alters them. Its
// run-loop source joins the main run loop in the common modes, so events
// also arrive while a panel tracks the mouse. A tap the window server
// invalidates (the session ended) reports its source lost.
class EventTap final : public KeyEventTap {
 public:
  explicit EventTap(KeyEventCallback onEvent)
      : onEvent_(std::make_shared<KeyEventCallback>(std::move(onEvent))) {}

  bool create(KeyEventMask mask) {
    port_ = CGEventTapCreate(kCGSessionEventTap, kCGHeadInsertEventTap, kCGEventTapOptionListenOnly,
                             mask, &EventTap::onTapEvent, this);
    if (port_ == nullptr) return false;
    tapsByPort()[port_] = this;
    CFMachPortSetInvalidationCallBack(port_, &EventTap::onPortInvalidated);
    return true;
  }

  ~EventTap() override {
    if (port_ == nullptr) return;
    tapsByPort().erase(port_);  // first: our own invalidation reports nothing
    CGEventTapEnable(port_, false);
    if (source_ != nullptr) {
      CFRunLoopRemoveSource(CFRunLoopGetMain(), source_, kCFRunLoopCommonModes);
      CFRelease(source_);
    }
    CFMachPortInvalidate(port_);
    CFRelease(port_);
  }

  bool attachToMainLoop(MainLoop&) override {
    source_ = CFMachPortCreateRunLoopSource(kCFAllocatorDefault, port_, 0);
    if (source_ == nullptr) {
      // Unusable from now on; dropping the tap releases it.
      tapsByPort().erase(port_);
      CFMachPortInvalidate(port_);
      return false;
    }
    CFRunLoopAddSource(CFRunLoopGetMain(), source_, kCFRunLoopCommonModes);
    return true;
  }

  void enable() override { CGEventTapEnable(port_, true); }

 private:
  // The listener may destroy the tap from inside its callback, so the
  // callback runs from a reference of its own and nothing of the tap is
  // touched after it.
  void deliver(const KeyEvent& event) {
    const std::shared_ptr<KeyEventCallback> callback = onEvent_;
    (*callback)(event);
  }

  static CGEventRef onTapEvent(CGEventTapProxy, CGEventType type, CGEventRef event, void* info) {
    // A tap-disabled notification may come without an event.
    const std::int64_t keyCode =
        event != nullptr ? CGEventGetIntegerValueField(event, kCGKeyboardEventKeycode) : 0;
    const std::uint64_t flags = event != nullptr ? CGEventGetFlags(event) : 0;
    static_cast<EventTap*>(info)->deliver(keyEventFromTap(type, keyCode, flags));
    return event;  // listen-only: the event goes on unchanged
  }

  static void onPortInvalidated(CFMachPortRef port, void*) {
    const auto found = tapsByPort().find(port);
    if (found == tapsByPort().end()) return;
    EventTap* tap = found->second;
    tapsByPort().erase(found);
    tap->deliver({.type = key_event_types::kTapSourceLost});
  }

  std::shared_ptr<KeyEventCallback> onEvent_;
  CFMachPortRef port_ = nullptr;
  CFRunLoopSourceRef source_ = nullptr;
};

class EventTapFactory final : public KeyEventTapFactory {
 public:
  std::unique_ptr<KeyEventTap> createTap(KeyEventMask mask, KeyEventCallback onEvent) override {
    auto tap = std::make_unique<EventTap>(std::move(onEvent));
    if (!tap->create(mask)) return nullptr;
    return tap;
  }
};

}  // namespace

std::unique_ptr<KeyEventTapFactory> makeEventTapFactory() {
  return std::make_unique<EventTapFactory>();
}

}  // namespace glimra::macos
