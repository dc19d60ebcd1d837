#include "linux/atspi_call.h"

#include <dbus/dbus.h>

#include "linux/atspi_bus.h"
#include "linux/dbus_handles.h"

namespace glimra::atspi {
namespace {

using Clock = std::chrono::steady_clock;

// A failed call that lasted this long waited out the method-call timeout;
// the margin covers the clocks libdbus and libatspi measure it with.
constexpr Clock::duration kTimedOutAfter = kMethodCallTimeout * 95 / 100;

// Whether the application at `busName` still answers for the object at
// `path`: nothing when it does, else the status for its failure. GetRole is
// a method every accessible object has.
std::optional<Status> objectStatus(DBusConnection* connection, const char* busName,
                                   const char* path) {
  const dbus::Message message =
      dbus::methodCall(busName, path, "org.a11y.atspi.Accessible", "GetRole");
  if (!message) return Status::kFailure;
  const dbus::CallOutcome outcome = callAndWait(connection, message.get());
  if (outcome.reply) return std::nullopt;
  if (errorMeansGone(outcome.errorName) || outcome.errorName == DBUS_ERROR_UNKNOWN_METHOD ||
      outcome.errorName == DBUS_ERROR_UNKNOWN_INTERFACE) {
    return Status::kInvalidElement;
  }
  if (errorMeansNoReply(outcome.errorName)) return Status::kCannotComplete;
  return Status::kFailure;
}

std::optional<bool> nameHasOwner(DBusConnection* bus, const char* name) {
  const dbus::Message message =
      dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "NameHasOwner");
  if (!message) return std::nullopt;
  dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  const dbus::CallOutcome outcome = callAndWait(bus, message.get());
  dbus_bool_t owned = FALSE;
  if (!outcome.reply || !dbus_message_get_args(outcome.reply.get(), nullptr, DBUS_TYPE_BOOLEAN,
                                               &owned, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  return owned != FALSE;
}

}  // namespace

bool AtspiCall::waitedOutTimeout() const { return Clock::now() - started_ >= kTimedOutAfter; }

std::optional<Status> diagnose(AtspiAccessible* accessible, const AtspiCall& call) {
  DBusConnection* bus = libatspiBus();
  if (!dbus_connection_get_is_connected(bus)) return Status::kAPIDisabled;
  const AtspiApplication* application = accessible->parent.app;
  if (application == nullptr || application->bus == nullptr || application->bus_name == nullptr ||
      accessible->parent.path == nullptr) {
    return Status::kInvalidElement;
  }
  if (call.waitedOutTimeout()) return Status::kCannotComplete;
  const std::optional<bool> owned = nameHasOwner(bus, application->bus_name);
  if (!owned) return Status::kFailure;
  if (!*owned) return Status::kInvalidElement;
  return objectStatus(application->bus, application->bus_name, accessible->parent.path);
}

Failure failureOf(AtspiAccessible* accessible, const AtspiCall& call) {
  return Failure{diagnose(accessible, call).value_or(Status::kFailure)};
}

}  // namespace glimra::atspi
