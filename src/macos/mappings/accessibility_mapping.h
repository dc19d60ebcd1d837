#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/accessibility_service.h"

namespace glimra::macos {

// The AXUIElement attribute name of each attribute the core reads.
std::string_view axAttributeName(AccessibilityAttribute attribute);

// An AXError as the core's status. The core's numbers are the AXError
// values, so every code passes through unchanged, including those the core
// has no name for (kAXErrorNotEnoughPrecision, say), which it treats as
// errors and reports by number.
AccessibilityStatus accessibilityStatusFromAXError(std::int32_t axError);

// What kind of value an attribute query answered, as CoreFoundation types
// it; arrays are described by the kinds of their elements.
enum class AXValueKind { none, string, element, array, other };

// Whether an array whose elements are of these kinds is an array of
// elements for the core (an empty array is one); any other array is a value
// the core never reads.
bool isElementArray(const std::vector<AXValueKind>& elementKinds);

}  // namespace glimra::macos
