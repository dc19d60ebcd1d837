#include "linux/atspi_bus.h"

#include <atspi/atspi.h>
#include <glib.h>
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

#include "linux/x11/x11_properties.h"
#include "linux/x11/xcb_handles.h"

namespace glimra::atspi {

dbus::CallOutcome callAndWait(DBusConnection* connection, DBusMessage* message) {
  return dbus::callAndWait(connection, message, kMethodCallTimeoutMilliseconds);
}

bool errorMeansGone(std::string_view name) {
  return name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_NAME_HAS_NO_OWNER ||
         name == DBUS_ERROR_DISCONNECTED || name == DBUS_ERROR_UNKNOWN_OBJECT;
}

bool errorMeansNoReply(std::string_view name) {
  return name == DBUS_ERROR_NO_REPLY || name == DBUS_ERROR_TIMEOUT || name == DBUS_ERROR_TIMED_OUT;
}

namespace {

// A string or boolean out of the variant that Properties.Get answers.
template <int Type, typename T>
std::optional<T> variantValue(DBusMessage* reply) {
  DBusMessageIter iter;
  if (!dbus_message_iter_init(reply, &iter) ||
      dbus_message_iter_get_arg_type(&iter) != DBUS_TYPE_VARIANT) {
    return std::nullopt;
  }
  DBusMessageIter variant;
  dbus_message_iter_recurse(&iter, &variant);
  if (dbus_message_iter_get_arg_type(&variant) != Type) return std::nullopt;
  T value{};
  dbus_message_iter_get_basic(&variant, &value);
  return value;
}

// Where the address of the accessibility bus came from. Only the session
// bus's org.a11y.Bus can also say whether accessibility is enabled.
enum class BusOrigin { kEnvironment, kRootWindow, kSessionBus };

std::optional<std::string> nonEmptyVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// The session bus as libdbus finds it, without autolaunching one:
// DBUS_SESSION_BUS_ADDRESS, else the socket "bus" in XDG_RUNTIME_DIR.
std::optional<std::string> sessionBusAddress() {
  if (std::optional<std::string> address = nonEmptyVariable("DBUS_SESSION_BUS_ADDRESS")) {
    return address;
  }
  const std::optional<std::string> runtimeDirectory = nonEmptyVariable("XDG_RUNTIME_DIR");
  if (!runtimeDirectory) return std::nullopt;
  const std::string path = *runtimeDirectory + "/bus";
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  char* escaped = dbus_address_escape_value(path.c_str());
  if (escaped == nullptr) return std::nullopt;
  std::string address = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return address;
}

// The display libatspi reads the AT_SPI_BUS property from: AT_SPI_DISPLAY,
// else DISPLAY without its screen number.
std::optional<std::string> propertyDisplayName() {
  if (std::optional<std::string> display = nonEmptyVariable("AT_SPI_DISPLAY")) return display;
  std::optional<std::string> display = nonEmptyVariable("DISPLAY");
  if (!display) return std::nullopt;
  const std::size_t colon = display->rfind(':');
  const std::size_t dot = display->rfind('.');
  if (colon != std::string::npos && dot != std::string::npos && dot > colon) display->resize(dot);
  return display;
}

// The AT_SPI_BUS property of the X root window, which a bus launcher with
// X11 support sets.
std::optional<std::string> addressFromRootWindow() {
  if (std::getenv("DISPLAY") == nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr) {
    return std::nullopt;
  }
  const std::optional<std::string> displayName = propertyDisplayName();
  if (!displayName) return std::nullopt;
  int screenNumber = 0;
  const xcb::Connection connection = xcb::connectToNamedDisplay(*displayName, &screenNumber);
  if (!connection) return std::nullopt;
  const xcb_screen_t* screen = xcb::screenOfDisplay(connection.get(), screenNumber);
  if (screen == nullptr) return std::nullopt;
  // Only if it exists: asking must not create the atom.
  static constexpr std::string_view kProperty = "AT_SPI_BUS";
  const auto atom = xcb::awaitReply<xcb_intern_atom_reply_t>(
      connection.get(),
      xcb_intern_atom(connection.get(), 1, static_cast<std::uint16_t>(kProperty.size()),
                      kProperty.data()));
  if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;
  const std::optional<xcb::PropertyValue> value =
      xcb::readProperty(connection.get(), screen->root, atom->atom, XCB_ATOM_STRING, 8192);
  if (!value || value->format != 8) return std::nullopt;
  std::string address(value->bytes.begin(), value->bytes.end());
  address.resize(std::strlen(address.c_str()));
  if (address.empty()) return std::nullopt;
  return address;
}

std::optional<std::string> addressFromSessionBus(DBusConnection* session) {
  const dbus::Message message =
      dbus::methodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
  if (!message) return std::nullopt;
  const dbus::CallOutcome outcome = callAndWait(session, message.get());
  if (!outcome.reply) return std::nullopt;
  const char* address = nullptr;
  if (!dbus_message_get_args(outcome.reply.get(), nullptr, DBUS_TYPE_STRING, &address,
                             DBUS_TYPE_INVALID) ||
      address == nullptr || *address == '\0') {
    return std::nullopt;
  }
  return std::string(address);
}

enum class Enabled { kYes, kNo, kNobodyToAsk };

// org.a11y.Status IsEnabled of the running bus launcher. It is not started
// for the question: one started now would launch a bus of its own.
Enabled accessibilityEnabled(DBusConnection* session) {
  const dbus::Message message =
      dbus::methodCall("org.a11y.Bus", "/org/a11y/bus", DBUS_INTERFACE_PROPERTIES, "Get");
  if (!message) return Enabled::kNo;
  const char* interface = "org.a11y.Status";
  const char* property = "IsEnabled";
  dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                           DBUS_TYPE_INVALID);
  dbus_message_set_auto_start(message.get(), FALSE);
  const dbus::CallOutcome outcome = callAndWait(session, message.get());
  if (!outcome.reply) {
    return errorMeansGone(outcome.errorName) ? Enabled::kNobodyToAsk : Enabled::kNo;
  }
  const std::optional<dbus_bool_t> enabled =
      variantValue<DBUS_TYPE_BOOLEAN, dbus_bool_t>(outcome.reply.get());
  return enabled && *enabled ? Enabled::kYes : Enabled::kNo;
}

// An environment variable set while the object lives, then as it was.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value)
      : name_(name), previous_(nonEmptyVariable(name)) {
    g_setenv(name, value.c_str(), TRUE);
  }
  ~ScopedVariable() {
    if (previous_) {
      g_setenv(name_, previous_->c_str(), TRUE);
    } else {
      g_unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  const std::optional<std::string> previous_;
};

// libatspi connects once per process and cannot start over, so whether it
// did is the process's state, not a service's.
struct Libatspi {
  enum class State { kNotInitialised, kConnected, kUnusable };
  State state = State::kNotInitialised;
  // libatspi's connection to the accessibility bus, kept for the process.
  DBusConnection* bus = nullptr;
};

Libatspi& libatspi() {
  static Libatspi instance;
  return instance;
}

}  // namespace

std::optional<std::string> usableAccessibilityBus() {
  dbus::PrivateConnection session;
  if (const std::optional<std::string> address = sessionBusAddress())
    session = dbus::openPrivateBus(*address, kMethodCallTimeoutMilliseconds);

  std::optional<std::string> address = nonEmptyVariable("AT_SPI_BUS_ADDRESS");
  BusOrigin origin = BusOrigin::kEnvironment;
  if (!address) {
    address = addressFromRootWindow();
    origin = BusOrigin::kRootWindow;
  }
  if (!address && session) {
    address = addressFromSessionBus(session.get());
    origin = BusOrigin::kSessionBus;
  }
  if (!address || !dbus::openPrivateBus(*address, kMethodCallTimeoutMilliseconds))
    return std::nullopt;

  // Without a session bus there is nobody to ask either.
  const Enabled answer = session ? accessibilityEnabled(session.get()) : Enabled::kNobodyToAsk;
  const bool enabled = answer == Enabled::kYes ||
                       (answer == Enabled::kNobodyToAsk && origin != BusOrigin::kSessionBus);
  if (!enabled) return std::nullopt;
  return address;
}

bool connectLibatspi(const std::optional<std::string>& checkedAddress) {
  Libatspi& library = libatspi();
  if (library.state == Libatspi::State::kNotInitialised) {
    // With no bus, atspi_init prints warnings, and later calls abort.
    const std::optional<std::string> address =
        checkedAddress ? checkedAddress : usableAccessibilityBus();
    if (!address) return false;
    // libatspi connects to this bus, which has just answered, instead of
    // looking it up again: its own look-up may ask the session bus through
    // a shared connection whose set-up waits without a limit and whose call
    // waits 25 s. Its Hello still has no limit, which only a deadline of
    // the caller's covers. (Main thread, before libatspi has started
    // anything that reads the environment.)
    const ScopedVariable pinnedAddress("AT_SPI_BUS_ADDRESS", *address);
    // Startup time 0: no grace period beyond the method-call timeout.
    atspi_set_timeout(kMethodCallTimeoutMilliseconds, 0);
    // 1 would mean another part of the process initialised libatspi, on a
    // bus nobody here has checked.
    library.bus = atspi_init() == 0 ? atspi_get_a11y_bus() : nullptr;
    library.state =
        library.bus != nullptr ? Libatspi::State::kConnected : Libatspi::State::kUnusable;
  }
  return library.state == Libatspi::State::kConnected &&
         dbus_connection_get_is_connected(library.bus);
}

DBusConnection* libatspiBus() { return libatspi().bus; }

}  // namespace glimra::atspi
