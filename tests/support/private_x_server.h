#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "linux/x11/xcb_handles.h"
#include "support/subprocess.h"

namespace glimra::testing {

// A private Xvfb for one test (or one test suite), optionally with the
// openbox window manager. The test owns it; destroying it stops both
// processes by pid and reaps them, also when the test has failed an
// assertion. openbox runs with a private HOME, so neither the developer's
// settings nor its log files mix with the tests. Used from the test's main
// thread only.
class PrivateXServer {
 public:
  struct Options {
    bool withWindowManager = false;
    int width = 1280;
    int height = 800;
    // The display number to take. Without one Xvfb takes the first free
    // number itself, so parallel tests cannot race for it; a test that
    // starts a new server where it killed one names the number (see
    // spareDisplayNumber).
    std::optional<int> displayNumber = std::nullopt;
  };

  // Returns once clients can connect to display() and, if asked for, the
  // window manager has taken over the screen and manages new windows.
  // Throws std::runtime_error, with what Xvfb or openbox printed, if either
  // cannot be started.
  static std::unique_ptr<PrivateXServer> start(const Options& options);
  static std::unique_ptr<PrivateXServer> start() { return start(Options{}); }

  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  // SIGTERM to the window manager, then to the server; each gets a short
  // grace period before SIGKILL, and both are reaped.
  ~PrivateXServer();

  // The display name for DISPLAY or xcb_connect, such as ":3".
  const std::string& display() const { return display_; }
  int displayNumber() const { return std::stoi(display_.substr(1)); }
  pid_t serverPid() const { return serverPid_; }

  // Ends the server at once (SIGKILL), as a crash would, and reaps it;
  // the window manager, which has lost its display, is stopped too. Every
  // client's connection breaks, and the display number is free again.
  void kill();
  // Stops the server (SIGSTOP), as a hung one: the kernel still accepts
  // connections for it, but nothing is answered until `resume` (SIGCONT).
  // The destructor resumes a frozen server before stopping it.
  void freeze();
  void resume();

 private:
  PrivateXServer(ChildProcess server, std::string display);
  void startWindowManager();

  ChildProcess server_;
  pid_t serverPid_;
  bool frozen_ = false;
  std::string display_;
  std::optional<ChildProcess> windowManager_;
  // Holds the ids of openbox's probe window, so no test window reuses them.
  xcb::Connection probeConnection_;
  // openbox's HOME, removed with the server.
  std::filesystem::path windowManagerHome_;
};

// A display number for a test that kills its server and starts a new one on
// the same number: far above the first free numbers, which the servers of
// other tests take, so none of them takes it in between; and different in
// each test process.
int spareDisplayNumber();

}  // namespace glimra::testing
