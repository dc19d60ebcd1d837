/*
 * Starts a private D-Bus session bus for a test, then at-spi-bus-launcher on it, then the AT-SPI
 * registry on the accessibility bus the launcher offers, and tears them down again in the
 * destructor. start creates a temporary runtime directory and fills environment_, which all three
 * steps share. It then runs startSessionBus, startLauncher and startRegistry in that order,
 * because each needs the address the previous one stored. Readiness is found by polling: the
 * address dbus-daemon prints, the answer to GetAddress, and the registry's pid. The bus and
 * registry are not our children, so they are watched through /proc and stopped by signals.
 */
#include "support/private_accessibility_bus.h"

#include <dbus/dbus.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <poll.h>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "linux/dbus_handles.h"

namespace glimra::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bounds each wait during startup; the error messages spell out "10 s", so they must change with
// it.
constexpr std::chrono::seconds kStartupTimeout{10};
// Time a process gets after SIGTERM before SIGKILL, and again after SIGKILL, for children and
// other processes alike.
constexpr std::chrono::milliseconds kStopGracePeriod{2000};
constexpr std::chrono::milliseconds kPollPause{10};
// Passed to openPrivateBus and used for the GetAddress and pid queries; only StartServiceByName
// waits longer.
constexpr int kCallTimeoutMilliseconds = 2000;

// Debian's place first, then that of older releases.
constexpr const char* kLauncherPaths[] = {"/usr/libexec/at-spi-bus-launcher",
                                          "/usr/lib/at-spi2-core/at-spi-bus-launcher"};

