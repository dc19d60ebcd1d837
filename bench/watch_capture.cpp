// Chord to file for real client windows (an xterm full of text, and
// ImageMagick's `display` of a photo-like picture at 1600 x 1000 and at
// 3840 x 2160), next to `import -window` and `maim -i` of the same windows in
// the same run; and the helper's memory, descriptors and X connections over
// many captures. Starts its own X server with openbox; no compositing
// manager runs, so no flash delays `captured`. The tools are given the
// window manager's frame, which is what the helper captures. The helper's
// processor time and page faults per capture are printed too: unlike the
// times, they hardly change when other work shares the machine.
// Usage: watch_capture [captures]   (default 200)
#include <X11/keysym.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client_windows.h"
#include "e2e/helper_process.h"
#include "support/fake_input.h"
#include "support/private_x_server.h"
#include "support/process_probes.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace glimra::bench;
using namespace glimra::testing;
using namespace std::chrono_literals;

namespace {

// A time (the median of several runs) and the file of the last run.
struct Outcome {
  double milliseconds = 0;
  fs::path file;
};

// What a process has spent so far, from /proc/<pid>/stat.
struct ProcessWork {
  double processorMilliseconds = 0;  // user and system
  long minorFaults = 0;
};

ProcessWork processWork(pid_t pid) {
  const std::vector<std::string> fields = processStatFields(pid);
  if (fields.size() < 13) return {};
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  return {(std::stod(fields[11]) + std::stod(fields[12])) * 1000.0 / ticks,
          std::stol(fields[7])};
}

class WatchBench {
 public:
  WatchBench(const PrivateXServer& server, fs::path directory)
      : server_(server),
        directory_(std::move(directory)),
        helper_({"--watch", "--output-dir", (directory_ / "helper").string(),
                 "--excluded-bundle-id", "none"},
                {{"DISPLAY", server.display()}}),
        input_(server.display()) {}

  bool ready() {
    const auto event = helper_.nextEvent(10s);
    return event && (*event)["type"] == "ready";
  }

  void printProcessFigures(const char* when) {
    const pid_t pid = helper_.process().pid();
    std::printf("%s: RSS %ld kB (peak %ld kB), descriptors %ld, X connections %d\n", when,
                processStatusField(pid, "VmRSS"), processStatusField(pid, "VmHWM"),
                openDescriptorCount(pid), xConnectionCount(pid, server_.displayNumber()));
  }

  // One chord: its time to `captured` and the file; none when the capture
  // failed, which it prints.
  std::optional<Outcome> captureOnce(std::chrono::seconds timeout) {
    input_.press(XK_Alt_L);
    const Clock::time_point start = Clock::now();
    input_.press(XK_Alt_R);
    input_.release(XK_Alt_R);
    input_.release(XK_Alt_L);
    const auto triggered = helper_.nextEvent(timeout);
    const auto captured = helper_.nextEvent(timeout);
    const Clock::time_point end = Clock::now();
    if (!triggered || !captured || (*captured)["type"] != "captured") {
      std::printf("capture failed: %s\n", captured ? captured->dump().c_str() : "no event");
      return std::nullopt;
    }
    return Outcome{milliseconds(end - start), captured->value("path", "")};
  }

  // Captures of the active window, every file but the last removed; prints
  // what the helper spent on each.
  std::optional<Outcome> helperCaptures(int runs, std::chrono::seconds timeout) {
    std::vector<double> times;
    std::optional<Outcome> capture;
    const pid_t pid = helper_.process().pid();
    const ProcessWork before = processWork(pid);
    for (int run = 0; run < runs; ++run) {
      if (capture) fs::remove(capture->file);
      capture = captureOnce(timeout);
      if (!capture) return std::nullopt;
      times.push_back(capture->milliseconds);
    }
    const ProcessWork after = processWork(pid);
    std::printf("  helper per capture: %.1f ms of processor time, %ld minor page faults\n",
                (after.processorMilliseconds - before.processorMilliseconds) / runs,
                (after.minorFaults - before.minorFaults) / runs);
    return Outcome{median(times), capture->file};
  }

