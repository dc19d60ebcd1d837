/*
 * Reads an application's accessibility tree through libatspi, one call per read. Each call gets an
 * AtspiCall made just before it, whose start time and GError let diagnose turn a null, negative or
 * defunct answer into a status, or accept it when the element still answers. The element readers
 * (statesOf, roleOf, childrenOf) feed the application readers: registeredApplications lists the
 * desktop's children with their process ids, the window lookups scan an application's children by
 * state, and focus is found through Collection in one call or by a bounded depth-first walk.
 */
#include "linux/atspi_tree.h"

#include <glib.h>

#include <algorithm>
#include <string_view>
#include <utility>

namespace glimra::atspi::tree {
namespace {

// Bounds on what a query reads from an application that reports nonsense.
constexpr gint kMostApplications = 1000;
// Children past this many are never asked for: a count of 12000 yields the first 10000.
constexpr gint kMostChildren = 10000;
// The walk that looks for the focused element where a toolkit offers no
// Collection interface: depth first, in the application's order.
constexpr int kMostElementsSearchedForFocus = 1000;
// below returns at depth 32 before reading children; the window's children are read at depth 0, so
// the deepest elements examined are 32 levels below the window.
constexpr int kDeepestLevelSearchedForFocus = 32;

// The object path isApplicationRoot compares an element's path with.
constexpr char kApplicationRootPath[] = "/org/a11y/atspi/accessible/root";

// Takes a reference of its own, so the element outlives the array it came from once releaseMatches
// drops the array's references.
AccessiblePtr addReference(AtspiAccessible* accessible) {
  return AccessiblePtr(static_cast<AtspiAccessible*>(g_object_ref(accessible)));
}

// The first element with STATE_FOCUSED below `element`, depth first.
class FocusSearch {
 public:
  // Null when nothing focused is found within the bounds; otherwise the focused element or the
  // first failure that is not a vanished element. searched_ counts across every level of one
  // search, so the 1000 bounds the whole walk, not each level.
  Fallible<AccessiblePtr> below(AtspiAccessible* element, int depth) {
    if (depth >= kDeepestLevelSearchedForFocus) return AccessiblePtr();
    Fallible<std::vector<AccessiblePtr>> children = childrenOf(element);
    if (!children.ok()) return children.failure();
    for (AccessiblePtr& child : *children) {
      // The 1001st child examined ends the search with null, not a failure.
      if (++searched_ > kMostElementsSearchedForFocus) return AccessiblePtr();
      const Fallible<StateSet> states = statesOf(child.get());
      // A child that is gone is neither checked nor descended into; its siblings still are.
      if (states.status() == Status::kInvalidElement) continue;
      if (!states.ok()) return states.failure();
      // Returning before descending makes the result the first focused element in preorder.
      if (states.value().has(ATSPI_STATE_FOCUSED)) return std::move(child);
      Fallible<AccessiblePtr> found = below(child.get(), depth + 1);
      // Only a null from the subtree lets the siblings go on.
      if (!found.ok() || *found) return found;
    }
    return AccessiblePtr();
  }

