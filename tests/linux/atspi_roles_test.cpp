/*
 * Table-driven checks that map an AT-SPI element to AX role and subrole strings, and that decide
 * whether the element takes typed text. An element here is its role, its state set and whether it
 * offers the Text interface. Each Case pairs an element, as a toolkit exposes it, with the role,
 * subrole and text flag it should get. expectCases runs axRolesFor and takesTypedText on every
 * case and labels each failure with the case's exposure string. The first test covers text-like
 * and editable elements, where the states and Text decide. The second covers roles that are named
 * from the role alone.
 */
#include "linux/atspi_roles.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace glimra::atspi {
namespace {

// Short aliases so that the state lists in the cases below fit on one line.
constexpr AtspiStateType kEditable = ATSPI_STATE_EDITABLE;
constexpr AtspiStateType kSingleLine = ATSPI_STATE_SINGLE_LINE;
constexpr AtspiStateType kMultiLine = ATSPI_STATE_MULTI_LINE;
constexpr AtspiStateType kReadOnly = ATSPI_STATE_READ_ONLY;
constexpr AtspiStateType kFocusable = ATSPI_STATE_FOCUSABLE;

// One element and its expected answers; the defaults let a case that gives only a role expect no
// subrole and no typed text.
struct Case {
  const char* exposure;  // who exposes an element so
  Exposure element;
  // std::nullopt means axRolesFor is expected to give no role at all, as for INVALID, UNKNOWN,
  // EXTENDED and ATSPI_ROLE_LAST_DEFINED below.
  std::optional<std::string> role;
  std::optional<std::string> subrole = std::nullopt;
  bool takesText = false;
};

// Uses EXPECT rather than ASSERT so one mismatch does not stop the remaining cases; SCOPED_TRACE
// attaches the exposure label to every failure inside the loop.
void expectCases(const std::vector<Case>& cases) {
  for (const Case& test : cases) {
    SCOPED_TRACE(test.exposure);
    const AXRoles roles = axRolesFor(test.element);
    EXPECT_EQ(roles.role, test.role);
    EXPECT_EQ(roles.subrole, test.subrole);
    // takesTypedText is given only the states and the Text flag, not the role, so the role mapping
    // and this decision are checked separately on the same element.
    EXPECT_EQ(takesTypedText(test.element.states, test.element.offersText), test.takesText);
  }
}

// Elements as the toolkits expose them (role, states and whether Text is
// offered, as read over AT-SPI from GTK 3.24, GTK 4, Qt 5 and Chromium),
// and the cases around them.
TEST(AtspiRolesTest, TextIsDecidedByWhatTheElementExposes) {
  // Across these cases, typed text is expected exactly when the element offers Text and is
  // editable without read-only. An editable ENTRY without Text is AXStaticText, and an editable
  // TABLE_CELL stays AXCell. COMBO_BOX becomes AXComboBox when editable and AXPopUpButton
  // otherwise. PASSWORD_TEXT gives AXTextField with the subrole AXSecureTextField. An editable
  // TEXT without a line state, as Qt 5 exposes it, is AXTextField, while MULTI_LINE makes it
  // AXTextArea.
  expectCases({
      {"Chromium <div contenteditable>",
       {ATSPI_ROLE_SECTION, StateSet::of({kEditable, kMultiLine, kFocusable}), true},
       "AXTextArea",
       std::nullopt,
       true},
      {"Chromium <textarea>",
       {ATSPI_ROLE_ENTRY, StateSet::of({kEditable, kMultiLine}), true},
       "AXTextArea",
       std::nullopt,
       true},
      {"Chromium <input>",
       {ATSPI_ROLE_ENTRY, StateSet::of({kEditable, kSingleLine}), true},
       "AXTextField",
       std::nullopt,
       true},
      {"GTK 3 Entry, and the entry of its editable ComboBox",
       {ATSPI_ROLE_TEXT, StateSet::of({kEditable, kSingleLine}), true},
       "AXTextField",
       std::nullopt,
       true},
      {"GTK 3 Entry with visibility off",
       {ATSPI_ROLE_PASSWORD_TEXT, StateSet::of({kEditable, kSingleLine}), true},
       "AXTextField",
       "AXSecureTextField",
       true},
      {"GTK 3 read-only Entry",
       {ATSPI_ROLE_TEXT, StateSet::of({kSingleLine}), true},
       "AXStaticText"},
      {"Chromium <input type=password>",
       {ATSPI_ROLE_PASSWORD_TEXT, StateSet::of({kEditable, kSingleLine}), true},
       "AXTextField",
       "AXSecureTextField",
       true},
      {"Chromium <input readonly>",
       {ATSPI_ROLE_ENTRY, StateSet::of({kSingleLine, kReadOnly}), true},
       "AXStaticText"},
      {"Chromium <select>",
       {ATSPI_ROLE_COMBO_BOX, StateSet::of({kFocusable}), true},
       "AXPopUpButton"},
      {"Chromium <input list=...>",
       {ATSPI_ROLE_COMBO_BOX, StateSet::of({kEditable, kSingleLine}), true},
       "AXComboBox",
       std::nullopt,
       true},
      {"Chromium <input type=number>, GTK 3 and 4 SpinButton",
       {ATSPI_ROLE_SPIN_BUTTON, StateSet::of({kEditable, kSingleLine}), true},
       "AXIncrementor",
       std::nullopt,
       true},
      {"Chromium <div>", {ATSPI_ROLE_SECTION, StateSet{}, true}, "AXGroup"},
      {"Chromium <button>", {ATSPI_ROLE_PUSH_BUTTON, StateSet::of({kFocusable}), true}, "AXButton"},
      {"Qt 5 QLineEdit, GTK 4 Entry",
       {ATSPI_ROLE_TEXT, StateSet::of({kEditable, kFocusable}), true},
       "AXTextField",
       std::nullopt,
       true},
      {"GTK 4 SearchEntry",
       {ATSPI_ROLE_ENTRY, StateSet::of({kEditable}), true},
       "AXTextField",
       std::nullopt,
       true},
      {"Qt 5 QLineEdit with echo mode Password",
       {ATSPI_ROLE_PASSWORD_TEXT, StateSet::of({kEditable}), true},
       "AXTextField",
       "AXSecureTextField",
       true},
      {"Qt 5 read-only QLineEdit",
       {ATSPI_ROLE_TEXT, StateSet::of({kEditable, kReadOnly}), true},
       "AXStaticText"},
      {"Qt 5 QTextEdit, GTK 3 and 4 TextView",
       {ATSPI_ROLE_TEXT, StateSet::of({kEditable, kMultiLine}), true},
       "AXTextArea",
       std::nullopt,
       true},
      {"Qt 5 read-only QTextEdit, GTK 4 read-only TextView",
       {ATSPI_ROLE_TEXT, StateSet::of({kMultiLine, kReadOnly}), true},
       "AXStaticText"},
      {"GTK 3 read-only TextView",
       {ATSPI_ROLE_TEXT, StateSet::of({kMultiLine}), true},
       "AXStaticText"},
      {"Qt 5 QSpinBox (not marked editable)",
       {ATSPI_ROLE_SPIN_BUTTON, StateSet::of({kFocusable}), true},
       "AXIncrementor"},
      {"GTK 3 ComboBoxText, Qt 5 QComboBox",
       {ATSPI_ROLE_COMBO_BOX, StateSet{}, false},
       "AXPopUpButton"},
      {"an editable COMBO_BOX without Text",
       {ATSPI_ROLE_COMBO_BOX, StateSet::of({kEditable}), false},
       "AXComboBox"},
      {"an editable TABLE_CELL without Text",
       {ATSPI_ROLE_TABLE_CELL, StateSet::of({kEditable}), false},
       "AXCell"},
      {"editable SECTION without Text",
       {ATSPI_ROLE_SECTION, StateSet::of({kEditable}), false},
       "AXGroup"},
      {"editable ENTRY without Text",
       {ATSPI_ROLE_ENTRY, StateSet::of({kEditable}), false},
       "AXStaticText"},
      {"a label with Text", {ATSPI_ROLE_LABEL, StateSet::of({kFocusable}), true}, "AXStaticText"},
  });
}

// Roles whose answer does not depend on the states. Several AT-SPI roles fold onto one AX name:
// FRAME, DIALOG, WINDOW and ALERT all become AXWindow.
TEST(AtspiRolesTest, OtherRolesAreNamedByTheirRoleAlone) {
  // An empty state set, so only the role can decide; these cases also leave the Text flag out.
  const StateSet none{};
  expectCases({
      {"DOCUMENT_WEB", {ATSPI_ROLE_DOCUMENT_WEB, none}, "AXWebArea"},
      {"DOCUMENT_FRAME", {ATSPI_ROLE_DOCUMENT_FRAME, none}, "AXWebArea"},
      {"HTML_CONTAINER", {ATSPI_ROLE_HTML_CONTAINER, none}, "AXWebArea"},
      {"PANEL", {ATSPI_ROLE_PANEL, none}, "AXGroup"},
      {"FILLER", {ATSPI_ROLE_FILLER, none}, "AXGroup"},
      {"GROUPING", {ATSPI_ROLE_GROUPING, none}, "AXGroup"},
      {"FORM", {ATSPI_ROLE_FORM, none}, "AXGroup"},
      {"SCROLL_PANE", {ATSPI_ROLE_SCROLL_PANE, none}, "AXScrollArea"},
      {"VIEWPORT", {ATSPI_ROLE_VIEWPORT, none}, "AXScrollArea"},
      {"FRAME", {ATSPI_ROLE_FRAME, none}, "AXWindow"},
      {"DIALOG", {ATSPI_ROLE_DIALOG, none}, "AXWindow"},
      {"WINDOW", {ATSPI_ROLE_WINDOW, none}, "AXWindow"},
      {"ALERT", {ATSPI_ROLE_ALERT, none}, "AXWindow"},
      {"APPLICATION", {ATSPI_ROLE_APPLICATION, none}, "AXApplication"},
      {"CHECK_BOX", {ATSPI_ROLE_CHECK_BOX, none}, "AXCheckBox"},
      {"RADIO_BUTTON", {ATSPI_ROLE_RADIO_BUTTON, none}, "AXRadioButton"},
      {"LINK", {ATSPI_ROLE_LINK, none}, "AXLink"},
      {"MENU_ITEM", {ATSPI_ROLE_MENU_ITEM, none}, "AXMenuItem"},
      // The rest: "AX" and the AT-SPI name in CamelCase.
      {"TABLE_COLUMN_HEADER", {ATSPI_ROLE_TABLE_COLUMN_HEADER, none}, "AXTableColumnHeader"},
      {"TERMINAL", {ATSPI_ROLE_TERMINAL, none}, "AXTerminal"},
      {"PARAGRAPH, editable without Text",
       {ATSPI_ROLE_PARAGRAPH, StateSet::of({kEditable})},
       "AXParagraph"},
      {"INVALID", {ATSPI_ROLE_INVALID, none}, std::nullopt},
      {"UNKNOWN", {ATSPI_ROLE_UNKNOWN, none}, std::nullopt},
      {"EXTENDED", {ATSPI_ROLE_EXTENDED, none}, std::nullopt},
      {"beyond the last role", {ATSPI_ROLE_LAST_DEFINED, none}, std::nullopt},
  });
}

}  // namespace
}  // namespace glimra::atspi
