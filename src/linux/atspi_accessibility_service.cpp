#include "linux/atspi_accessibility_service.h"

#include <atspi/atspi.h>
#include <glib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "linux/atspi_bus.h"
#include "linux/atspi_call.h"
#include "linux/atspi_roles.h"
#include "linux/atspi_tree.h"
#include "linux/glib_handles.h"

namespace glimra {
namespace {

using Status = AccessibilityStatus;
using atspi::AtspiCall;
using atspi::diagnose;
using atspi::Failure;
using atspi::failureOf;
using atspi::Fallible;
using atspi::StateSet;
using atspi::tree::AccessiblePtr;
using atspi::tree::activeWindowOf;
using atspi::tree::applicationOfProcess;
using atspi::tree::childrenOf;
using atspi::tree::focusedElementIn;
using atspi::tree::focusedElementOf;
using atspi::tree::focusedWindowOf;
using atspi::tree::interfaceOf;
using atspi::tree::isApplicationRoot;
using atspi::tree::registeredApplications;
using atspi::tree::RegisteredApplication;
using atspi::tree::roleOf;
using atspi::tree::statesOf;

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
  // Whether an earlier query of this object found it alive.
  bool checked = false;
};

// What a query of an application or object asks: the object, and its
// states, read before anything else is asked of it: a toolkit may still
// answer for an element it has destroyed, marked STATE_DEFUNCT, and such an
// element is gone all the same. A query for the children of an object
// found alive before asks no states (the children need none): the window
// walk asks each element its role and then its children, and this saves
// one round trip of the five it costs. Children are elements of their own,
// each checked at its own first query, and what describes the element
// itself (role, value, settable value) is always checked afresh.
struct QueryTarget {
  AccessiblePtr lookedUp;  // an application's root, found for this query
  AtspiAccessible* accessible = nullptr;
  StateSet states;
};

Fallible<QueryTarget> targetOf(AtspiElement& element, AccessibilityAttribute attribute) {
  QueryTarget target;
  if (element.kind == AtspiElement::Kind::kApplication) {
    // Looked up anew, so its states are read anew.
    Fallible<AccessiblePtr> root = applicationOfProcess(element.processIdentifier);
    if (!root.ok()) return root.failure();
    target.lookedUp = std::move(*root);
    target.accessible = target.lookedUp.get();
  } else {
    target.accessible = element.accessible.get();
    if (attribute == AccessibilityAttribute::kChildren && element.checked) return target;
  }
  const Fallible<StateSet> states = statesOf(target.accessible);
  if (!states.ok()) return states.failure();
  element.checked = true;
  target.states = states.value();
  return target;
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

AtspiAccessibilityService::AtspiAccessibilityService()
    : AtspiAccessibilityService(std::make_shared<X11Display>()) {}
AtspiAccessibilityService::AtspiAccessibilityService(std::shared_ptr<X11Display> display)
    : windows_(std::move(display)) {}
AtspiAccessibilityService::~AtspiAccessibilityService() = default;

bool AtspiAccessibilityService::isProcessTrusted() {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  trustedBus_ = atspi::usableAccessibilityBus();
  return trustedBus_.has_value();
}

bool AtspiAccessibilityService::connect() { return atspi::connectLibatspi(trustedBus_); }

std::optional<RunningApplication> AtspiAccessibilityService::runningApplication(
    std::int32_t processIdentifier) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  if (std::optional<RunningApplication> owner = windows_.runningApplication(processIdentifier)) {
    return owner;
  }
  if (processIdentifier <= 0 || !connect()) return std::nullopt;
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
  if (!connect()) return answer(Failure{Status::kAPIDisabled});

  switch (atspiElement->kind) {
    case AtspiElement::Kind::kSystemWide:
      if (attribute != AccessibilityAttribute::kFocusedElement) {
        return answer(Failure{Status::kAttributeUnsupported});
      }
      return systemWideFocus();
    case AtspiElement::Kind::kApplication:
    case AtspiElement::Kind::kObject: {
      const Fallible<QueryTarget> target = targetOf(*atspiElement, attribute);
      if (!target.ok()) return answer(target.failure());
      return objectAttribute(target->accessible, target->states, attribute);
    }
  }
  return answer(Failure{Status::kIllegalArgument});
}

SettableAnswer AtspiAccessibilityService::isAttributeSettable(const ElementHandle& element,
                                                              AccessibilityAttribute attribute) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  auto* atspiElement = dynamic_cast<AtspiElement*>(element.get());
  if (atspiElement == nullptr) return SettableAnswer{Status::kIllegalArgument, false};
  if (!connect()) return SettableAnswer{Status::kAPIDisabled, false};

  switch (atspiElement->kind) {
    case AtspiElement::Kind::kSystemWide:
      return SettableAnswer{Status::kSuccess, false};
    case AtspiElement::Kind::kApplication:
    case AtspiElement::Kind::kObject: {
      const Fallible<QueryTarget> target = targetOf(*atspiElement, attribute);
      if (!target.ok()) return SettableAnswer{target.status(), false};
      return settableOf(target->accessible, target->states, attribute);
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
