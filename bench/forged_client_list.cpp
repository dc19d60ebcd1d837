// Chord to answer while the root window's _NET_CLIENT_LIST_STACKING is
// forged to hold 100,000 windows (any client may set it). Two forgeries:
// ids of windows that do not exist, and the frontmost real window's id
// repeated, so that every entry answers every request. The real window
// stays frontmost in both. Starts its own X server with openbox; no
// compositing manager, so no flash delays the answer.
// Usage: forged_client_list [chords per forgery]   (default 3)
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/helper_process.h"
#include "support/fake_input.h"
#include "support/private_x_server.h"
#include "support/test_window.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace glimra;
using namespace glimra::testing;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kForgedWindows = 100000;

void setStackingList(const std::string& display, const std::vector<std::uint32_t>& bottomToTop) {
  int screenNumber = 0;
  xcb::Connection connection(xcb_connect(display.c_str(), &screenNumber));
  xcb_connection_t* c = connection.get();
  const xcb_window_t root = xcb::screenOfDisplay(c, screenNumber)->root;
  const char name[] = "_NET_CLIENT_LIST_STACKING";
  const xcb::Reply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr));
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom->atom, XCB_ATOM_WINDOW, 32,
                      static_cast<std::uint32_t>(bottomToTop.size()), bottomToTop.data());
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// Milliseconds from the chord to the event that answers it, with that
// event's type or error code.
std::pair<double, std::string> chordToAnswer(RunningHelper& helper, FakeInput& input) {
  input.press(XK_Alt_L);
  const Clock::time_point start = Clock::now();
  input.press(XK_Alt_R);
  input.release(XK_Alt_R);
  input.release(XK_Alt_L);
  const auto triggered = helper.nextEvent(60s);
  const auto answer = helper.nextEvent(60s);
  const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  if (!triggered || !answer) return {elapsed, "no answer within 60 s"};
  if (fs::exists(answer->value("path", ""))) fs::remove(answer->value("path", ""));
  return {elapsed, answer->value("code", answer->value("type", "?"))};
}

}  // namespace

int main(int argc, char** argv) {
  const int chords = argc > 1 ? std::atoi(argv[1]) : 3;
  const auto server = PrivateXServer::start({.withWindowManager = true});
  TestWindow window(server->display(), {.title = "Report.txt"});
  window.show();
  window.activate();

  const fs::path directory =
      fs::temp_directory_path() / ("glimra-bench-" + std::to_string(::getpid()));
  RunningHelper helper(
      {"--watch", "--output-dir", directory.string(), "--excluded-bundle-id", "none"},
      {{"DISPLAY", server->display()}});
  if (!helper.nextEvent(10s)) return 1;
  FakeInput input(server->display());

  // The first chord opens the helper's connections; it is not counted.
  chordToAnswer(helper, input);
  const auto measure = [&](const char* name) {
    std::vector<double> times;
    std::string answer;
    for (int chord = 0; chord < chords; ++chord) {
      auto [elapsed, code] = chordToAnswer(helper, input);
      times.push_back(elapsed);
      answer = code;
    }
    std::sort(times.begin(), times.end());
    std::printf("%s: median %.1f ms, max %.1f ms over %d chords (%s)\n", name,
                times[times.size() / 2], times.back(), chords, answer.c_str());
  };
  measure("the window manager's own list");

  struct Forgery {
    const char* name;
    std::uint32_t id;
  };
  // Ids of the window manager's range that no window has.
  const Forgery forgeries[] = {{"100,000 entries, missing windows", 0x3fffff0},
                               {"100,000 entries, the real window", window.id()}};
  for (const Forgery& forgery : forgeries) {
    std::vector<std::uint32_t> bottomToTop(kForgedWindows - 1, forgery.id);
    bottomToTop.push_back(window.id());
    setStackingList(server->display(), bottomToTop);
    measure(forgery.name);
  }
  fs::remove_all(directory);
}
