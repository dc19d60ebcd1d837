#include "platform/linux/atspi_accessibility_service.h"

#include <atspi/atspi.h>
#include <glib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/atspi_bus.h"
#include "platform/linux/atspi_call.h"
#include "platform/linux/atspi_roles.h"
#include "platform/linux/glib_handles.h"
#include "protocol/utf8.h"

namespace glimra {
namespace {

using Status = AccessibilityStatus;
using atspi::AtspiCall;
using atspi::diagnose;
using atspi::Failure;
using atspi::failureOf;
using atspi::Fallible;
using atspi::StateSet;

// Bounds on what a query reads from an application that reports nonsense.
constexpr gint kMostApplications = 1000;
constexpr gint kMostChildren = 10000;
// The walk that looks for the focused element where a toolkit offers no
// Collection interface: depth first, in the application's order.
constexpr int kMostElementsSearchedForFocus = 1000;
constexpr int kDeepestLevelSearchedForFocus = 32;

constexpr char kApplicationRootPath[] = "/org/a11y/atspi/accessible/root";

// ---- Ownership at the C boundary -----------------------------------------

using AccessiblePtr = glib::Object<AtspiAccessible>;

AccessiblePtr addReference(AtspiAccessible* accessible) {
  return AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
}

// ---- Reading elements ------------------------------------------------------

Fallible<StateSet> statesOf(AtspiAccessible* accessible) {
  AtspiCall call;
  const glib::Object<AtspiStateSet> set(atspi_accessible_get_state_set(accessible));
  if (set && !atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT)) {
    return StateSet{static_cast<std::uint64_t>(set->states)};
  }
  // A failed GetState looks like a defunct element, and a defunct element
  // that still answers is gone all the same.
  return Failure{diagnose(accessible, call).value_or(Status::kInvalidElement)};
}

Fallible<AtspiRole> roleOf(AtspiAccessible* accessible) {
  AtspiCall call;
  const AtspiRole role = atspi_accessible_get_role(accessible, call.error());
  if (!call.reportedError() && role != ATSPI_ROLE_INVALID) return role;
  if (const std::optional<Status> status = diagnose(accessible, call)) return Failure{*status};
  if (call.reportedError()) return Failure{Status::kFailure};
  return role;
}

// The children in the application's order; a child that is gone by the
// time it is asked for is left out.
Fallible<std::vector<AccessiblePtr>> childrenOf(AtspiAccessible* accessible) {
  AtspiCall countCall;
  const gint count = atspi_accessible_get_child_count(accessible, countCall.error());
  if (count < 0) return failureOf(accessible, countCall);
  std::vector<AccessiblePtr> children;
  for (gint index = 0; index < std::min(count, kMostChildren); ++index) {
    AtspiCall call;
    AccessiblePtr child(atspi_accessible_get_child_at_index(accessible, index, call.error()));
    if (child) {
      children.push_back(std::move(child));
      continue;
    }
    if (const std::optional<Status> status = diagnose(accessible, call)) return Failure{*status};
  }
  return children;
}

// One of the element's interfaces (AtspiText and the like), or null when it
// does not offer it. libatspi answers a failed interface query with "not
// offered": only its duration tells a timeout apart.
template <typename Interface>
Fallible<glib::Object<Interface>> interfaceOf(AtspiAccessible* accessible,
                                              Interface* (*get)(AtspiAccessible*)) {
  AtspiCall call;
  glib::Object<Interface> offered(get(accessible));
  if (!offered && call.waitedOutTimeout()) return Failure{Status::kCannotComplete};
  return offered;
}

bool isApplicationRoot(AtspiAccessible* accessible) {
  return accessible->parent.path != nullptr &&
         std::string_view(accessible->parent.path) == kApplicationRootPath;
}

// ---- Applications ----------------------------------------------------------

struct RegisteredApplication {
  AccessiblePtr root;
  std::int32_t processIdentifier = 0;
};

// The applications the registry lists, with their processes as the bus
// daemon knows them; one that leaves while it is asked about is left out.
Fallible<std::vector<RegisteredApplication>> registeredApplications() {
  const AccessiblePtr desktop(atspi_get_desktop(0));
  if (!desktop) return Failure{Status::kFailure};
  AtspiCall countCall;
  const gint count = atspi_accessible_get_child_count(desktop.get(), countCall.error());
  if (count < 0) return failureOf(desktop.get(), countCall);
  std::vector<RegisteredApplication> applications;
  for (gint index = 0; index < std::min(count, kMostApplications); ++index) {
    AtspiCall call;
    AccessiblePtr root(atspi_accessible_get_child_at_index(desktop.get(), index, call.error()));
    if (!root) {
      if (const std::optional<Status> status = diagnose(desktop.get(), call)) {
        return Failure{*status};
      }
      continue;
    }
    AtspiCall processCall;
    const guint pid = atspi_accessible_get_process_id(root.get(), processCall.error());
    if (processCall.reportedError() || pid == 0 || pid > G_MAXINT32) continue;
    applications.push_back({std::move(root), static_cast<std::int32_t>(pid)});
  }
  return applications;
}

Fallible<AccessiblePtr> applicationOfProcess(std::int32_t processIdentifier) {
  Fallible<std::vector<RegisteredApplication>> applications = registeredApplications();
  if (!applications.ok()) return applications.failure();
  for (RegisteredApplication& application : *applications) {
    if (application.processIdentifier == processIdentifier) return std::move(application.root);
  }
  return Failure{Status::kInvalidElement};
}

// The application's window with STATE_ACTIVE, or null. A window that closes
// while it is asked about is passed over.
Fallible<AccessiblePtr> activeWindowOf(AtspiAccessible* application) {
  Fallible<std::vector<AccessiblePtr>> windows = childrenOf(application);
  if (!windows.ok()) return windows.failure();
  for (AccessiblePtr& window : *windows) {
    const Fallible<StateSet> states = statesOf(window.get());
    if (states.status() == Status::kInvalidElement) continue;
    if (!states.ok()) return states.failure();
    if (states.value().has(ATSPI_STATE_ACTIVE)) return std::move(window);
  }
  return AccessiblePtr();
}

// The active window, else the first top-level window that is showing.
Fallible<AccessiblePtr> focusedWindowOf(AtspiAccessible* application) {
  Fallible<std::vector<AccessiblePtr>> windows = childrenOf(application);
  if (!windows.ok()) return windows.failure();
  AccessiblePtr firstShowing;
  for (AccessiblePtr& window : *windows) {
    const Fallible<StateSet> states = statesOf(window.get());
    if (states.status() == Status::kInvalidElement) continue;
    if (!states.ok()) return states.failure();
    if (states.value().has(ATSPI_STATE_ACTIVE)) return std::move(window);
    if (!firstShowing && states.value().has(ATSPI_STATE_SHOWING)) firstShowing = std::move(window);
  }
  return firstShowing;
}

// The first element with STATE_FOCUSED below `element`, depth first.
class FocusSearch {
 public:
  Fallible<AccessiblePtr> below(AtspiAccessible* element, int depth) {
    if (depth >= kDeepestLevelSearchedForFocus) return AccessiblePtr();
    Fallible<std::vector<AccessiblePtr>> children = childrenOf(element);
    if (!children.ok()) return children.failure();
    for (AccessiblePtr& child : *children) {
      if (++searched_ > kMostElementsSearchedForFocus) return AccessiblePtr();
      const Fallible<StateSet> states = statesOf(child.get());
      if (states.status() == Status::kInvalidElement) continue;
      if (!states.ok()) return states.failure();
      if (states.value().has(ATSPI_STATE_FOCUSED)) return std::move(child);
      Fallible<AccessiblePtr> found = below(child.get(), depth + 1);
      if (!found.ok() || *found) return found;
    }
    return AccessiblePtr();
  }