 private:
  int searched_ = 0;
};

enum class WhenNoneIsActive { kNone, kFirstShowing };

// The application's window with STATE_ACTIVE; failing that, none or its
// first window with STATE_SHOWING. A window that closes while it is asked
// about is passed over.
Fallible<AccessiblePtr> activeOrShowingWindowOf(AtspiAccessible* application,
                                                WhenNoneIsActive fallback) {
  Fallible<std::vector<AccessiblePtr>> windows = childrenOf(application);
  if (!windows.ok()) return windows.failure();
  AccessiblePtr firstShowing;
  for (AccessiblePtr& window : *windows) {
    const Fallible<StateSet> states = statesOf(window.get());
    if (states.status() == Status::kInvalidElement) continue;
    if (!states.ok()) return states.failure();
    // An active window wins even when a showing one came before it.
    if (states.value().has(ATSPI_STATE_ACTIVE)) return std::move(window);
    if (fallback == WhenNoneIsActive::kFirstShowing && !firstShowing &&
        states.value().has(ATSPI_STATE_SHOWING)) {
      firstShowing = std::move(window);
    }
  }
  // Null when nothing is active and either the fallback is kNone or no window is showing.
  return firstShowing;
}

// Drops the reference the array holds for each element, then frees the array with its element
// data.
void releaseMatches(GArray* matches) {
  for (guint index = 0; index < matches->len; ++index) {
    g_object_unref(g_array_index(matches, AtspiAccessible*, index));
  }
  g_array_free(matches, TRUE);
}

}  // namespace

// ---- Reading elements ------------------------------------------------------

Fallible<StateSet> statesOf(AtspiAccessible* accessible) {
  // Made before the call, so its start time covers the call for waitedOutTimeout.
  AtspiCall call;
  const glib::Object<AtspiStateSet> set(atspi_accessible_get_state_set(accessible));
  if (set && !atspi_state_set_contains(set.get(), ATSPI_STATE_DEFUNCT)) {
    // set->states is taken as is: bit n stands for AtspiStateType n, as StateSet::has reads it.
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
  // A fault of the element or bus wins over whatever GError the call set.
  if (const std::optional<Status> status = diagnose(accessible, call)) return Failure{*status};
  if (call.reportedError()) return Failure{Status::kFailure};
  // No error, ROLE_INVALID and an element that answers: INVALID is the role it reports.
  return role;
}

Fallible<std::vector<AccessiblePtr>> childrenOf(AtspiAccessible* accessible) {
  AtspiCall countCall;
  const gint count = atspi_accessible_get_child_count(accessible, countCall.error());
  // A negative count is no answer, so failureOf turns "the element answers" into kFailure.
  if (count < 0) return failureOf(accessible, countCall);
  std::vector<AccessiblePtr> children;
  for (gint index = 0; index < std::min(count, kMostChildren); ++index) {
    AtspiCall call;
    AccessiblePtr child(atspi_accessible_get_child_at_index(accessible, index, call.error()));
    if (child) {
      children.push_back(std::move(child));
      continue;
    }
    // A null child while the parent still answers means the child left; it is skipped.
    if (const std::optional<Status> status = diagnose(accessible, call)) return Failure{*status};
  }
  return children;
}

bool isApplicationRoot(AtspiAccessible* accessible) {
  return accessible->parent.path != nullptr &&
         std::string_view(accessible->parent.path) == kApplicationRootPath;
}

// ---- Applications ----------------------------------------------------------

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
      // Diagnosed on the desktop: a null root while the registry still answers means the
      // application left, so it is skipped.
      if (const std::optional<Status> status = diagnose(desktop.get(), call)) {
        return Failure{*status};
      }
      continue;
    }
    AtspiCall processCall;
    const guint pid = atspi_accessible_get_process_id(root.get(), processCall.error());
    // Applications without a usable process id (an error, 0, or above the int32 range) are left
    // out, so the cast below fits.
    if (processCall.reportedError() || pid == 0 || pid > G_MAXINT32) continue;
    applications.push_back({std::move(root), static_cast<std::int32_t>(pid)});
  }
  return applications;
}

Fallible<AccessiblePtr> applicationOfProcess(std::int32_t processIdentifier) {
  Fallible<std::vector<RegisteredApplication>> applications = registeredApplications();
  if (!applications.ok()) return applications.failure();
  for (RegisteredApplication& application : *applications) {
    // With several roots for one process, the first in registry order is returned.
    if (application.processIdentifier == processIdentifier) return std::move(application.root);
  }
  return Failure{Status::kInvalidElement};
}

Fallible<AccessiblePtr> activeWindowOf(AtspiAccessible* application) {
  return activeOrShowingWindowOf(application, WhenNoneIsActive::kNone);
}

Fallible<AccessiblePtr> focusedWindowOf(AtspiAccessible* application) {
  return activeOrShowingWindowOf(application, WhenNoneIsActive::kFirstShowing);
}

Fallible<AccessiblePtr> focusedElementIn(AtspiAccessible* window) {
  // Only a timed-out query fails here; a null interface means Collection is not offered and the
  // walk is used.
  Fallible<glib::Object<AtspiCollection>> collection =
      interfaceOf(window, atspi_accessible_get_collection_iface);
  if (!collection.ok()) return collection.failure();
  if (const glib::Object<AtspiCollection>& matcher = *collection) {
    GArray* focusedState = g_array_new(FALSE, FALSE, sizeof(AtspiStateType));
    const AtspiStateType focused = ATSPI_STATE_FOCUSED;
    g_array_append_val(focusedState, focused);
    const glib::Object<AtspiStateSet> states(atspi_state_set_new(focusedState));
    g_array_free(focusedState, TRUE);
    // Matches elements with FOCUSED among their states; the other criteria are left empty.
    const glib::Object<AtspiMatchRule> rule(atspi_match_rule_new(
        states.get(), ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, nullptr,
        ATSPI_Collection_MATCH_ALL, nullptr, ATSPI_Collection_MATCH_ALL, FALSE));
    AtspiCall call;
    // A count of 1 asks for at most one match.
    GArray* matches = atspi_collection_get_matches(
        matcher.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, call.error());
    if (matches != nullptr) {
      AccessiblePtr first;
      if (matches->len > 0) first = addReference(g_array_index(matches, AtspiAccessible*, 0));
      releaseMatches(matches);
      // An empty answer is taken at its word: null, with no walk.
      return first;
    }
    // A toolkit whose Collection fails while the window still answers is
    // searched by walking.
    if (const std::optional<Status> status = diagnose(window, call)) return Failure{*status};
  }
  // Reached with no Collection, or with one that failed while the window answers.
  return FocusSearch().below(window, 0);
}

Fallible<AccessiblePtr> focusedElementOf(AtspiAccessible* application) {
  Fallible<AccessiblePtr> window = activeWindowOf(application);
  // A failure or the lack of an active window is returned as is; the showing-window fallback is
  // not used.
  if (!window.ok() || !*window) return window;
  return focusedElementIn(window->get());
}

}  // namespace glimra::atspi::tree
