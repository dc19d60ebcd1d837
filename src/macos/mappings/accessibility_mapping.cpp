/*
 * Translates between the core's accessibility terms and the AX API. It maps each attribute to its
 * AX attribute name, each AX error code to the core's status, and a list of element kinds to
 * whether the array holds elements. None of the functions keep any state.
 */
#include "macos/mappings/accessibility_mapping.h"

#include <algorithm>

namespace glimra::macos {

std::string_view axAttributeName(AccessibilityAttribute attribute) {
  switch (attribute) {
    case AccessibilityAttribute::kFocusedElement: return "AXFocusedUIElement";
    case AccessibilityAttribute::kRole: return "AXRole";
    case AccessibilityAttribute::kSubrole: return "AXSubrole";
    case AccessibilityAttribute::kValue: return "AXValue";
    case AccessibilityAttribute::kSelectedTextRange: return "AXSelectedTextRange";
    case AccessibilityAttribute::kFocusedWindow: return "AXFocusedWindow";
    case AccessibilityAttribute::kChildren: return "AXChildren";
  }
  // Only a value outside the listed enumerators reaches here, and it gets an empty name.
  return "";
}

AccessibilityStatus accessibilityStatusFromAXError(std::int32_t axError) {
  return static_cast<AccessibilityStatus>(axError);
}

bool isElementArray(const std::vector<AXValueKind>& elementKinds) {
  return std::ranges::all_of(elementKinds,
                             [](AXValueKind kind) { return kind == AXValueKind::element; });
}

}  // namespace glimra::macos
