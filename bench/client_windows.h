#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/x11/xcb_handles.h"
#include "support/private_x_server.h"
#include "support/subprocess.h"

// Real applications' windows for the capture benchmarks, and what the
// benchmarks print about them.
namespace glimra::bench {

// A screen with room for a 3840 x 2160 window with openbox's frame around
// it: parts of a frame beyond the screen cannot be read without a
// compositing manager.
inline constexpr int kScreenWidth = 4000;
inline constexpr int kScreenHeight = 2300;

// A real application's top-level window on a private X server with a
// window manager. The program starts with DISPLAY set; its window is the
// client the window manager lists after the start that it did not list
// before (ImageMagick's `display` sets no _NET_WM_PID), so windows are made
// one at a time. Returns once the window is framed, viewable and its
// contents have stopped changing. The program is stopped and reaped when
// the object goes. Used from one thread at a time.
class ClientWindow {
 public:
  ClientWindow(const std::string& display, const std::string& program,
               std::vector<std::string> arguments);
  ClientWindow(const ClientWindow&) = delete;
  ClientWindow& operator=(const ClientWindow&) = delete;

  xcb_window_t client() const { return client_; }
  // The window manager's frame around it: what a capture of it shows.
  xcb_window_t frame();

  // Asks the window manager to activate the window and waits until the
  // root's _NET_ACTIVE_WINDOW names it. Throws when that takes over 10 s.
  void activate();

 private:
  void awaitWindow(const std::vector<xcb_window_t>& listedBefore);
  void awaitSteadyContents();
  std::vector<xcb_window_t> listedClients();

  xcb::Connection connection_;
  xcb_window_t root_ = XCB_WINDOW_NONE;
  std::optional<testing::ChildProcess> process_;
  xcb_window_t client_ = XCB_WINDOW_NONE;
};

// xterm with an anti-aliased TrueType font (gray, no sub-pixel colours)
// showing a page of `textFile` in `less` from `firstLine` on, about
// 1600 x 1050 pixels.
ClientWindow startTextTerminal(const std::string& display, const std::filesystem::path& textFile,
                               int firstLine);

// ImageMagick's `display` showing `image` at its own size, its corner at
// (x, y).
ClientWindow startImageViewer(const std::string& display, const std::filesystem::path& image, int x,
                              int y);

// Writes a deterministic photo-like PNG (ImageMagick's fractal plasma with
// a fixed seed, 8 bits per channel): smooth gradients under fine noise, as
// a camera picture has. Throws when `convert` fails.
void writePhotoLikeImage(const std::filesystem::path& path, int width, int height, int seed);

// The benches' desktop: a private X server with openbox and no compositing
// manager, and on it the windows they capture. Its pictures, and anything
// else the bench writes into `directory`, are removed with it.
struct BenchDesktop {
  BenchDesktop();
  ~BenchDesktop();
  BenchDesktop(const BenchDesktop&) = delete;
  BenchDesktop& operator=(const BenchDesktop&) = delete;

  const std::filesystem::path directory;  // a fresh temporary directory
  std::unique_ptr<testing::PrivateXServer> server;
  ClientWindow terminal;  // an xterm full of text
  ClientWindow photo;     // a 1600 x 1000 photo-like picture
  ClientWindow photo4k;   // a 3840 x 2160 photo-like picture
};

// What a PNG file's header says.
struct PNGHeader {
  int width = 0;
  int height = 0;
  int bitDepth = 0;
  int colourType = -1;
};
// The header of the PNG at `path`; all zero (colour type -1) when it is no PNG.
PNGHeader readPNGHeader(const std::filesystem::path& path);
// "RGB 8", "palette 4", "gray 8" and so on.
std::string describeColour(const PNGHeader& header);

// How many connections process `pid` holds to the X server of display
// `displayNumber`: its unix sockets whose peer is one of the server's
// accepted sockets, as `ss` lists them.
int xConnectionCount(pid_t pid, int displayNumber);

// The first three fields of /proc/loadavg: how busy the machine was, since
// every figure depends on it.
std::string loadAverage();

double median(std::vector<double> values);
double milliseconds(std::chrono::steady_clock::duration duration);

}  // namespace glimra::bench