 private:
  int searched_ = 0;
};

void releaseMatches(GArray* matches) {
  for (guint index = 0; index < matches->len; ++index) {
    g_object_unref(g_array_index(matches, AtspiAccessible*, index));
  }
  g_array_free(matches, TRUE);
}

// The focused element in `window`, or null: through the toolkit's
// Collection interface in one call where it offers one, else by a bounded
// walk.
Fallible<AccessiblePtr> focusedElementIn(AtspiAccessible* window) {
  Fallible<glib::Object<AtspiCollection>> collection =
      interfaceOf(window, atspi_accessible_get_collection_iface);
  if (!collection.ok()) return collection.failure();
  if (const glib::Object<AtspiCollection>& matcher = *collection) {
    GArray* focusedState = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    const AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(focusedState, focused);
    const glib::Object<AtspiStateSet> states(atspi_state_set_new(focusedState));
    g_array_free(focusedState, TRUE);
    const glib::Object<AtspiMatchRule> rule(atspi_match_rule_new(
        states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
        ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    AtspiCall call;
    GArray* matches = atspi_collection_get_matches(
        matcher.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, call.error());
    if (matches != nullptr) {
      AccessiblePtr first;
      if (matches->len > 0) first = addReference(g_array_index(matches, AtspiAccessible*, 0));
      releaseMatches(matches);
      return first;
    }
    // A toolkit whose Collection fails while the window still answers is
    // searched by walking.
    if (const std::optional<Status> status = diagnose(window, call)) return Failure{*status};
  }
  return FocusSearch().below(window, 0);
}

Fallible<AccessiblePtr> focusedElementOf(AtspiAccessible* application) {
  Fallible<AccessiblePtr> window = activeWindowOf(application);
  if (!window.ok() || !*window) return window;
  return focusedElementIn(window->get());
}

// ---- Attribute values ------------------------------------------------------

AttributeAnswer answer(Failure failure) {
  return AttributeAnswer{failure.status, std::monostate{}};
}

AttributeAnswer elementAnswer(Fallible<AccessiblePtr> element,
                              const std::function<ElementHandle(AccessiblePtr)>& wrap) {
  if (!element.ok()) return answer(element.failure());
  if (!*element) return answer(Failure{Status::kNoValue});
  return AttributeAnswer{Status::kSuccess, wrap(std::move(*element))};
}

// An element as the core holds it: the system-wide element, the application
// of a process (looked up on the bus whenever it is queried), or an object
// of an application.
class AtspiElement final : public AccessibilityElement {
 public:
  enum class Kind { kSystemWide, kApplication, kObject };

  static ElementHandle systemWide() { return std::make_shared<AtspiElement>(Kind::kSystemWide); }
  static ElementHandle application(std::int32_t processIdentifier) {
    auto element = std::make_shared<AtspiElement>(Kind::kApplication);
    element->processIdentifier = processIdentifier;
    return element;
  }
  static ElementHandle object(AccessiblePtr accessible) {
    auto element = std::make_shared<AtspiElement>(Kind::kObject);
    element->accessible = std::move(accessible);
    return element;
  }

  explicit AtspiElement(Kind kind) : kind(kind) {}

  const Kind kind;
  std::int32_t processIdentifier = 0;
  AccessiblePtr accessible;
  // An object's states as its latest query read them.
  std::optional<StateSet> states;
};

// The states of an object, read before anything else is asked of it: a
// toolkit may still answer for an element it has destroyed, marked
// STATE_DEFUNCT, and such an element is gone all the same. The handle keeps
// them, and a query for its children takes the kept ones instead of asking
// again: the window walk asks each element its role and then its children,
// and this saves one round trip of the five it costs. Children are elements
// of their own, each checked at its own first query, and what describes the
// element itself (role, value, settable value) is always checked afresh.
Fallible<StateSet> statesFor(AtspiElement& element, AccessibilityAttribute attribute) {
  if (attribute == AccessibilityAttribute::kChildren && element.states) return *element.states;
  const Fallible<StateSet> states = statesOf(element.accessible.get());
  if (states.ok()) element.states = states.value();
  return states;
}

ElementHandle wrapObject(AccessiblePtr accessible) {
  return AtspiElement::object(std::move(accessible));
}

// Whether the element offers Text, asked only of one whose states allow
// typing: for no other element does it decide anything. (libatspi keeps an
// element's interfaces once it has asked for them.)
Fallible<bool> offersTypingText(AtspiAccessible* accessible, StateSet states) {
  if (!atspi::statesAllowTyping(states)) return false;
  const Fallible<glib::Object<AtspiText>> text =
      interfaceOf(accessible, atspi_accessible_get_text_iface);
  if (!text.ok()) return text.failure();
  return *text != nullptr;
}

Fallible<atspi::AXRoles> rolesOf(AtspiAccessible* accessible, StateSet states) {
  const Fallible<AtspiRole> role = roleOf(accessible);
  if (!role.ok()) return role.failure();
  const Fallible<bool> offersText = offersTypingText(accessible, states);
  if (!offersText.ok()) return offersText.failure();
  return atspi::axRolesFor(
      {.role = role.value(), .states = states, .offersText = offersText.value()});
}

AttributeAnswer stringAnswer(const std::optional<std::string>& value) {
  if (!value) return answer(Failure{Status::kNoValue});
  return AttributeAnswer{Status::kSuccess, *value};
}

// The selection, else the caret, of an element with the Text interface.
AttributeAnswer selectedTextRangeOf(AtspiAccessible* accessible) {
  const Fallible<glib::Object<AtspiText>> text =
      interfaceOf(accessible, atspi_accessible_get_text_iface);
  if (!text.ok()) return answer(text.failure());
  if (!*text) return answer(Failure{Status::kAttributeUnsupported});
  AtspiText* textInterface = text->get();

  AtspiCall selectionsCall;
  const gint selections = atspi_text_get_n_selections(textInterface, selectionsCall.error());
  if (selections < 0 || selectionsCall.reportedError()) {
    return answer(failureOf(accessible, selectionsCall));
  }
  if (selections > 0) {
    AtspiCall rangeCall;
    const std::unique_ptr<AtspiRange, glib::FreeDeleter> range(
        atspi_text_get_selection(textInterface, 0, rangeCall.error()));
    if (!range || rangeCall.reportedError()) return answer(failureOf(accessible, rangeCall));
    return AttributeAnswer{Status::kSuccess, OtherAccessibilityValue{}};
  }
  AtspiCall caretCall;
  const gint caret = atspi_text_get_caret_offset(textInterface, caretCall.error());
  if (caret >= 0 && !caretCall.reportedError()) {
    return AttributeAnswer{Status::kSuccess, OtherAccessibilityValue{}};
  }
  if (const std::optional<Status> status = diagnose(accessible, caretCall)) {
    return answer(Failure{*status});
  }
  return answer(Failure{caretCall.reportedError() ? Status::kFailure : Status::kNoValue});
}

// The text of an element with the Text interface.
AttributeAnswer textValueOf(AtspiAccessible* accessible) {
  const Fallible<glib::Object<AtspiText>> text =
      interfaceOf(accessible, atspi_accessible_get_text_iface);
  if (!text.ok()) return answer(text.failure());
  if (!*text) return answer(Failure{Status::kAttributeUnsupported});
  AtspiText* textInterface = text->get();
  AtspiCall call;
  const glib::Text value(atspi_text_get_text(textInterface, 0, -1, call.error()));
  if (!value || call.reportedError()) return answer(failureOf(accessible, call));
  return AttributeAnswer{Status::kSuccess, makeValidUTF8(value.get())};
}

// An attribute of an object whose states have been read.
AttributeAnswer objectAttribute(AtspiAccessible* accessible, StateSet states,
                                AccessibilityAttribute attribute) {
  switch (attribute) {
    case AccessibilityAttribute::kFocusedElement:
      if (!isApplicationRoot(accessible)) return answer(Failure{Status::kAttributeUnsupported});
      return elementAnswer(focusedElementOf(accessible), wrapObject);
    case AccessibilityAttribute::kFocusedWindow:
      if (!isApplicationRoot(accessible)) return answer(Failure{Status::kAttributeUnsupported});
      return elementAnswer(focusedWindowOf(accessible), wrapObject);
    case AccessibilityAttribute::kRole:
    case AccessibilityAttribute::kSubrole: {
      Fallible<atspi::AXRoles> roles = rolesOf(accessible, states);
      if (!roles.ok()) return answer(roles.failure());
      return stringAnswer(attribute == AccessibilityAttribute::kRole ? roles->role
                                                                     : roles->subrole);
    }
    case AccessibilityAttribute::kValue:
      return textValueOf(accessible);
    case AccessibilityAttribute::kSelectedTextRange:
      return selectedTextRangeOf(accessible);
    case AccessibilityAttribute::kChildren: {
      Fallible<std::vector<AccessiblePtr>> children = childrenOf(accessible);
      if (!children.ok()) return answer(children.failure());
      std::vector<ElementHandle> handles;
      handles.reserve(children->size());
      for (AccessiblePtr& child : *children) handles.push_back(wrapObject(std::move(child)));
      return AttributeAnswer{Status::kSuccess, std::move(handles)};
    }
  }
  return answer(Failure{Status::kAttributeUnsupported});
}

// Only the value can be set, and only of text the user can type into
// (atspi::takesTypedText), with or without EditableText: Chromium offers it
// for none of its inputs, text areas or editable regions.
SettableAnswer settableOf(AtspiAccessible* accessible, StateSet states,
                          AccessibilityAttribute attribute) {
  if (attribute != AccessibilityAttribute::kValue) return SettableAnswer{Status::kSuccess, false};
  const Fallible<bool> offersText = offersTypingText(accessible, states);
  if (!offersText.ok()) return SettableAnswer{offersText.status(), false};
  return SettableAnswer{Status::kSuccess, atspi::takesTypedText(states, offersText.value())};
}

}  // namespace

// ---- The service -------------------------------------------------------------

AtspiAccessibilityService::AtspiAccessibilityService() = default;
AtspiAccessibilityService::~AtspiAccessibilityService() = default;

bool AtspiAccessibilityService::isProcessTrusted() {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  return atspi::usableAccessibilityBus().has_value();
}

std::optional<RunningApplication> AtspiAccessibilityService::runningApplication(
    std::int32_t processIdentifier) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  if (std::optional<RunningApplication> owner = windows_.runningApplication(processIdentifier)) {
    return owner;
  }
  if (processIdentifier <= 0 || !atspi::connectLibatspi()) return std::nullopt;
  Fallible<AccessiblePtr> root = applicationOfProcess(processIdentifier);
  if (!root.ok()) return std::nullopt;
  RunningApplication application;
  application.processIdentifier = processIdentifier;
  AtspiCall call;
  const glib::Text name(atspi_accessible_get_name(root->get(), call.error()));
  if (name && *name != '\0' && !call.reportedError()) {
    application.localizedName = makeValidUTF8(name.get());
  }
  return application;
}

std::optional<RunningApplication> AtspiAccessibilityService::frontmostApplication() {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  PlatformResult<std::optional<RunningApplication>> frontmost = windows_.frontmostApplication();
  // The accessibility interface has no way to tell "no display" from "none".
  if (!frontmost.ok()) return std::nullopt;
  return std::move(frontmost.value());
}

ElementHandle AtspiAccessibilityService::applicationElement(std::int32_t processIdentifier) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  return AtspiElement::application(processIdentifier);
}

