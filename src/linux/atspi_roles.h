#pragma once

#include <atspi/atspi-constants.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

namespace glimra::atspi {

// The states an element reports, one bit per AtspiStateType.
struct StateSet {
  std::uint64_t bits = 0;

  static StateSet of(std::initializer_list<AtspiStateType> states);
  bool has(AtspiStateType state) const { return ((bits >> state) & 1u) != 0; }
};

// What an element exposes that decides what it is, read from the
// application: its role, its states and whether it offers the Text
// interface. EditableText does not count: Chromium offers Text but not
// EditableText for its inputs, text areas and editable regions.
struct Exposure {
  AtspiRole role = ATSPI_ROLE_INVALID;
  StateSet states;
  bool offersText = false;
};

// An element's role and subrole in the vocabulary the core compares.
struct AXRoles {
  std::optional<std::string> role;
  std::optional<std::string> subrole;
  bool operator==(const AXRoles&) const = default;
};

// Whether states like these can belong to text the user types into:
// STATE_EDITABLE without STATE_READ_ONLY (Qt 5 marks a read-only line edit
// with both). Only then does it matter whether the element offers Text.
bool statesAllowTyping(StateSet states);

// Whether the element takes typed text, whatever its role: its states allow
// typing and it offers Text, through which the typed text is read. An
// element that is editable without Text is no text field: it offers no
// text, caret or selection to read, so nothing shows that typing goes into
// it. The value of an element that takes typed text counts as settable.
bool takesTypedText(StateSet states, bool offersText);

// Maps what an element exposes onto the AX role names:
// - text it takes (takesTypedText) is "AXTextArea" with STATE_MULTI_LINE
//   and "AXTextField" without (Qt 5 and GTK 4 mark a single-line field with
//   neither line state), whatever its role: Chromium exposes an editable
//   <div contenteditable> as SECTION; PASSWORD_TEXT is always "AXTextField"
//   with the subrole "AXSecureTextField";
// - except that COMBO_BOX is "AXComboBox" with STATE_EDITABLE, else
//   "AXPopUpButton", and SPIN_BUTTON is always "AXIncrementor" (its value
//   is settable when it takes typed text);
// - ENTRY, PASSWORD_TEXT, TEXT and EDITBAR that take no typed text are
//   "AXStaticText", so read-only text is never taken for an input;
// - the containers the core repeats probes on: DOCUMENT_WEB, DOCUMENT_FRAME,
//   HTML_CONTAINER "AXWebArea"; PANEL, SECTION, FILLER, GROUPING, FORM
//   "AXGroup"; SCROLL_PANE, VIEWPORT "AXScrollArea"; FRAME, DIALOG, WINDOW,
//   ALERT "AXWindow"; APPLICATION "AXApplication";
// - controls by their usual AX names (see the table in the source);
// - every other role is "AX" followed by its AT-SPI name in CamelCase
//   ("table column header" is "AXTableColumnHeader");
// - INVALID, UNKNOWN and EXTENDED (a toolkit's own role) have no role.
// A pure function: it asks no application anything.
AXRoles axRolesFor(const Exposure& element);

}  // namespace glimra::atspi
