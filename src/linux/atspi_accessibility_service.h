#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "linux/x11/x11_window_service.h"
#include "platform/accessibility_service.h"
#include "runtime/sequence_checker.h"

namespace glimra {

// The accessibility interface of a Linux desktop through AT-SPI 2
// (libatspi), with the frontmost application and window owners from X11.
//
// Trust: the process is trusted when the accessibility bus answers and
// accessibility is enabled (atspi::usableAccessibilityBus, asked over
// libdbus connections of our own); libatspi is initialised (once per
// process, which it cannot undo) only after the check has succeeded, on the
// first query, and connects to the bus the check has just found answering
// (atspi::connectLibatspi).
//
// Queries go to the application: libatspi uses the data it caches from
// events only while its own event loop runs, an event listener is
// registered or a cache mask is set, and the service does none of these.
// (ATSPI_CACHE_NONE itself is no option: libatspi 2.46 then asks for states
// from inside its own D-Bus dispatch and deadlocks.) Every query of an
// element first reads its states, except that a query for the children
// of a handle an earlier query found alive reads none.
//
// Roles and editability: atspi::axRolesFor and atspi::takesTypedText
// decide from what the element exposes.
//
// Failures become statuses: the accessibility bus lost or never found
// kAPIDisabled; an application that left the bus, an element it no longer
// knows or reports STATE_DEFUNCT kInvalidElement; a call that waited out
// atspi::kMethodCallTimeout kCannotComplete; anything else kFailure
// (atspi::diagnose). A query ends at its first failure, so it waits at most about one
// method-call timeout. libatspi logs through GLib, whose messages the
// platform drops (silenceGLibMessages).
//
// Elements: the system-wide element answers kFocusedElement only (the
// focus of the application of X11's active window, else of any application
// with an active window); an application element looks its process up on
// the bus at every query; kFocusedElement and kFocusedWindow are answered
// by applications only.
//
// Main thread only; X11 is asked through the X11Display it is given.
class AtspiAccessibilityService final : public AccessibilityService {
 public:
  // With a display of its own for the X11 questions.
  AtspiAccessibilityService();
  explicit AtspiAccessibilityService(std::shared_ptr<X11Display> display);
  ~AtspiAccessibilityService() override;

  bool isProcessTrusted() override;
  std::optional<RunningApplication> runningApplication(std::int32_t processIdentifier) override;
  std::optional<RunningApplication> frontmostApplication() override;
  ElementHandle applicationElement(std::int32_t processIdentifier) override;
  ElementHandle systemWideElement() override;
  AttributeAnswer copyAttributeValue(const ElementHandle& element,
                                     AccessibilityAttribute attribute) override;
  SettableAnswer isAttributeSettable(const ElementHandle& element,
                                     AccessibilityAttribute attribute) override;

 private:
  // Whether libatspi is connected; it connects to the bus the last trust
  // check found, so that check is not made twice.
  bool connect();
  // The element with keyboard focus on the whole desktop.
  AttributeAnswer systemWideFocus();

  X11WindowService windows_;
  std::optional<std::string> trustedBus_;  // the last trust check's bus
  SequenceChecker sequence_;
};

}  // namespace glimra