ElementHandle AtspiAccessibilityService::systemWideElement() {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  return AtspiElement::systemWide();
}

AttributeAnswer AtspiAccessibilityService::copyAttributeValue(const ElementHandle& element,
                                                              AccessibilityAttribute attribute) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  auto* atspiElement = dynamic_cast<AtspiElement*>(element.get());
  if (atspiElement == nullptr) return answer(Failure{Status::kIllegalArgument});
  if (!atspi::connectLibatspi()) return answer(Failure{Status::kAPIDisabled});

  switch (atspiElement->kind) {
    case AtspiElement::Kind::kSystemWide:
      if (attribute != AccessibilityAttribute::kFocusedElement) {
        return answer(Failure{Status::kAttributeUnsupported});
      }
      return systemWideFocus();
    case AtspiElement::Kind::kApplication: {
      // Looked up anew, so its states are read anew.
      Fallible<AccessiblePtr> root = applicationOfProcess(atspiElement->processIdentifier);
      if (!root.ok()) return answer(root.failure());
      const Fallible<StateSet> states = statesOf(root->get());
      if (!states.ok()) return answer(states.failure());
      return objectAttribute(root->get(), states.value(), attribute);
    }
    case AtspiElement::Kind::kObject: {
      const Fallible<StateSet> states = statesFor(*atspiElement, attribute);
      if (!states.ok()) return answer(states.failure());
      return objectAttribute(atspiElement->accessible.get(), states.value(), attribute);
    }
  }
  return answer(Failure{Status::kIllegalArgument});
}