  // `program` writing `file` `runs` times.
  std::optional<Outcome> toolCaptures(const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      const fs::path& file, int runs) {
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
      const Clock::time_point start = Clock::now();
      const ProcessResult result =
          runProcess(program, {.arguments = arguments,
                               .environment = {{"DISPLAY", server_.display()}},
                               .timeout = 120s});
      times.push_back(milliseconds(Clock::now() - start));
      if (result.exitStatus != 0) {
        std::printf("%s failed (%d): %s\n", program.c_str(), result.exitStatus,
                    result.standardError.c_str());
        return std::nullopt;
      }
    }
    return Outcome{median(times), file};
  }

  struct Subject {
    const char* label;
    ClientWindow& window;
    int runs;
  };

  bool compare(const Subject& subject) {
    subject.window.activate();
    // maim takes the id only in decimal.
    const std::string frame = std::to_string(subject.window.frame());
    const fs::path importFile = directory_ / "import.png";
    const fs::path maimFile = directory_ / "maim.png";

    const auto helper = helperCaptures(subject.runs, 30s);
    const auto import =
        toolCaptures("import", {"-window", frame, importFile.string()}, importFile, subject.runs);
    const auto maim =
        toolCaptures("maim", {"-i", frame, maimFile.string()}, maimFile, subject.runs);
    if (!helper || !import || !maim) return false;

    std::printf("%s, median of %d:\n", subject.label, subject.runs);
    printLine("helper chord to file", *helper);
    printLine("import -window", *import);
    printLine("maim -i", *maim);
    std::printf(
        "  helper size / import size %.2f; import time / helper time %.1fx; "
        "maim time / helper time %.1fx\n",
        static_cast<double>(fs::file_size(helper->file)) /
            static_cast<double>(fs::file_size(import->file)),
        import->milliseconds / helper->milliseconds, maim->milliseconds / helper->milliseconds);
    if (readPNGHeader(helper->file).width != readPNGHeader(import->file).width) {
      std::printf("  (the helper's frame was reduced to stay under 10 MiB)\n");
    }
    fs::remove(helper->file);
    return true;
  }

 private:
  static void printLine(const char* what, const Outcome& outcome) {
    const PNGHeader header = readPNGHeader(outcome.file);
    std::printf("  %-22s %8.1f ms %10ju bytes  %4dx%-4d  %s\n", what, outcome.milliseconds,
                fs::file_size(outcome.file), header.width, header.height,
                describeColour(header).c_str());
  }

  const PrivateXServer& server_;
  const fs::path directory_;
  RunningHelper helper_;
  FakeInput input_;
};

}  // namespace

int main(int argc, char** argv) {
  const int captures = argc > 1 ? std::atoi(argv[1]) : 200;
  BenchDesktop desktop;

  WatchBench bench(*desktop.server, desktop.directory);
  if (!bench.ready()) return 1;
  std::printf("load average %s\n", loadAverage().c_str());
  bench.printProcessFigures("before the first capture");

  desktop.terminal.activate();
  const Clock::time_point soakStart = Clock::now();
  for (int capture = 1; capture <= captures; ++capture) {
    const std::optional<Outcome> outcome = bench.captureOnce(10s);
    if (!outcome) return 1;
    fs::remove(outcome->file);
    if (capture == 1 || capture == 10 || capture % 50 == 0) {
      bench.printProcessFigures(("after " + std::to_string(capture) + " captures").c_str());
    }
  }
  std::printf("%d captures of the terminal in %.1f s\n\n", captures,
              std::chrono::duration<double>(Clock::now() - soakStart).count());

  std::printf("load average %s\n", loadAverage().c_str());
  const bool compared =
      bench.compare({"xterm, less in 177x55 cells of DejaVu Sans Mono 11", desktop.terminal, 10}) &&
      bench.compare({"display, 1600x1000 plasma picture", desktop.photo, 10}) &&
      bench.compare({"display, 3840x2160 plasma picture", desktop.photo4k, 3});
  return compared ? 0 : 1;
}
