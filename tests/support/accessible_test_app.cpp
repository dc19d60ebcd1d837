/*
 * Starts a Python accessibility test application as a child process and talks to it over two
 * channels. Commands go as lines through a socket passed as descriptor 3, and answers come back as
 * lines on the child's standard output, which expectLine reads against a deadline. start builds a
 * private HOME and environment, chooses the GTK 3 arguments or another toolkit's script, spawns
 * the interpreter, and waits for the ready line. For toolkits other than GTK 3 it then also waits
 * for the accessibility bus to report the focus through a helper script. The child's standard
 * error goes to a memory log whose tail is appended to each error thrown, and the destructor
 * resumes, stops and reaps the child and removes its home.
 */
#include "support/accessible_test_app.h"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace glimra::testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// GTK's start-up, the window manager and the bus registration together.
constexpr std::chrono::seconds kAnswerTimeout{20};
// How long the child gets after the first stop signal before it is killed outright.
constexpr std::chrono::milliseconds kStopGracePeriod{2000};

// Commands go through a socket rather than a pipe, so that sending to an
// application that has died fails with EPIPE instead of raising SIGPIPE.
struct CommandChannel {
  UniqueFd ours;
  UniqueFd theirs;
};
CommandChannel makeCommandChannel() {
  int ends[2];
  // SOCK_CLOEXEC keeps both ends out of unrelated children; the child's end is handed over
  // explicitly as passedDescriptor, which the command line names descriptor 3.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw std::runtime_error("cannot create a socket pair: " +
                             std::generic_category().message(errno));
  }
  return {UniqueFd(ends[0]), UniqueFd(ends[1])};
}

std::filesystem::path makeHome() {
  // mkdtemp writes the generated name into the string's own buffer, so the returned path is the
  // created directory.
  std::string path = (std::filesystem::temp_directory_path() / "glimra-gtk-XXXXXX").string();
  if (mkdtemp(path.data()) == nullptr) {
    throw std::runtime_error("cannot create a home: " + std::generic_category().message(errno));
  }
  return path;
}

using Toolkit = AccessibleTestApp::Toolkit;

// The scripts of the toolkits other than GTK 3, which all take the same
// options.
std::vector<std::string> toolkitArguments(Toolkit toolkit,
                                          const AccessibleTestApp::Options& options) {
  // Anything other than GTK 4 and Qt 5 falls to the Chromium script; GTK 3 never reaches this
  // function.
  const char* script = toolkit == Toolkit::kGtk4  ? GLIMRA_TEST_APP_DIRECTORY "/gtk4_test_app.py"
                       : toolkit == Toolkit::kQt5 ? GLIMRA_TEST_APP_DIRECTORY "/qt5_test_app.py"
                                                  : GLIMRA_TEST_APP_DIRECTORY "/chromium_test_app.py";
  std::vector<std::string> arguments = {script, "--focus", options.focus, "--command-fd", "3"};
  if (!options.programName.empty()) {
    arguments.insert(arguments.end(), {"--program-name", options.programName});
  }
  return arguments;
}

}  // namespace