// A session bus of our own: one socket, authentication as the same user,
// everything allowed, and no service directories, so nothing is ever
// activated behind the test's back.
constexpr char kSessionConfiguration[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

// ---- libdbus, just enough to wait for the daemons -------------------------

using dbus::Message;

// A private connection to the bus at `address`, or none.
dbus::PrivateConnection connectTo(const std::string& address) {
  return dbus::openPrivateBus(address, kCallTimeoutMilliseconds);
}

// Sends `message` and waits at most timeoutMilliseconds; only the reply is kept, and callers treat
// a null one as failure.
Message call(DBusConnection* connection, Message message, int timeoutMilliseconds) {
  return dbus::callAndWait(connection, message.get(), timeoutMilliseconds).reply;
}

// A call to the bus daemon's own interface with `name` as its single string argument; callers may
// append more, as startRegistry appends the flags of StartServiceByName.
Message busDaemonCall(const char* method, const char* name) {
  Message message =
      dbus::methodCall(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method);
  dbus_message_append_args(message.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  return message;
}

// None while the launcher has not yet claimed org.a11y.Bus on the session bus, or when the reply
// holds no string, which is what lets startLauncher keep asking.
std::optional<std::string> addressOfAccessibilityBus(DBusConnection* session) {
  Message reply =
      call(session, dbus::methodCall("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"),
           kCallTimeoutMilliseconds);
  const char* address = nullptr;
  if (!reply ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID)) {
    return std::nullopt;
  }
  // The string points into the reply, so it is copied before the reply is freed.
  return std::string(address);
}

// The pid of the connection owning `name`, or -1 when the query fails; stopProcess skips any pid
// <= 0.
pid_t processOfName(DBusConnection* bus, const char* name) {
  Message reply =
      call(bus, busDaemonCall("GetConnectionUnixProcessID", name), kCallTimeoutMilliseconds);
  dbus_uint32_t pid = 0;
  if (!reply ||
      !dbus_message_get_args(reply.get(), nullptr, DBUS_TYPE_UINT32, &pid, DBUS_TYPE_INVALID)) {
    return -1;
  }
  return static_cast<pid_t>(pid);
}

// ---- Processes that are not our children ------------------------------------

// Whether `pid` has exited: gone, or a zombie its parent has not reaped
// (where init does not reap, orphans stay zombies).
bool processHasExited(pid_t pid) {
  // A line looks like "1234 (name) S 1 ...": the command name may itself hold spaces or
  // parentheses, so the state letter is taken two characters past the last ')'.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  // No readable stat file means the process is gone.
  if (!std::getline(stat, line)) return true;
  const size_t end = line.rfind(')');
  // A line too short to hold a state also counts as exited, so such a pid is never signalled.
  return end == std::string::npos || end + 2 >= line.size() || line[end + 2] == 'Z';
}

// Returns whether `pid` exited before `limit` ran out, checking every kPollPause.
bool awaitProcessExit(pid_t pid, std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  while (!processHasExited(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

// These are not our children, so there is nothing to reap: SIGTERM, a grace period, then SIGKILL.
// The pid <= 0 guard matters because kill with 0 or -1 would signal a whole process group or every
// process.
void stopProcess(pid_t pid) {
  if (pid <= 0 || processHasExited(pid)) return;
  ::kill(pid, SIGTERM);
  if (awaitProcessExit(pid, kStopGracePeriod)) return;
  ::kill(pid, SIGKILL);
  awaitProcessExit(pid, kStopGracePeriod);
}

}  // namespace

std::unique_ptr<PrivateAccessibilityBus> PrivateAccessibilityBus::start(const Options& options) {
  // mkdtemp replaces the XXXXXX in place, so `path` ends up naming the created directory.
  std::string path = (std::filesystem::temp_directory_path() / "glimra-a11y-XXXXXX").string();
  if (mkdtemp(path.data()) == nullptr) {
    throw std::runtime_error("cannot create a runtime directory: " +
                             std::generic_category().message(errno));
  }
  // From here on the destructor cleans up whatever has been started.
  std::unique_ptr<PrivateAccessibilityBus> bus(new PrivateAccessibilityBus(path));
  // Children run with a display of the caller's choosing, a runtime directory inside the private
  // one and in-memory GSettings. The inherited AT-SPI, Wayland and D-Bus starter variables are
  // given no value.
  bus->environment_ = {
      {"DISPLAY", options.display},           {"XDG_RUNTIME_DIR", path},
      {"GSETTINGS_BACKEND", "memory"},        {"AT_SPI_BUS_ADDRESS", std::nullopt},
      {"AT_SPI_DISPLAY", std::nullopt},       {"WAYLAND_DISPLAY", std::nullopt},
      {"DBUS_STARTER_ADDRESS", std::nullopt}, {"DBUS_STARTER_BUS_TYPE", std::nullopt}};
  // Order matters: the launcher needs the session bus address, the registry the accessibility bus
  // address.
  bus->startSessionBus();
  bus->startLauncher(options);
  bus->startRegistry();
  return bus;
}

PrivateAccessibilityBus::PrivateAccessibilityBus(std::filesystem::path runtimeDirectory)
    : runtimeDirectory_(std::move(runtimeDirectory)), log_(makeMemoryLog("accessibility-bus")) {}

PrivateAccessibilityBus::~PrivateAccessibilityBus() {
  // The launcher's group holds the accessibility bus and the registry too;
  // the launcher takes the bus down and clears what it published.
  if (launcher_) launcher_->stop(kStopGracePeriod);
  // The bus and registry pids come from D-Bus queries; if they outlived the launcher's stop they
  // are stopped here, and processHasExited makes this a no-op otherwise.
  stopProcess(registryPid_);
  stopProcess(accessibilityBusPid_);
  // The session bus goes last, since the launcher and its bus were clients of it.
  if (sessionBus_) sessionBus_->stop(kStopGracePeriod);
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(runtimeDirectory_, ignored);
}

void PrivateAccessibilityBus::startSessionBus() {
  const std::filesystem::path socket = runtimeDirectory_ / "bus";
  std::string configuration = kSessionConfiguration;
  // 8 is the length of "@SOCKET@".
  configuration.replace(configuration.find("@SOCKET@"), 8, socket.string());
  const std::filesystem::path configurationFile = runtimeDirectory_ / "session.conf";
  // The temporary stream is flushed and closed at the end of this statement, before dbus-daemon is
  // spawned to read the file.
  std::ofstream(configurationFile) << configuration;
  std::filesystem::create_directories(runtimeDirectory_ / "home");

  sessionBusAddress_ = "unix:path=" + socket.string();
  // Kept in environment_ so that the launcher, which copies environment_, finds this bus.
  environment_["DBUS_SESSION_BUS_ADDRESS"] = sessionBusAddress_;
  // The write end is passed to the daemon, which --print-address=3 makes write its address there.
  Pipe address = makePipe();
  sessionBus_ = ChildProcess::spawn(
      "dbus-daemon", {.arguments = {"--config-file=" + configurationFile.string(), "--nofork",
                                    "--print-address=3"},
                      .environment = environment_,
                      .standardOutput = log_.get(),
                      .standardError = log_.get(),
                      .passedDescriptor = address.writeEnd.get()});
  sessionBusPid_ = sessionBus_->pid();
  // With our copy of the write end closed, end of file on the read end means the daemon has
  // exited.
  address.writeEnd.reset();

  // dbus-daemon prints its address once it accepts connections.
  const Clock::time_point deadline = Clock::now() + kStartupTimeout;
  std::string printed;
  while (printed.find('\n') == std::string::npos) {
    // Rounding up keeps a remainder such as 0.4 ms from truncating to 0 ms and failing before the
    // deadline.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining <= 0ms) {
      throw std::runtime_error("dbus-daemon did not start within 10 s\n" + logTail(log_));
    }
    pollfd polled{address.readEnd.get(), POLLIN, 0};
    // A timeout or a failed poll just goes round again; the deadline check above ends the loop.
    if (poll(&polled, 1, static_cast<int>(remaining.count())) <= 0) continue;
    char buffer[256];
    const ssize_t count = read(address.readEnd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // End of file or a read error other than EINTR: the daemon closed its end without printing an
    // address.
    if (count <= 0) throw std::runtime_error("dbus-daemon exited\n" + logTail(log_));
    printed.append(buffer, static_cast<size_t>(count));
  }
}

void PrivateAccessibilityBus::startLauncher(const Options& options) {
  const char* launcher = nullptr;
  for (const char* candidate : kLauncherPaths) {
    // Takes the first candidate that is executable; the break keeps a later path from replacing
    // it.
    if (access(candidate, X_OK) == 0) launcher = candidate;
    if (launcher != nullptr) break;
  }
  if (launcher == nullptr) throw std::runtime_error("at-spi-bus-launcher is not installed");

  // A copy, so the private HOME and cleared XDG directories apply to the launcher and what it
  // starts, not to environment_.
  EnvironmentChanges environment = environment_;
  environment["HOME"] = (runtimeDirectory_ / "home").string();
  environment["XDG_CONFIG_HOME"] = std::nullopt;
  environment["XDG_DATA_HOME"] = std::nullopt;
  environment["XDG_CACHE_HOME"] = std::nullopt;
  // Its own group, so that stopping it reaches the bus and the registry it
  // starts.
  launcher_ = ChildProcess::spawn(
      launcher, {.arguments = {"--launch-immediately",
                               options.accessibilityEnabled ? "--a11y=1" : "--a11y=0"},
                 .environment = std::move(environment),
                 .standardOutput = log_.get(),
                 .standardError = log_.get(),
                 .ownProcessGroup = true});
  launcherPid_ = launcher_->pid();

  // A connection of our own to the private session bus, used only to poll GetAddress.
  const dbus::PrivateConnection session = connectTo(sessionBusAddress_);
  if (!session) throw std::runtime_error("cannot connect to the private session bus");
  const Clock::time_point deadline = Clock::now() + kStartupTimeout;
  while (true) {
    if (std::optional<std::string> address = addressOfAccessibilityBus(session.get())) {
      accessibilityBusAddress_ = std::move(*address);
      return;
    }
    // A launcher that has exited will never offer a bus, so waiting stops early instead of running
    // to the deadline.
    if (launcher_->hasExited() || Clock::now() >= deadline) {
      throw std::runtime_error("at-spi-bus-launcher did not offer a bus within 10 s\n" +
                               logTail(log_));
    }
    std::this_thread::sleep_for(kPollPause);
  }
}

void PrivateAccessibilityBus::startRegistry() {
  const dbus::PrivateConnection bus = connectTo(accessibilityBusAddress_);
  if (!bus) throw std::runtime_error("cannot connect to the accessibility bus");
  // The daemon answers for its own name, so this is the accessibility bus's pid, kept for the
  // destructor.
  accessibilityBusPid_ = processOfName(bus.get(), DBUS_SERVICE_DBUS);

  // StartServiceByName takes the name and a uint32 flags word, here 0; the reply arrives once the
  // service has started or failed.
  Message start = busDaemonCall("StartServiceByName", "org.a11y.atspi.Registry");
  const dbus_uint32_t flags = 0;
  dbus_message_append_args(start.get(), DBUS_TYPE_UINT32, &flags, DBUS_TYPE_INVALID);
  // The full startup timeout, 10000 ms, since starting a service takes longer than a plain query.
  const int timeout = static_cast<int>(std::chrono::milliseconds(kStartupTimeout).count());
  if (!call(bus.get(), std::move(start), timeout)) {
    throw std::runtime_error("the registry did not start within 10 s\n" + logTail(log_));
  }
  // A pid <= 0 means no connection owns the name any longer, although starting it succeeded.
  registryPid_ = processOfName(bus.get(), "org.a11y.atspi.Registry");
  if (registryPid_ <= 0) throw std::runtime_error("the registry left\n" + logTail(log_));
}

}  // namespace glimra::testing
