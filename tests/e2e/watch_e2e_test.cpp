// `--watch` end to end: the real binary on a private X server with openbox,
// real client windows, and real Option chords through XTest.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/res.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <sstream>
#include <regex>

#include "e2e/helper_process.h"
#include "linux/x11/xcb_handles.h"
#include "support/fake_input.h"
#include "support/png_decoder.h"
#include "support/private_x_server.h"
#include "support/test_window.h"

namespace glimra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::PrivateXServer;
using testing::RunningHelper;
using testing::TestWindow;

constexpr std::uint32_t kPainterColor = 0x2266cc;
constexpr testing::DecodedPNG::Pixel kPainterPixel = {0x22, 0x66, 0xcc, 0xff};
constexpr const char* kHostID = "org.example.Host";
const std::regex kCaptureID("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");

mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

void writeDesktopEntry(const fs::path& applications, const std::string& id,
                       const std::string& name) {
  std::ofstream(applications / (id + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=true\n";
}

// The connections process `pid` holds to the X server of `display`, as the
// server counts its clients (X-Resource); -1 when it cannot tell.
int xConnectionsOf(const std::string& display, pid_t pid) {
  const xcb::Connection connection = xcb::connectToNamedDisplay(display, nullptr);
  if (!connection) return -1;
  xcb_connection_t* c = connection.get();
  const xcb_res_client_id_spec_t everyClient{0, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  const auto ids = xcb::awaitReply<xcb_res_query_client_ids_reply_t>(
      c, xcb_res_query_client_ids(c, 1, &everyClient));
  if (!ids) return -1;
  int count = 0;
  for (auto id = xcb_res_query_client_ids_ids_iterator(ids.get()); id.rem > 0;
       xcb_res_client_id_value_next(&id)) {
    if (xcb_res_client_id_value_value_length(id.data) >= 1 &&
        static_cast<pid_t>(*xcb_res_client_id_value_value(id.data)) == pid) {
      ++count;
    }
  }
  return count;
}

// The processor time process `pid` has used so far (user and system).
std::chrono::milliseconds cpuTimeOf(pid_t pid) {
  std::ifstream stream("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold spaces, start at the state (3rd).
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
  const long ticks = std::stol(field.at(11)) + std::stol(field.at(12));  // utime, stime
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

// A private desktop: X server, window manager, desktop entries, and a
// private directory for the captures. The helper runs as the superuser's
// "nobody" when the tests run as root, so that file permissions bind it.
class WatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    startServer();

    char pattern[] = "/tmp/glimra-watch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    fs::create_directories(root_ / "data" / "applications");
    writeDesktopEntry(root_ / "data" / "applications", "org.example.Painter", "Painter");
    writeDesktopEntry(root_ / "data" / "applications", kHostID, "Host");
    outputDirectory_ = root_ / "captures" / "private";
  }

  void TearDown() override {
    if (helper_) {
      EXPECT_EQ(helper_->standardError(), "");
      EXPECT_EQ(testing::eventSchemaProblems(helper_->output()), "");
    }
    helper_.reset();
    fs::remove_all(root_);
  }

  // A server on the display of serverOptions_, and keys typed into it.
  void startServer() {
    server_ = PrivateXServer::start(serverOptions_);
    input_.emplace(server_->display());
  }

  std::vector<std::string> launcher() const {
    if (::geteuid() != 0) return {};
    const std::string id = std::to_string(helperUser_);
    return {"setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"};
  }

  // Starts the helper, with `environment` on top of the desktop's, and
  // waits for `ready`.
  void startHelper(const testing::EnvironmentChanges& environment = {}) {
    if (::geteuid() == 0) {
      fs::create_directories(root_ / "captures");
      ASSERT_EQ(::chown((root_ / "captures").c_str(), helperUser_, helperUser_), 0);
    }
    testing::EnvironmentChanges desktop{{"DISPLAY", server_->display()},
                                        {"XDG_DATA_HOME", (root_ / "data").string()},
                                        {"XDG_DATA_DIRS", (root_ / "none").string()}};
    desktop.insert(environment.begin(), environment.end());
    helper_.emplace(std::vector<std::string>{"--watch", "--output-dir", outputDirectory_.string(),
                                             "--excluded-bundle-id", kHostID},
                    desktop, launcher());
    const std::optional<json> first = helper_->nextEvent(10s);
    ASSERT_TRUE(first);
    ASSERT_EQ(*first, json::parse(R"({"type":"ready"})"));
  }

  std::unique_ptr<TestWindow> showWindow(TestWindow::Options options) {
    auto window = std::make_unique<TestWindow>(server_->display(), options);
    window->show();
    window->activate();
    return window;
  }

  std::unique_ptr<TestWindow> showPainter(int width = 420, int height = 260) {
    return showWindow({.x = 200,
                       .y = 150,
                       .width = width,
                       .height = height,
                       .paint = [](int, int) { return kPainterColor; },
                       .title = "Canvas — sketch",
                       .applicationID = "org.example.Painter"});
  }

  void chord() {
    input_->optionChord();
  }

  json nextEvent() {
    std::optional<json> event = helper_->nextEvent(15s);
    EXPECT_TRUE(event) << "no event; stderr: " << helper_->standardError();
    return event.value_or(json());
  }

  // Checks a `captured` event against its `triggered` and returns the file.
  fs::path expectCaptured(const json& triggered, const json& captured) {
    EXPECT_EQ(triggered["type"], "triggered");
    EXPECT_EQ(captured["type"], "captured") << captured.dump();
    EXPECT_EQ(captured["id"], triggered["id"]);
    EXPECT_EQ(captured["capturedAt"], triggered["capturedAt"]);
    const std::string id = triggered["id"];
    EXPECT_TRUE(std::regex_match(id, kCaptureID)) << id;
    EXPECT_EQ(captured["name"], "glimra-" + id + ".png");
    EXPECT_EQ(captured["path"], (outputDirectory_ / ("glimra-" + id + ".png")).string());
    return captured.value("path", "");
  }

  // Makes the chord and expects it captured; returns its `triggered`.
  json chordCaptured() {
    chord();
    const json triggered = nextEvent();
    expectCaptured(triggered, nextEvent());
    return triggered;
  }

  PrivateXServer::Options serverOptions_{.withWindowManager = true, .width = 1280, .height = 800};
  // Sets one of the helper's soft limits (a prlimit option's name, such as
  // "nofile") as the helper's own user, who may raise it again later.
  void setHelperLimit(const std::string& resource, const std::string& soft) {
    std::vector<std::string> command = launcher();
    command.insert(command.end(), {"prlimit", "--pid", std::to_string(helper_->process().pid()),
                                   "--" + resource + "=" + soft + ":"});
    const testing::ProcessResult result = testing::runProcess(
        command[0], {.arguments = std::vector<std::string>(command.begin() + 1, command.end())});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  }

  // superuser's "nobody" by default
  uid_t helperUser_ = 65534;
  std::unique_ptr<PrivateXServer> server_;
  std::optional<testing::FakeInput> input_;
  fs::path root_;
  fs::path outputDirectory_;
  std::optional<RunningHelper> helper_;
};

TEST_F(WatchTest, AChordCapturesTheFrontmostWindowIntoAPrivateFile) {
  startHelper();
  EXPECT_EQ(modeOf(outputDirectory_), 0700u);
  const std::unique_ptr<TestWindow> painter = showPainter();

  chord();
  const json triggered = nextEvent();
  const json captured = nextEvent();
  const fs::path file = expectCaptured(triggered, captured);
  EXPECT_EQ(captured["sourceAppName"], "Painter");
  EXPECT_EQ(captured["sourceBundleIdentifier"], "org.example.Painter");
  EXPECT_EQ(captured["sourceWindowTitle"], "Canvas — sketch");
  EXPECT_TRUE(captured.value("sourceAppIconDataUrl", "").starts_with("data:image/png;base64,"));

  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(namesIn(outputDirectory_), std::vector<std::string>{file.filename().string()});
  const std::optional<testing::DecodedPNG> png = testing::decodePNGFile(file);
  ASSERT_TRUE(png);
  const TestWindow::Bounds frame = painter->frameBounds();
  EXPECT_EQ(png->width, frame.width);
  EXPECT_EQ(png->height, frame.height);
  EXPECT_EQ(png->channels, 3) << "an opaque window is stored as RGB";
  // The middle of the frame is the middle of the client's own contents.
  EXPECT_EQ(png->pixel(png->width / 2, png->height / 2), kPainterPixel);
}

TEST_F(WatchTest, TheHostApplicationIsNeverCaptured) {
  startHelper();
  const std::unique_ptr<TestWindow> host =
      showWindow({.title = "Host", .applicationID = kHostID, .windowClass = "host"});

  chord();
  const json triggered = nextEvent();
  EXPECT_EQ(triggered["type"], "triggered");
  const json error = nextEvent();
  EXPECT_EQ(error["type"], "error");
  EXPECT_EQ(error["code"], "excluded_frontmost_application");
  EXPECT_EQ(error["id"], triggered["id"]);
  EXPECT_EQ(error["capturedAt"], triggered["capturedAt"]);
  EXPECT_TRUE(namesIn(outputDirectory_).empty());
}

// A dialog names no application itself: it is its application window's,
// so the host's dialogs are never captured either, and others' are named.
TEST_F(WatchTest, ADialogBelongsToTheApplicationOfItsWindow) {
  startHelper();
  const std::unique_ptr<TestWindow> painter = showPainter();
  const std::unique_ptr<TestWindow> painterDialog = showWindow(
      {.title = "Resize", .windowClass = "painter-dialog", .transientFor = painter->id()});
  chord();
  const json triggered = nextEvent();
  const json captured = nextEvent();
  expectCaptured(triggered, captured);
  EXPECT_EQ(captured["sourceWindowTitle"], "Resize");
  EXPECT_EQ(captured["sourceAppName"], "Painter");
  EXPECT_EQ(captured["sourceBundleIdentifier"], "org.example.Painter");

  const std::unique_ptr<TestWindow> host =
      showWindow({.title = "Host", .applicationID = kHostID, .windowClass = "host"});
  const std::unique_ptr<TestWindow> hostDialog = showWindow(
      {.title = "Preferences", .windowClass = "host-dialog", .transientFor = host->id()});
  chord();
  EXPECT_EQ(nextEvent()["type"], "triggered");
  EXPECT_EQ(nextEvent()["code"], "excluded_frontmost_application");
}

TEST_F(WatchTest, AChordDuringACaptureIsRefused) {
  const testing::RunningCompositor compositor(server_->display());  // a flash keeps it busy
  startHelper();
  const std::unique_ptr<TestWindow> painter = showPainter();

  chord();
  chord();
  std::vector<json> events = {nextEvent(), nextEvent(), nextEvent()};
  const auto refused = std::find_if(events.begin(), events.end(),
                                    [](const json& event) { return event["type"] == "error"; });
  ASSERT_NE(refused, events.end());
  EXPECT_EQ((*refused)["code"], "capture_in_progress");
  const json refusal = *refused;
  events.erase(refused);
  const fs::path file = expectCaptured(events[0], events[1]);
  EXPECT_NE(refusal["id"], events[0]["id"]);
  EXPECT_EQ(namesIn(outputDirectory_), std::vector<std::string>{file.filename().string()});
}

TEST_F(WatchTest, AListeningHelperHoldsTwoXConnectionsHoweverManyItCaptures) {
  const testing::RunningCompositor compositor(server_->display());
  startHelper();
  const pid_t helper = helper_->process().pid();
  // The key listener's, which reads events, and the one its services share,
  // which the permission check before `ready` opened.
  EXPECT_EQ(xConnectionsOf(server_->display(), helper), 2);
  const std::unique_ptr<TestWindow> painter = showPainter();
  for (int capture = 0; capture < 3; ++capture) {
    chordCaptured();
  }
  EXPECT_EQ(xConnectionsOf(server_->display(), helper), 2);
}

TEST_F(WatchTest, AnUnwritableDirectoryFailsOneCaptureAndLeavesNothing) {
  startHelper();
  const std::unique_ptr<TestWindow> painter = showPainter();
  ASSERT_EQ(::chmod(outputDirectory_.c_str(), 0500), 0);

  chord();
  const json triggered = nextEvent();
  const json error = nextEvent();
  EXPECT_EQ(error["type"], "error");
  EXPECT_EQ(error["code"], "output_write_failed");
  EXPECT_EQ(error["id"], triggered["id"]);
  EXPECT_TRUE(error.value("message", "").starts_with("Could not write the captured PNG: "));
  EXPECT_TRUE(namesIn(outputDirectory_).empty());

  ASSERT_EQ(::chmod(outputDirectory_.c_str(), 0700), 0);
  chordCaptured();
}

TEST_F(WatchTest, WithACompositorTheFlashComesAndGoesAndCoveringWindowsDoNotShow) {
  const testing::RunningCompositor compositor(server_->display());
  startHelper();
  const std::unique_ptr<TestWindow> painter = showPainter();
  const TestWindow::Bounds frame = painter->frameBounds();
  // Another program's window over the middle of the painter's.
  TestWindow cover(server_->display(), {.x = frame.x + frame.width / 4,
                                        .y = frame.y + frame.height / 4,
                                        .width = frame.width / 2,
                                        .height = frame.height / 2,
                                        .paint = [](int, int) { return 0x33cc33u; },
                                        .overrideRedirect = true});
  cover.show();

  testing::WindowEvents events(server_->display());
  chord();
  const json triggered = nextEvent();
  const json captured = nextEvent();
  const fs::path file = expectCaptured(triggered, captured);

  // The flash: an override-redirect window over the frame, mapped and then
  // unmapped before `captured` was written.
  const std::optional<testing::WindowEvents::Flash> flash = events.flashOver(frame.x, frame.y);
  ASSERT_TRUE(flash) << "no flash window was mapped";
  EXPECT_EQ(flash->width, frame.width);
  EXPECT_EQ(flash->height, frame.height);
  EXPECT_TRUE(flash->unmapped);

  const std::optional<testing::DecodedPNG> png = testing::decodePNGFile(file);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->pixel(png->width / 2, png->height / 2), kPainterPixel)
      << "the covering window shows in the capture";
}

// A display whose server goes away and comes back, as Xwayland does when a
// desktop starts it on demand.
class WatchDisplayRestartTest : public WatchTest {
 protected:
  WatchDisplayRestartTest() { serverOptions_.displayNumber = testing::spareDisplayNumber(); }

  // Makes the chord until the helper reports something. The listener comes
  // back at a retry, every 5 s; a chord made before then is missed whole,
  // and one cut in two by its return is no chord.
  json chordUntilHeard() {
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    while (std::chrono::steady_clock::now() < deadline) {
      chord();
      if (std::optional<json> event = helper_->nextEvent(2s)) return *event;
    }
    ADD_FAILURE() << "no chord was heard; stderr: " << helper_->standardError();
    return json();
  }
};

TEST_F(WatchDisplayRestartTest, ALostDisplayIsReportedOnceAndTheNextServersWindowsAreCaptured) {
  startHelper();
  std::unique_ptr<TestWindow> painter = showPainter();
  // Every service of the capture has its connection to the first server.
  const json triggered = chordCaptured();

  server_->kill();
  std::optional<json> lost = helper_->nextEvent(5s);
  ASSERT_TRUE(lost);
  lost->erase("capturedAt");
  EXPECT_EQ(*lost, json({{"type", "error"},
                         {"code", "event_tap_unavailable"},
                         {"message",
                          "The Option-key listener lost its input source; the helper keeps "
                          "trying to restore it."}}));
  EXPECT_FALSE(helper_->process().hasExited());

  startServer();
  painter = showPainter(300, 200);
  const json retriggered = chordUntilHeard();
  const json captured = nextEvent();
  EXPECT_NE(retriggered["id"], triggered["id"]);
  const fs::path file = expectCaptured(retriggered, captured);
  EXPECT_EQ(captured["sourceAppName"], "Painter");
  const std::optional<testing::DecodedPNG> png = testing::decodePNGFile(file);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width, painter->frameBounds().width);
  EXPECT_EQ(png->height, painter->frameBounds().height);
  EXPECT_EQ(png->pixel(png->width / 2, png->height / 2), kPainterPixel);
  // No second `ready`: the stream has one per run.
  EXPECT_EQ(helper_->output().find(R"({"type":"ready"})", 1), std::string::npos);
  EXPECT_FALSE(helper_->nextEvent(1s));
}

TEST_F(WatchDisplayRestartTest, AServerLostDuringAChordFailsThatCaptureAndTheNextServerAnswers) {
  startHelper();
  std::unique_ptr<TestWindow> painter = showPainter();
  // A first capture: XTest's keyboard becomes the master's device, so the
  // chord below makes the listener read no new keyboard mapping.
  const json first = chordCaptured();

  // The test holds the server, so that it answers no other client, makes
  // the chord (whose key events still reach the helper) and stops the
  // server: the chord's capture waits on a reply that never comes.
  input_->grabServer();
  chord();
  server_->freeze();
  // The selection waited out its deadline: the attempt is reported, and
  // fails with the reason.
  const json triggered = nextEvent();
  EXPECT_EQ(triggered["type"], "triggered");
  EXPECT_NE(triggered["id"], first["id"]);
  json failed = nextEvent();
  EXPECT_EQ(failed["id"], triggered["id"]);
  EXPECT_EQ(failed["capturedAt"], triggered["capturedAt"]);
  failed.erase("id");
  failed.erase("capturedAt");
  EXPECT_EQ(failed, json({{"type", "error"},
                          {"code", "capture_setup_failed"},
                          {"message",
                           "Could not configure window capture: The X display did not answer "
                           "within 1 s."}}));

  server_->kill();
  const json lost = nextEvent();
  EXPECT_EQ(lost["code"], "event_tap_unavailable");
  // While no server answers the helper waits for its retries, and nothing
  // spins: a busy loop would take all of these two seconds.
  const pid_t helper = helper_->process().pid();
  const std::chrono::milliseconds before = cpuTimeOf(helper);
  EXPECT_FALSE(helper_->nextEvent(2s));
  EXPECT_LT(cpuTimeOf(helper) - before, 500ms);

  startServer();
  painter = showPainter();
  const json retriggered = chordUntilHeard();
  expectCaptured(retriggered, nextEvent());
  EXPECT_EQ(xConnectionsOf(server_->display(), helper), 2);
}

// A line of /proc/<pid>/<file> that starts with `prefix`, or "".
std::string procLine(pid_t pid, const std::string& file, const std::string& prefix) {
  std::ifstream stream("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(stream, line);) {
    if (line.starts_with(prefix)) return line;
  }
  return "";
}

// The soft limit /proc/<pid>/limits shows on the line of `name`.
std::string softLimit(pid_t pid, const std::string& name) {
  std::istringstream fields(procLine(pid, "limits", name).substr(name.size()));
  std::string soft;
  fields >> soft;
  return soft;
}

int threadsOf(pid_t pid) {
  return std::stoi(procLine(pid, "status", "Threads:").substr(std::string("Threads:").size()));
}

int lowestFreeDescriptor(pid_t pid) {
  int fd = 0;
  while (fs::exists("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd))) ++fd;
  return fd;
}

TEST_F(WatchTest, AChordShortOfThreadsOrDescriptorsEndsInAnEventAndTheNextOneCaptures) {
  // RLIMIT_NPROC counts every thread of a user: the helper gets one of its own.
  ASSERT_EQ(::geteuid(), 0u) << "running the helper as a user of its own needs the superuser";
  helperUser_ = 64123;
  const std::unique_ptr<TestWindow> painter = showPainter();
  struct Case {
    std::string resource;  // a prlimit option's name
    std::string limitName;  // as /proc/<pid>/limits names it
    std::function<int(pid_t)> lowered;
  };
  std::vector<Case> cases;
  // Room for one more thread: a capture's, but not all that GLib starts.
  cases.push_back({"nproc", "Max processes", [](pid_t pid) { return threadsOf(pid) + 1; }});
#ifndef __SANITIZE_ADDRESS__
  // No new descriptor below the limit but `spare` ones: for the X
  // connections the first capture opens, the file, or what GLib takes.
  for (int spare = 1; spare <= 6; ++spare) {
    cases.push_back({"nofile", "Max open files",
                     [spare](pid_t pid) { return lowestFreeDescriptor(pid) + spare; }});
  }
#else
  // The address sanitizer's build has UBSan's vptr check, which reads a
  // vtable through a pipe it makes on a cache miss: with no descriptor left
  // it reports every sound object as invalid, so only the release build can
  // run out of descriptors.
  std::cout << "[ NOTE     ] descriptor limits are checked in the release build only\n";
#endif
  for (const Case& c : cases) {
    // The installed GNOME schemas, so that the flash asks GSettings (with
    // dconf, whose first use starts GLib's threads).
    startHelper({{"GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas"},
                 {"GSETTINGS_BACKEND", std::nullopt}});
    const pid_t pid = helper_->process().pid();
    const int lowered = c.lowered(pid);
    SCOPED_TRACE(c.resource + " " + std::to_string(lowered));
    const std::string normal = softLimit(pid, c.limitName);
    setHelperLimit(c.resource, std::to_string(lowered));

    chord();
    const json triggered = nextEvent();
    EXPECT_EQ(triggered["type"], "triggered");
    const json outcome = nextEvent();
    ASSERT_TRUE(outcome.is_object()) << "the helper ended; stderr: " << helper_->standardError();
    EXPECT_TRUE(outcome["type"] == "captured" || outcome["type"] == "error") << outcome.dump();
    EXPECT_EQ(outcome["id"], triggered["id"]);

    setHelperLimit(c.resource, normal);
    chordCaptured();
    EXPECT_FALSE(helper_->process().hasExited());
    EXPECT_EQ(helper_->standardError(), "");
    EXPECT_EQ(testing::eventSchemaProblems(helper_->output()), "");
    helper_.reset();
  }
}

// Any client may point _KDE_NET_WM_DESKTOP_FILE at any path. One that is
// not a small regular file is not read: the application is named by its
// class, and the helper goes on hearing chords.
TEST_F(WatchTest, ADesktopFileThatIsAFifoOrADeviceDoesNotHoldUpTheCapture) {
  const fs::path fifo = root_ / "entry.desktop";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  startHelper();
  for (const fs::path& path : {fifo, fs::path("/dev/zero")}) {
    SCOPED_TRACE(path.string());
    const std::unique_ptr<TestWindow> window =
        showWindow({.title = "Trap", .kdeDesktopFile = path.string(), .windowClass = "Trapped"});
    for (int attempt = 0; attempt < 2; ++attempt) {
      chord();
      const std::optional<json> triggered = helper_->nextEvent(5s);
      const std::optional<json> captured = helper_->nextEvent(5s);
      ASSERT_TRUE(triggered && captured) << "no answer within 5 s";
      expectCaptured(*triggered, *captured);
      EXPECT_EQ((*captured)["sourceAppName"], "Trapped");
      EXPECT_FALSE(captured->contains("sourceBundleIdentifier"));
    }
  }
}

// A window shown over ssh -X: its machine is another, and its _NET_WM_PID
// names a process of that machine, which does not exist here.
TEST_F(WatchTest, AWindowOfAnotherMachineIsNamedAndCaptured) {
  startHelper();
  const std::unique_ptr<TestWindow> remote =
      showWindow({.paint = [](int, int) { return kPainterColor; },
                  .title = "Remote sketch",
                  .applicationID = "org.example.Painter",
                  .pid = 0x7ffffff3,  // beyond any pid_max
                  .clientMachine = "elsewhere.example"});

  chord();
  const json triggered = nextEvent();
  const json captured = nextEvent();
  const fs::path file = expectCaptured(triggered, captured);
  EXPECT_EQ(captured["sourceAppName"], "Painter");
  EXPECT_EQ(captured["sourceBundleIdentifier"], "org.example.Painter");
  EXPECT_EQ(captured["sourceWindowTitle"], "Remote sketch");
  const std::optional<testing::DecodedPNG> png = testing::decodePNGFile(file);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->pixel(png->width / 2, png->height / 2), kPainterPixel);
}

TEST_F(WatchTest, AnOutputDirectoryThatIsAFileEndsTheStartUp) {
  fs::create_directories(outputDirectory_.parent_path());
  std::ofstream(outputDirectory_) << "not a directory";
  const testing::ProcessResult run = testing::runProcess(
      GLIMRA_HELPER_BINARY, {.arguments = {"--watch", "--output-dir", outputDirectory_.string(),
                                           "--excluded-bundle-id", kHostID},
                             .environment = {{"DISPLAY", server_->display()}}});
  EXPECT_EQ(run.exitStatus, 64);
  const std::vector<std::string> lines = testing::splitLines(run.standardOutput);
  ASSERT_EQ(lines.size(), 1u) << run.standardOutput;
  const json error = json::parse(lines[0]);
  EXPECT_EQ(error["code"], "output_directory_unavailable");
  EXPECT_FALSE(error.contains("id"));
  EXPECT_EQ(run.standardError, "");
}

}  // namespace
}  // namespace glimra
