/*
 * Maps what an element exposes (role, states, whether it offers Text) onto the AX role and subrole
 * names the core compares, asking no application anything. axRolesFor first decides whether the
 * element takes typed text; such elements become text fields or areas, while combo boxes, spin
 * buttons and all other elements go through the role table in namedByRole, whose unlisted roles
 * get a name built from libatspi's own name for the role. StateSet keeps states as bits of one
 * 64-bit word, indexed by AtspiStateType value.
 */
#include "linux/atspi_roles.h"

#include <atspi/atspi.h>
#include <glib.h>

#include <string_view>

#include "linux/glib_handles.h"

namespace glimra::atspi {
namespace {

// A role with no subrole; the name is copied into the std::string inside AXRoles.
AXRoles named(const char* name) { return AXRoles{name, std::nullopt}; }

// Builds "AX" plus each word with its first letter uppercased and the rest kept as they are.
// Space, hyphen and underscore only start a new word and are dropped, so "page tab" and "page-tab"
// both give "AXPageTab", and a run of separators leaves no trace.
std::string camelCaseRoleName(std::string_view name) {
  std::string camel = "AX";
  bool wordStart = true;
  for (const char character : name) {
    if (character == ' ' || character == '-' || character == '_') {
      wordStart = true;
      continue;
    }
    camel += wordStart ? g_ascii_toupper(character) : character;
    wordStart = false;
  }
  return camel;
}

// The names by role alone, for elements that take no typed text.
AXRoles namedByRole(AtspiRole role, StateSet states) {
  switch (role) {
    case ATSPI_ROLE_INVALID:
    case ATSPI_ROLE_UNKNOWN:
    case ATSPI_ROLE_EXTENDED:
      return {};
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_EDITBAR:
      // Reached only for elements that take no typed text, since axRolesFor sends typing text
      // roles elsewhere first.
      return named("AXStaticText");
    case ATSPI_ROLE_COMBO_BOX:
      return named(states.has(ATSPI_STATE_EDITABLE) ? "AXComboBox" : "AXPopUpButton");
    case ATSPI_ROLE_DOCUMENT_WEB:
    case ATSPI_ROLE_DOCUMENT_FRAME:
    case ATSPI_ROLE_HTML_CONTAINER:
      return named("AXWebArea");
    case ATSPI_ROLE_PANEL:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_FILLER:
    case ATSPI_ROLE_GROUPING:
    case ATSPI_ROLE_FORM:
      return named("AXGroup");
    case ATSPI_ROLE_SCROLL_PANE:
    case ATSPI_ROLE_VIEWPORT:
      return named("AXScrollArea");
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_ALERT:
      return named("AXWindow");
    case ATSPI_ROLE_APPLICATION:
      return named("AXApplication");
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
      return named("AXButton");
    case ATSPI_ROLE_TOGGLE_BUTTON:
    case ATSPI_ROLE_CHECK_BOX:
      return named("AXCheckBox");
    case ATSPI_ROLE_RADIO_BUTTON:
      return named("AXRadioButton");
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_CAPTION:
    case ATSPI_ROLE_ACCELERATOR_LABEL:
      return named("AXStaticText");
    case ATSPI_ROLE_HEADING:
      return named("AXHeading");
    case ATSPI_ROLE_LINK:
      return named("AXLink");
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_ICON:
      return named("AXImage");
    case ATSPI_ROLE_LIST:
    case ATSPI_ROLE_LIST_BOX:
      return named("AXList");
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
      return named("AXMenu");
    case ATSPI_ROLE_MENU_BAR:
      return named("AXMenuBar");
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
      return named("AXMenuItem");
    case ATSPI_ROLE_PAGE_TAB_LIST:
      return named("AXTabGroup");
    case ATSPI_ROLE_SLIDER:
      return named("AXSlider");
    case ATSPI_ROLE_SPIN_BUTTON:
      return named("AXIncrementor");
    case ATSPI_ROLE_PROGRESS_BAR:
      return named("AXProgressIndicator");
    case ATSPI_ROLE_LEVEL_BAR:
      return named("AXLevelIndicator");
    case ATSPI_ROLE_SCROLL_BAR:
      return named("AXScrollBar");
    case ATSPI_ROLE_SPLIT_PANE:
      return named("AXSplitGroup");
    case ATSPI_ROLE_TABLE:
    case ATSPI_ROLE_TREE_TABLE:
      return named("AXTable");
    case ATSPI_ROLE_TREE:
      return named("AXOutline");
    case ATSPI_ROLE_TABLE_ROW:
      return named("AXRow");
    case ATSPI_ROLE_TABLE_CELL:
      return named("AXCell");
    case ATSPI_ROLE_TOOL_BAR:
      return named("AXToolbar");
    case ATSPI_ROLE_TOOL_TIP:
      return named("AXHelpTag");
    default:
      break;
  }
  // Keeps atspi_role_get_name to the roles libatspi defines; any value outside that range has no
  // role.
  if (static_cast<int>(role) < 0 || role >= ATSPI_ROLE_LAST_DEFINED) return {};
  // libatspi's name of the role, from its enum type: no application is asked.
  const glib::Text name(atspi_role_get_name(role));
  // A missing or empty name gives no role rather than a bare "AX".
  if (!name || *name == '\0') return {};
  // The string camelCaseRoleName returns lives to the end of this statement, so the pointer handed
  // to named is still valid while it is copied.
  return named(camelCaseRoleName(name.get()).c_str());
}

}  // namespace

StateSet StateSet::of(std::initializer_list<AtspiStateType> states) {
  StateSet set;
  // Each listed state sets the bit at its enum value; a state listed twice changes nothing.
  for (const AtspiStateType state : states) set.bits |= std::uint64_t{1} << state;
  return set;
}

bool statesAllowTyping(StateSet states) {
  return states.has(ATSPI_STATE_EDITABLE) && !states.has(ATSPI_STATE_READ_ONLY);
}

bool takesTypedText(StateSet states, bool offersText) {
  return statesAllowTyping(states) && offersText;
}

AXRoles axRolesFor(const Exposure& element) {
  // Controls with a text part keep their own names: the core counts an
  // editable combo box as text already, and a spin button by its value.
  const bool keepsItsName =
      element.role == ATSPI_ROLE_COMBO_BOX || element.role == ATSPI_ROLE_SPIN_BUTTON;
  // This test comes first so typing never turns a combo box or spin button into a text field: an
  // editable COMBO_BOX offering Text still goes to namedByRole and is "AXComboBox".
  if (keepsItsName || !takesTypedText(element.states, element.offersText)) {
    return namedByRole(element.role, element.states);
  }
  if (element.role == ATSPI_ROLE_PASSWORD_TEXT) return {"AXTextField", "AXSecureTextField"};
  // Example: a SECTION with EDITABLE and MULTI_LINE that offers Text is not kept by name, takes
  // typed text, is no PASSWORD_TEXT, and so is "AXTextArea".
  return named(element.states.has(ATSPI_STATE_MULTI_LINE) ? "AXTextArea" : "AXTextField");
}

}  // namespace glimra::atspi
