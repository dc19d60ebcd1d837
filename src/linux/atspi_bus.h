#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "linux/dbus_handles.h"

// Finding the accessibility bus, checking that it may be used (the
// process's trust, asked over libdbus connections of our own) and then
// connecting libatspi to it. Main thread only.

namespace glimra::atspi {

// libatspi's own method-call timeout (atspi_set_timeout, 800 ms unless an
// application changes it). Every D-Bus call of the backend waits at most
// this long; libatspi's 15-second grace for applications it has just met is
// switched off, since for a short-lived helper every application is new.
inline constexpr std::chrono::milliseconds kMethodCallTimeout{800};
inline constexpr int kMethodCallTimeoutMilliseconds = static_cast<int>(kMethodCallTimeout.count());

// A call of our own on `connection`, waiting at most kMethodCallTimeout.
dbus::CallOutcome callAndWait(DBusConnection* connection, DBusMessage* message);

// Whether a D-Bus error says the peer or the object is not there.
bool errorMeansGone(std::string_view name);
// Whether a D-Bus error says no reply came in time.
bool errorMeansNoReply(std::string_view name);

// The address of the accessibility bus when it answers and accessibility is
// enabled, else none. The bus is found as libatspi finds it
// (AT_SPI_BUS_ADDRESS; else the AT_SPI_BUS property of the X root window,
// unless WAYLAND_DISPLAY is set; else org.a11y.Bus GetAddress on the session
// bus) and must answer a Hello; org.a11y.Status IsEnabled on the session bus
// must be true. An address that did not come from the session bus counts as
// enabled when there is no session bus, or no org.a11y.Bus on it, to ask.
// Each connection's set-up (connect, authentication, Hello) and each call
// is bounded by kMethodCallTimeout, the root window's look-up by xcb's
// deadlines. Asked afresh at every call.
std::optional<std::string> usableAccessibilityBus();

// Whether libatspi is connected to a live accessibility bus. The first call
// initialises libatspi, once per process (it cannot start over), on a bus
// that has just passed the check: `checkedAddress`, the caller's own answer
// of usableAccessibilityBus, else one asked for now. With no bus libatspi
// would print warnings, and later calls abort.
bool connectLibatspi(const std::optional<std::string>& checkedAddress);

// libatspi's connection to the accessibility bus, kept for the process;
// null until connectLibatspi has succeeded. (atspi_get_a11y_bus would look
// the bus up again, without limits, once this connection is lost.)
DBusConnection* libatspiBus();

}  // namespace glimra::atspi
