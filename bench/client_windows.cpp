/*
 * Starts real X programs on a private server and waits until each one's window is listed, framed,
 * viewable and drawn. It builds the bench desktop from a terminal and two image viewers, and
 * supplies the small helpers the benches print with. ClientWindow's constructor snapshots the
 * window manager's client list, spawns the program, takes the newly listed client, waits for
 * openbox to frame and map it, then polls its pixels until two reads agree. The remaining
 * functions read PNG headers, count a process's X connections through `ss` and /proc, and turn
 * timings into milliseconds and medians.
 */
#include "client_windows.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "linux/x11/x11_properties.h"
#include "support/eventually.h"
#include "support/test_window.h"

namespace glimra::bench {
namespace {

using namespace std::chrono_literals;

// Every wait in this file shares this limit, which the "10 s" in the error messages matches.
constexpr auto kWindowTimeout = 10s;

// Waits until `condition` holds; throws `what` after kWindowTimeout.
void await(const std::function<bool()>& condition, const std::string& what) {
  if (!testing::eventually(condition, kWindowTimeout)) throw std::runtime_error(what);
}

// The child's standard output and error both go to /dev/null, and DISPLAY names the private
// server.
testing::ChildProcess spawnQuietly(const std::string& display, const std::string& program,
                                   std::vector<std::string> arguments) {
  const testing::UniqueFd nothing(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  // Its own group, so that stopping it also stops what it started (less).
  return testing::ChildProcess::spawn(program, {.arguments = std::move(arguments),
                                                .environment = {{"DISPLAY", display}},
                                                .standardOutput = nothing.get(),
                                                .standardError = nothing.get(),
                                                .ownProcessGroup = true});
}

// The window's pixels as the server has them; empty when it cannot say.
std::vector<std::uint8_t> windowContents(xcb_connection_t* connection, xcb_window_t window) {
  // One GetImage of the whole window in Z pixmap format with all planes; a failed geometry or
  // image reply gives an empty vector, which uniform() counts as one colour.
  const auto geometry =
      xcb::awaitReply<xcb_get_geometry_reply_t>(connection, xcb_get_geometry(connection, window));
  if (!geometry) return {};
  const auto image = xcb::awaitReply<xcb_get_image_reply_t>(
      connection,
      xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, geometry->width,
                    geometry->height, ~0u),
      nullptr, xcb::kImageReplyTimeout);
  if (!image) return {};
  const std::uint8_t* data = xcb_get_image_data(image.get());
  return {data, data + xcb_get_image_data_length(image.get())};
}

// Fewer than 8 bytes counts as uniform, so an empty read is never steady; otherwise every byte
// must equal the first, as in an all-black window of zero bytes.
bool uniform(const std::vector<std::uint8_t>& pixels) {
  return pixels.size() < 8 || std::all_of(pixels.begin(), pixels.end(),
                                          [&](std::uint8_t byte) { return byte == pixels[0]; });
}

}  // namespace

ClientWindow::ClientWindow(const std::string& display, const std::string& program,
                           std::vector<std::string> arguments) {
  int screenNumber = 0;
  connection_ = xcb::connectToNamedDisplay(display, &screenNumber);
  const xcb_screen_t* screen =
      connection_ ? xcb::screenOfDisplay(connection_.get(), screenNumber) : nullptr;
  // A failed connection and a missing screen both end here.
  if (screen == nullptr) throw std::runtime_error("cannot connect to " + display);
  root_ = screen->root;
  // The snapshot must be taken before the spawn, since the client is found as the window missing
  // from it.
  const std::vector<xcb_window_t> listedBefore = listedClients();
  process_.emplace(spawnQuietly(display, program, std::move(arguments)));
  awaitWindow(listedBefore);
  awaitSteadyContents();
}

std::vector<xcb_window_t> ClientWindow::listedClients() {
  xcb_connection_t* c = connection_.get();
  return xcb::readCardinals(c, root_, xcb::internAtom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW)
      .value_or(std::vector<std::uint32_t>{});
}

void ClientWindow::awaitWindow(const std::vector<xcb_window_t>& listedBefore) {
  await(
      [&] {
        // Any listed window absent from the snapshot becomes the client; if several appear, the
        // last one in the list wins.
        for (const xcb_window_t window : listedClients()) {
          if (std::find(listedBefore.begin(), listedBefore.end(), window) == listedBefore.end()) {
            client_ = window;
          }
        }
        // Also stops polling once the program has exited, so a program that fails at start ends
        // the wait early.
        return client_ != XCB_WINDOW_NONE || process_->hasExited();
      },
      "the window manager listed no new window within 10 s");
  // Only reached when the program exited before any new client was listed.
  if (client_ == XCB_WINDOW_NONE) throw std::runtime_error("the program ended before its window");
  await(
      [&] {
        const auto attributes = xcb::awaitReply<xcb_get_window_attributes_reply_t>(
            connection_.get(), xcb_get_window_attributes(connection_.get(), frame()));
        // frame() differs from client_ only after the window manager has reparented the window;
        // viewable means it and all its ancestors are mapped.
        return frame() != client_ && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      },
      "the window was not framed and shown within 10 s");
}

// The program draws in its own time after mapping: wait until two reads a
// quarter of a second apart agree and show more than one colour.
void ClientWindow::awaitSteadyContents() {
  std::vector<std::uint8_t> previous;
  await(
      [&] {
        // The sleep comes before the read, and the first comparison is against an empty
        // `previous`, so settling takes at least two reads and 500 ms.
        std::this_thread::sleep_for(250ms);
        std::vector<std::uint8_t> current = windowContents(connection_.get(), client_);
        const bool steady = !uniform(current) && current == previous;
        previous = std::move(current);
        return steady;
      },
      "the window's contents did not settle within 10 s");
}

// Recomputed on each call from the window tree rather than stored, so it follows any later
// reparenting.
xcb_window_t ClientWindow::frame() { return xcb::topLevelAncestor(connection_.get(), client_); }

void ClientWindow::activate() {
  if (!testing::activateWindow(connection_.get(), root_, client_)) {
    throw std::runtime_error("the window manager did not activate the window within 10 s");
  }
}

// 177 x 55 cells at 9 x 19 pixels is 1593 x 1045, the "about 1600 x 1050" the header gives; `less
// +N` opens the file at line N.
ClientWindow startTextTerminal(const std::string& display, const std::filesystem::path& textFile,
                               int firstLine) {
  // DejaVu Sans Mono at 11 points takes 9 x 19 pixels a cell.
  return ClientWindow(display, "xterm",
                      {"-fa", "DejaVu Sans Mono", "-fs", "11", "-geometry", "177x55+40+40", "-e",
                       "less", "+" + std::to_string(firstLine), textFile.string()});
}

ClientWindow startImageViewer(const std::string& display, const std::filesystem::path& image, int x,
                              int y) {
  // The title is the file's name; the geometry sets only the position, so the picture is shown at
  // its own size.
  return ClientWindow(display, "display",
                      {"-geometry", "+" + std::to_string(x) + "+" + std::to_string(y), "-title",
                       image.filename().string(), image.string()});
}

void writePhotoLikeImage(const std::filesystem::path& path, int width, int height, int seed) {
  // A fixed seed makes the picture repeatable; the 120 s limit leaves room for the 3840 x 2160
  // one.
  const testing::ProcessResult result = testing::runProcess(
      "convert",
      {.arguments = {"-size", std::to_string(width) + "x" + std::to_string(height), "-seed",
                     std::to_string(seed), "plasma:fractal", "-depth", "8", path.string()},
       .timeout = 120s});
  if (result.exitStatus != 0) {
    throw std::runtime_error("convert failed: " + result.standardError);
  }
}

namespace {

std::filesystem::path makeScratchDirectory() {
  // The name carries the process id, and create_directories does not fail when the directory
  // already exists.
  const std::filesystem::path directory =
      std::filesystem::temp_directory_path() / ("glimra-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(directory);
  return directory;
}

// Writes the pictures the desktop's viewers show, then starts its server.
std::unique_ptr<testing::PrivateXServer> startDesktopServer(
    const std::filesystem::path& directory) {
  // Both pictures exist before the server starts and before the viewers that show them are
  // launched.
  writePhotoLikeImage(directory / "photo.png", 1600, 1000, 7);
  writePhotoLikeImage(directory / "photo-4k.png", 3840, 2160, 11);
  return testing::PrivateXServer::start(
      {.withWindowManager = true, .width = kScreenWidth, .height = kScreenHeight});
}

}  // namespace

// Members initialise in declaration order (directory, server, then terminal, photo and photo4k).
// Each window waits for its own client before the next program starts, which the client-list
// snapshot relies on.
BenchDesktop::BenchDesktop()
    : directory(makeScratchDirectory()),
      server(startDesktopServer(directory)),
      terminal(startTextTerminal(server->display(), GLIMRA_SOURCE_DIR "/bench/png_encode.cpp", 40)),
      photo(startImageViewer(server->display(), directory / "photo.png", 60, 60)),
      photo4k(startImageViewer(server->display(), directory / "photo-4k.png", 0, 0)) {}

// The error_code overload keeps removal failures from throwing out of the destructor.
BenchDesktop::~BenchDesktop() {
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

PNGHeader readPNGHeader(const std::filesystem::path& path) {
  // Signature (8), IHDR length and type (8), width, height (4 each), bit
  // depth, colour type.
  std::uint8_t bytes[26] = {};
  std::ifstream file(path, std::ios::binary);
  if (!file.read(reinterpret_cast<char*>(bytes), sizeof bytes)) return {};
  // Checks only three bytes: the 'P' of the signature and the "IH" of the IHDR chunk type.
  if (bytes[1] != 'P' || bytes[12] != 'I' || bytes[13] != 'H') return {};
  const auto bigEndian = [&](int offset) {
    return bytes[offset] << 24 | bytes[offset + 1] << 16 | bytes[offset + 2] << 8 |
           bytes[offset + 3];
  };
  // Width at offset 16 and height at 20 are big-endian; bytes 00 00 06 40 at 16 give 1600.
  return {bigEndian(16), bigEndian(20), bytes[24], bytes[25]};
}

std::string describeColour(const PNGHeader& header) {
  // Indexed by colour type; types 1 and 5 are not PNG colour types, so they print "?".
  const char* names[] = {"gray", "?", "RGB", "palette", "gray+alpha", "?", "RGBA"};
  const bool known = header.colourType >= 0 && header.colourType <= 6;
  return std::string(known ? names[header.colourType] : "?") + " " +
         std::to_string(header.bitDepth);
}

int xConnectionCount(pid_t pid, int displayNumber) {
  // The server's end of each connection is listed with the socket's path
  // and, as its peer, the inode of the client's end.
  const testing::ProcessResult sockets =
      testing::runProcess("ss", {.arguments = {"-x", "-a", "-n"}});
  const std::string serverPath = "/tmp/.X11-unix/X" + std::to_string(displayNumber);
  std::set<std::string> clientEnds;
  std::istringstream lines(sockets.standardOutput);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
    // Also skips the header line of the listing, whose second field is "State" rather than
    // "ESTAB".
    if (field.size() < 8 || field[1] != "ESTAB") continue;
    const std::string& local = field[4];
    // The listed local path is matched as a suffix, so a prefix before "/tmp/.X11-unix/Xn" still
    // counts; field 7 is the peer's inode, the client's end.
    if (local.size() >= serverPath.size() &&
        local.compare(local.size() - serverPath.size(), serverPath.size(), serverPath) == 0) {
      clientEnds.insert(field[7]);
    }
  }
  int count = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // "socket:[inode]"
    if (target.rfind("socket:[", 0) != 0) continue;
    // Cuts the 8 characters of "socket:[" and the closing bracket, so "socket:[12345]" gives
    // "12345"; an unreadable link yields an empty target and is skipped above.
    if (clientEnds.contains(target.substr(8, target.size() - 9))) ++count;
  }
  return count;
}

std::string loadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one, five, fifteen;
  // Only the three load figures are read; the rest of the line is left unread.
  file >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // For an even count this takes the upper middle: with 4 values, index 2, the third smallest.
  return values[values.size() / 2];
}

double milliseconds(std::chrono::steady_clock::duration duration) {
  // Converts to fractional milliseconds, so sub-millisecond steps keep their precision.
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace glimra::bench
