/*
 * Checks the pure mappings between the core's accessibility types and the AX API. These cover
 * attribute names as AXUIElement spells them, AX error numbers turned into AccessibilityStatus,
 * and the test for whether a list of value kinds is an array of elements.
 */
#include "macos/mappings/accessibility_mapping.h"

#include <gtest/gtest.h>

namespace glimra::macos {
namespace {

TEST(AccessibilityMappingTest, NamesEachAttributeAsAXUIElementDoes) {
  const std::pair<AccessibilityAttribute, std::string_view> names[] = {
      {AccessibilityAttribute::kFocusedElement, "AXFocusedUIElement"},
      {AccessibilityAttribute::kRole, "AXRole"},
      {AccessibilityAttribute::kSubrole, "AXSubrole"},
      {AccessibilityAttribute::kValue, "AXValue"},
      {AccessibilityAttribute::kSelectedTextRange, "AXSelectedTextRange"},
      {AccessibilityAttribute::kFocusedWindow, "AXFocusedWindow"},
      {AccessibilityAttribute::kChildren, "AXChildren"},
  };
  // Each attribute must map to its exact AX string, because a near miss would name an attribute
  // that does not exist.
  for (const auto& [attribute, name] : names) EXPECT_EQ(axAttributeName(attribute), name);
}

// Codes the core has no name for still reach its reason strings by number.
TEST(AccessibilityMappingTest, PassesEveryAXErrorThroughByNumber) {
  const std::pair<std::int32_t, AccessibilityStatus> codes[] = {
      {0, AccessibilityStatus::kSuccess},
      {-25202, AccessibilityStatus::kInvalidElement},
      {-25205, AccessibilityStatus::kAttributeUnsupported},
      {-25211, AccessibilityStatus::kAPIDisabled},
      {-25212, AccessibilityStatus::kNoValue},
      {-25214, static_cast<AccessibilityStatus>(-25214)},  // kAXErrorNotEnoughPrecision
  };
  for (const auto& [axError, status] : codes) {
    EXPECT_EQ(accessibilityStatusFromAXError(axError), status) << axError;
  }
}

TEST(AccessibilityMappingTest, OnlyArraysOfElementsAreElementArrays) {
  using enum AXValueKind;
  // An empty list counts as an element array, while a single value of any other kind makes the
  // list not one.
  EXPECT_TRUE(isElementArray({}));
  EXPECT_TRUE(isElementArray({element, element}));
  EXPECT_FALSE(isElementArray({element, string}));
  EXPECT_FALSE(isElementArray({other}));
}

}  // namespace
}  // namespace glimra::macos
