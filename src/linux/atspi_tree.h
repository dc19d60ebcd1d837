#pragma once

#include <atspi/atspi.h>

#include <cstdint>
#include <vector>

#include "linux/atspi_call.h"
#include "linux/atspi_roles.h"
#include "linux/glib_handles.h"

// What an application's accessibility tree holds, read through libatspi:
// an element's states, role and children; the registered applications,
// their windows and their focus. Every read is a call to the application
// (nothing is cached) and ends at its first failure, as atspi::diagnose
// tells it. Main thread only.

namespace glimra::atspi::tree {

using AccessiblePtr = glib::Object<AtspiAccessible>;

// The element's states; a defunct element, or one whose states cannot be
// read, is a failure.
Fallible<StateSet> statesOf(AtspiAccessible* accessible);

Fallible<AtspiRole> roleOf(AtspiAccessible* accessible);

// The children in the application's order; a child that is gone by the
// time it is asked for is left out.
Fallible<std::vector<AccessiblePtr>> childrenOf(AtspiAccessible* accessible);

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


// Whether the element is an application's root, the one element that
// answers for the application's focus and windows.
bool isApplicationRoot(AtspiAccessible* accessible);

struct RegisteredApplication {
  AccessiblePtr root;
  std::int32_t processIdentifier = 0;
};

// The applications the registry lists, with their processes as the bus
// daemon knows them; one that leaves while it is asked about is left out.
Fallible<std::vector<RegisteredApplication>> registeredApplications();

// The root of the application of this process; kInvalidElement when no
// registered application has it.
Fallible<AccessiblePtr> applicationOfProcess(std::int32_t processIdentifier);

// The application's window with STATE_ACTIVE, or null. A window that
// closes while it is asked about is passed over.
Fallible<AccessiblePtr> activeWindowOf(AtspiAccessible* application);

// The active window, else the first top-level window that is showing.
Fallible<AccessiblePtr> focusedWindowOf(AtspiAccessible* application);

// The focused element in `window`, or null: through the toolkit's
// Collection interface in one call where it offers one, else by a bounded
// walk.
Fallible<AccessiblePtr> focusedElementIn(AtspiAccessible* window);

// The focused element in the application's active window, or null.
Fallible<AccessiblePtr> focusedElementOf(AtspiAccessible* application);

}  // namespace glimra::atspi::tree
