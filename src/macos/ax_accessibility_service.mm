#import <AppKit/AppKit.h>
#include <ApplicationServices/ApplicationServices.h>

#include <vector>

#include "macos/cf_ref.h"
#include "macos/macos_services.h"
#include "macos/mappings/accessibility_mapping.h"
#include "macos/ns_string.h"
#include "macos/running_application.h"

namespace glimra::macos {
namespace {

// An AXUIElement the service handed out; releasing the handle releases it.
class AXElement final : public AccessibilityElement {
 public:
  explicit AXElement(AXUIElementRef owned) : element_(owned) {}
  AXUIElementRef get() const { return element_.get(); }

 private:
  CFRef<AXUIElementRef> element_;
};

ElementHandle handleOf(AXUIElementRef borrowed) {
  CFRetain(borrowed);
  return std::make_shared<AXElement>(borrowed);
}

AXValueKind kindOf(CFTypeRef value) {
  if (value == nullptr) return AXValueKind::none;
  const CFTypeID type = CFGetTypeID(value);
  if (type == AXUIElementGetTypeID()) return AXValueKind::element;
  if (type == CFStringGetTypeID()) return AXValueKind::string;
  if (type == CFArrayGetTypeID()) return AXValueKind::array;
  return AXValueKind::other;
}

// A value the core can read: a string, an element, an array of elements;
// anything else is a value of another type.
AccessibilityValue valueFrom(CFTypeRef value) {
  switch (kindOf(value)) {
    case AXValueKind::none: return std::monostate{};
    case AXValueKind::string: return utf8String(static_cast<CFStringRef>(value)).value_or("");
    case AXValueKind::element: return handleOf(static_cast<AXUIElementRef>(value));
    case AXValueKind::other: return OtherAccessibilityValue{};
    case AXValueKind::array: break;
  }
  const auto array = static_cast<CFArrayRef>(value);
  const CFIndex count = CFArrayGetCount(array);
  std::vector<AXValueKind> kinds;
  for (CFIndex i = 0; i < count; ++i) kinds.push_back(kindOf(CFArrayGetValueAtIndex(array, i)));
  if (!isElementArray(kinds)) return OtherAccessibilityValue{};
  std::vector<ElementHandle> elements;
  for (CFIndex i = 0; i < count; ++i) {
    elements.push_back(handleOf(static_cast<AXUIElementRef>(CFArrayGetValueAtIndex(array, i))));
  }
  return elements;
}

NSString* attributeName(AccessibilityAttribute attribute) {
  return nsString(axAttributeName(attribute));
}

// The Accessibility API: synchronous messages to the target application,
// with the system's default messaging timeout.
class AXAccessibilityService final : public AccessibilityService {
 public:
  // Never prompts: the prompt belongs to the host application's flow.
  bool isProcessTrusted() override { return AXIsProcessTrusted(); }

  std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) override {
    NSRunningApplication* application =
        [NSRunningApplication runningApplicationWithProcessIdentifier:processIdentifier];
    if (application == nil) return std::nullopt;
    return runningApplicationFrom(application);
  }

  std::optional<RunningApplication> frontmostApplication() override {
    NSRunningApplication* front = NSWorkspace.sharedWorkspace.frontmostApplication;
    if (front == nil) return std::nullopt;
    return runningApplicationFrom(front);
  }

  ElementHandle applicationElement(std::int32_t processIdentifier) override {
    return std::make_shared<AXElement>(AXUIElementCreateApplication(processIdentifier));
  }

  ElementHandle systemWideElement() override {
    return std::make_shared<AXElement>(AXUIElementCreateSystemWide());
  }

  AttributeAnswer copyAttributeValue(const ElementHandle& element,
                                     AccessibilityAttribute attribute) override {
    const auto* ax = dynamic_cast<const AXElement*>(element.get());
    if (ax == nullptr) return {AccessibilityStatus::kIllegalArgument, {}};
    NSString* name = attributeName(attribute);
    CFTypeRef copied = nullptr;
    const AXError error =
        AXUIElementCopyAttributeValue(ax->get(), (__bridge CFStringRef)name, &copied);
    const CFRef<CFTypeRef> value(copied);
    if (error != kAXErrorSuccess) return {accessibilityStatusFromAXError(error), {}};
    return {AccessibilityStatus::kSuccess, valueFrom(value.get())};
  }

  SettableAnswer isAttributeSettable(const ElementHandle& element,
                                     AccessibilityAttribute attribute) override {
    const auto* ax = dynamic_cast<const AXElement*>(element.get());
    if (ax == nullptr) return {AccessibilityStatus::kIllegalArgument, false};
    NSString* name = attributeName(attribute);
    Boolean settable = false;
    const AXError error =
        AXUIElementIsAttributeSettable(ax->get(), (__bridge CFStringRef)name, &settable);
    return {accessibilityStatusFromAXError(error), error == kAXErrorSuccess && settable};
  }
};

}  // namespace

std::unique_ptr<AccessibilityService> makeAXAccessibilityService() {
  return std::make_unique<AXAccessibilityService>();
}

}  // namespace glimra::macos