std::unique_ptr<AccessibleTestApp> AccessibleTestApp::start(const EnvironmentChanges& environment,
                                                            const Options& options) {
  std::filesystem::path home = makeHome();
  // A copy is changed, so the caller's map stays as given and is what environment_ keeps for the
  // focus helper.
  EnvironmentChanges changes = environment;
  changes["HOME"] = home.string();
  // Unsetting the XDG directories makes the child's configuration, data and cache all resolve
  // under the private HOME.
  changes["XDG_CONFIG_HOME"] = std::nullopt;
  changes["XDG_DATA_HOME"] = std::nullopt;
  changes["XDG_CACHE_HOME"] = std::nullopt;
  changes["GDK_BACKEND"] = "x11";
  // These are removed so inherited values cannot turn off the accessibility bridge or change
  // modules and theme.
  changes["NO_AT_BRIDGE"] = std::nullopt;
  changes["GTK_MODULES"] = std::nullopt;
  changes["GTK_THEME"] = std::nullopt;

  UniqueFd log = makeMemoryLog("accessible-test-app");
  Pipe output = makePipe();
  CommandChannel commands = makeCommandChannel();
  std::vector<std::string> arguments = {GLIMRA_ACCESSIBLE_TEST_APP,
                                        "--layout",
                                        options.layout,
                                        "--focus",
                                        options.focus,
                                        "--labels",
                                        std::to_string(options.labels),
                                        "--title",
                                        options.title,
                                        "--command-fd",
                                        "3"};
  if (!options.applicationId.empty()) {
    arguments.insert(arguments.end(), {"--application-id", options.applicationId});
  }
  if (!options.programName.empty()) {
    arguments.insert(arguments.end(), {"--program-name", options.programName});
  }
  // The other toolkits replace the whole list, so layout, labels, title and applicationId do not
  // reach them.
  if (options.toolkit != Toolkit::kGtk3) arguments = toolkitArguments(options.toolkit, options);
  // Qt's AT-SPI bridge is forced on and Qt is put on X11 through xcb.
  if (options.toolkit == Toolkit::kQt5) {
    changes["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    changes["QT_QPA_PLATFORM"] = "xcb";
  }
  // Debian's interpreter, which has python3-gi; one earlier in PATH may not.
  ChildProcess process =
      ChildProcess::spawn("/usr/bin/python3", {.arguments = std::move(arguments),
                                               .environment = std::move(changes),
                                               .standardOutput = output.writeEnd.get(),
                                               .standardError = log.get(),
                                               .passedDescriptor = commands.theirs.get(),
                                               // Chromium's processes stay in the driver's group.
                                               .ownProcessGroup =
                                                   options.toolkit == Toolkit::kChromium});
  // The parent drops its copies of the child's ends; with the write end still open here, read in
  // expectLine would never see end-of-file after the child exits.
  output.writeEnd.reset();
  commands.theirs.reset();

  std::unique_ptr<AccessibleTestApp> app(
      new AccessibleTestApp(std::move(process), std::move(output.readEnd), std::move(commands.ours),
                            std::move(log), std::move(home)));
  // These are set after construction because the constructor does not take them.
  app->toolkit_ = options.toolkit;
  app->environment_ = environment;
  // The GTK 3 application reports no focus for layouts other than form and dialog: the default
  // form expects "ready focus=entry", and layout "many" expects "ready focus=none".
  const bool focusable = options.layout == "form" || options.layout == "dialog" ||
                         options.toolkit != Toolkit::kGtk3;
  app->expectLine("ready focus=" + (focusable ? options.focus : "none"));
  app->awaitAccessibleFocus(options.focus);
  return app;
}

// pid_ is read from process_ in this list, which works because process_ is declared before pid_ in
// the class.
AccessibleTestApp::AccessibleTestApp(ChildProcess process, UniqueFd output, UniqueFd commands,
                                     UniqueFd log, std::filesystem::path home)
    : process_(std::move(process)),
      pid_(process_.pid()),
      output_(std::move(output)),
      commands_(std::move(commands)),
      log_(std::move(log)),
      home_(std::move(home)) {}

AccessibleTestApp::~AccessibleTestApp() {
  process_.signal(SIGCONT);
  process_.stop(kStopGracePeriod);
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(home_, ignored);
}

void AccessibleTestApp::focus(const std::string& widget) {
  send("focus " + widget);
  expectLine("focused " + widget);
  awaitAccessibleFocus(widget);
}

void AccessibleTestApp::awaitAccessibleFocus(const std::string& widget) {
  if (toolkit_ == Toolkit::kGtk3) return;  // its script checks ATK itself
  // The helper gets the caller's environment and the same 20-second limit, and the process gets 5
  // seconds more, so the helper's own failure message normally arrives before the process is cut
  // off.
  const ProcessResult result = runProcess(
      "/usr/bin/python3",
      {.arguments = {GLIMRA_TEST_APP_DIRECTORY "/await_accessible_focus.py", "--pid",
                     std::to_string(pid_), "--name", widget, "--timeout",
                     std::to_string(kAnswerTimeout.count())},
       .environment = environment_,
       .timeout = kAnswerTimeout + 5s});
  if (result.exitStatus != 0) {
    throw std::runtime_error(result.standardError + logTail(log_));
  }
}

void AccessibleTestApp::destroyWidget(const std::string& widget) {
  send("destroy " + widget);
  expectLine("destroyed " + widget);
}

void AccessibleTestApp::send(const std::string& command) {
  const std::string line = command + "\n";
  // MSG_NOSIGNAL turns a dead peer into a failed call instead of SIGPIPE; a short send also counts
  // as failure and is not retried.
  if (::send(commands_.get(), line.data(), line.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("cannot send \"" + command + "\" to the test application");
  }
}

void AccessibleTestApp::expectLine(const std::string& expected) {
  // One deadline covers the whole line, however many reads it takes.
  const Clock::time_point deadline = Clock::now() + kAnswerTimeout;
  size_t end;
  while ((end = pending_.find('\n')) == std::string::npos) {
    // Rounding up keeps a remaining time under a millisecond, say 0.4 ms, as a 1 ms wait instead
    // of a zero-timeout spin.
    const auto remaining = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (remaining <= 0ms) {
      throw std::runtime_error("the test application did not print \"" + expected +
                               "\" within 20 s\n" + logTail(log_));
    }
    pollfd polled{output_.get(), POLLIN, 0};
    // A poll timeout or interruption loops back to the deadline check above.
    if (poll(&polled, 1, static_cast<int>(remaining.count())) <= 0) continue;
    char buffer[512];
    const ssize_t count = read(output_.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    // A read of 0 means the child closed its output; any other error ends the wait the same way.
    if (count <= 0) {
      throw std::runtime_error("the test application exited before printing \"" + expected +
                               "\"\n" + logTail(log_));
    }
    pending_.append(buffer, static_cast<size_t>(count));
  }
  // Only the first complete line is consumed; any text after it stays in pending_ for the next
  // call.
  const std::string line = pending_.substr(0, end);
  pending_.erase(0, end + 1);
  if (line != expected) {
    throw std::runtime_error("the test application printed \"" + line + "\" instead of \"" +
                             expected + "\"\n" + logTail(log_));
  }
}

}  // namespace glimra::testing
