// A listening helper under an hour's worth of use compressed into minutes:
// a chord on a new window every round, every fifth window closed right after
// its chord, and the X server killed and started again on the same display
// every `rounds / 6` rounds. Prints the helper's resident memory and open
// descriptors along the way, what it answered, and whether anything other
// than the PNGs it reported is left in its output directory.
// Usage: watch_soak [rounds]   (default 720: one chord every 5 s for an hour)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "e2e/helper_process.h"
#include "support/fake_input.h"
#include "support/private_x_server.h"
#include "support/test_window.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace glimra::testing;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The desktop the helper watches: a server with a window manager on a fixed
// display number, and the input it is given.
struct Desktop {
  int number = 0;
  std::unique_ptr<PrivateXServer> server;
  std::optional<FakeInput> input;

  void start() {
    server = PrivateXServer::start({.withWindowManager = true, .displayNumber = number});
    input.emplace(server->display());
  }
  void chord() { input->optionChord(); }
};

class Soak {
 public:
  Soak(int rounds, fs::path directory) : rounds_(rounds), directory_(std::move(directory)) {
    desktop_.number = spareDisplayNumber();
    desktop_.start();
    helper_.emplace(std::vector<std::string>{"--watch", "--output-dir", directory_.string(),
                                             "--excluded-bundle-id", "none"},
                    EnvironmentChanges{{"DISPLAY", desktop_.server->display()}});
    record(helper_->nextEvent(10s));
    pid_ = helper_->process().pid();
  }

  bool run() {
    const int restartEvery = std::max(rounds_ / 6, 1);
    const Clock::time_point start = Clock::now();
    for (int round = 1; round <= rounds_; ++round) {
      if (round % restartEvery == 0 && !restartServer()) return false;
      if (!captureOnce(round % 5 == 0)) return false;
      if (round == 10 || round % 100 == 0) sample(round);
    }
    sample(rounds_);
    std::printf("%d rounds in %.1f s\n", rounds_,
                std::chrono::duration<double>(Clock::now() - start).count());
    return true;
  }

  void report() {
    std::printf("events:");
    for (const auto& [kind, count] : counts_) std::printf(" %s %d", kind.c_str(), count);
    std::printf("\n");
    int unreported = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory_)) {
      if (!reported_.contains(entry.path().string())) {
        ++unreported;
        std::printf("not reported: %s\n", entry.path().filename().c_str());
      }
    }
    std::printf("output directory: %zu reported PNGs, %d other files\n", reported_.size(),
                unreported);
    std::printf("standard error: %zu bytes\n", helper_->standardError().size());
  }

 private:
  // Counts `event` by type, and by code for errors.
  void record(const std::optional<json>& event) {
    if (!event) return void(++counts_["(none in time)"]);
    const std::string type = event->value("type", "");
    ++counts_[type == "error" ? "error:" + event->value("code", "") : type];
    if (type == "captured") reported_.insert(event->value("path", ""));
  }

  // One chord on a new window; with `vanishing`, the window is closed right
  // after the chord. True once the capture's last event is in.
  bool captureOnce(bool vanishing) {
    auto window = std::make_unique<TestWindow>(
        desktop_.server->display(),
        TestWindow::Options{.width = 320, .height = 200, .title = "Soak"});
    window->show();
    window->activate();
    desktop_.chord();
    if (vanishing) window.reset();
    const std::optional<json> triggered = helper_->nextEvent(10s);
    record(triggered);
    if (!triggered || (*triggered)["type"] != "triggered") {
      std::printf("no triggered: %s\n", triggered ? triggered->dump().c_str() : "nothing");
      return false;
    }
    const std::optional<json> outcome = helper_->nextEvent(15s);
    record(outcome);
    return outcome.has_value();
  }

  // Kills the server, waits for the listener's report, starts a new server
  // on the same display and chords until the helper hears one again.
  bool restartServer() {
    desktop_.input.reset();
    desktop_.server->kill();
    ++counts_["(server restarts)"];
    record(helper_->nextEvent(10s));  // the listener's lost source
    desktop_.start();
    for (int attempt = 0; attempt < 40; ++attempt) {
      desktop_.chord();
      if (const std::optional<json> event = helper_->nextEvent(250ms)) {
        record(event);
        record(helper_->nextEvent(15s));  // the capture's outcome: no window yet
        return true;
      }
    }
    std::printf("the helper did not hear chords on the new server\n");
    return false;
  }

  void sample(int round) const {
    std::printf("after %4d rounds: RSS %6ld kB (peak %6ld kB), descriptors %3ld, threads %ld\n",
                round, processStatusField(pid_, "VmRSS"), processStatusField(pid_, "VmHWM"),
                openDescriptorCount(pid_), processStatusField(pid_, "Threads"));
  }

  const int rounds_;
  const fs::path directory_;
  Desktop desktop_;
  std::optional<RunningHelper> helper_;
  pid_t pid_ = -1;
  std::map<std::string, int> counts_;
  std::set<std::string> reported_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 720;
  const fs::path directory =
      fs::temp_directory_path() / ("glimra-soak-" + std::to_string(::getpid()));
  bool completed = false;
  {
    Soak soak(rounds, directory);
    completed = soak.run();
    soak.report();
  }
  fs::remove_all(directory);
  return completed ? 0 : 1;
}