SettableAnswer AtspiAccessibilityService::isAttributeSettable(const ElementHandle& element,
                                                              AccessibilityAttribute attribute) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  auto* atspiElement = dynamic_cast<AtspiElement*>(element.get());
  if (atspiElement == nullptr) return SettableAnswer{Status::kIllegalArgument, false};
  if (!atspi::connectLibatspi()) return SettableAnswer{Status::kAPIDisabled, false};

  switch (atspiElement->kind) {
    case AtspiElement::Kind::kSystemWide:
      return SettableAnswer{Status::kSuccess, false};
    case AtspiElement::Kind::kApplication: {
      Fallible<AccessiblePtr> root = applicationOfProcess(atspiElement->processIdentifier);
      if (!root.ok()) return SettableAnswer{root.status(), false};
      const Fallible<StateSet> states = statesOf(root->get());
      if (!states.ok()) return SettableAnswer{states.status(), false};
      return settableOf(root->get(), states.value(), attribute);
    }
    case AtspiElement::Kind::kObject: {
      const Fallible<StateSet> states = statesFor(*atspiElement, attribute);
      if (!states.ok()) return SettableAnswer{states.status(), false};
      return settableOf(atspiElement->accessible.get(), states.value(), attribute);
    }
  }
  return SettableAnswer{Status::kIllegalArgument, false};
}

// The focus of the application whose window X11 has active; failing that,
// of any application with an active window.
AttributeAnswer AtspiAccessibilityService::systemWideFocus() {
  Fallible<std::vector<RegisteredApplication>> applications = registeredApplications();
  if (!applications.ok()) return answer(applications.failure());
  if (const std::optional<std::int32_t> frontmost = windows_.activeWindowProcess()) {
    std::stable_partition(applications->begin(), applications->end(),
                          [&](const RegisteredApplication& application) {
                            return application.processIdentifier == *frontmost;
                          });
  }
  for (RegisteredApplication& application : *applications) {
    Fallible<AccessiblePtr> window = activeWindowOf(application.root.get());
    if (window.status() == Status::kInvalidElement) continue;
    if (!window.ok()) return answer(window.failure());
    if (!*window) continue;
    return elementAnswer(focusedElementIn(window->get()), wrapObject);
  }
  return answer(Failure{Status::kNoValue});
}

}  // namespace glimra
