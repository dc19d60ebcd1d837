// One capture taken apart: the steps the capture coordinator runs, in its
// order, on the real Linux services from makePlatform(), timed one by one
// against real windows (an xterm full of text, ImageMagick's `display` of
// photo-like pictures of 1600 x 1000 and 3840 x 2160) on a private X server with openbox and no
// compositing manager. As in the helper, the main thread runs the main loop
// (the key tap, the selection, the flash) and another thread plays the
// capture queue, which waits for the main loop and never the other way.
// This process keeps much of the memory it frees, where the helper gives
// it back after each capture and takes fresh, zeroed pages for the next:
// for a 4K frame the helper's encode takes some 50 ms longer than here
// (about 24,000 page faults per encode; see watch_capture for the whole).
// Usage: capture_stages [runs]   (default 9)
#include <X11/keysym.h>
#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shm.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_feedback.h"
#include "capture/glimra_capture_coordinator.h"
#include "capture/one_frame_window_capture.h"
#include "capture/png_attachment_limit.h"
#include "capture/private_output.h"
#include "capture/window_selection.h"
#include "client_windows.h"
#include "linux/x11/xcb_handles.h"
#include "platform/platform.h"
#include "protocol/ndjson_emitter.h"
#include "protocol/timestamp.h"
#include "support/fake_input.h"
#include "support/private_x_server.h"

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace glimra;
using namespace glimra::bench;
using namespace std::chrono_literals;

namespace {

// A moment one thread waits for and another reports.
class Moment {
 public:
  void reset() {
    const std::lock_guard lock(mutex_);
    time_.reset();
  }
  void reach() {
    const std::lock_guard lock(mutex_);
    if (!time_) time_ = Clock::now();
    reached_.notify_all();
  }
  std::optional<Clock::time_point> await(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    reached_.wait_for(lock, timeout, [this] { return time_.has_value(); });
    return time_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable reached_;
  std::optional<Clock::time_point> time_;
};

// The server copying the frame's pixels into shared memory, with nothing
// around it: how much of the frame read is the read itself. Null when the
// server offers no MIT-SHM.
std::optional<double> bareSharedMemoryRead(xcb_connection_t* connection, xcb_window_t frame) {
  const auto geometry =
      xcb::awaitReply<xcb_get_geometry_reply_t>(connection, xcb_get_geometry(connection, frame));
  if (!geometry) return std::nullopt;
  const std::size_t size = std::size_t{geometry->width} * geometry->height * 4;
  const int fd = memfd_create("bench-frame", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) return std::nullopt;
  void* memory = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  const xcb_shm_seg_t segment = xcb_generate_id(connection);
  // xcb closes the descriptor once it is sent.
  if (!xcb::requestSucceeded(connection, xcb_shm_attach_fd_checked(connection, segment, fd, 0))) {
    munmap(memory, size);
    return std::nullopt;
  }
  const Clock::time_point start = Clock::now();
  const auto image = xcb::awaitReply<xcb_shm_get_image_reply_t>(
      connection,
      xcb_shm_get_image(connection, frame, 0, 0, geometry->width, geometry->height, ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
      nullptr, xcb::kImageReplyTimeout);
  const double elapsed = milliseconds(Clock::now() - start);
  xcb::requestSucceeded(connection, xcb_shm_detach_checked(connection, segment));
  munmap(memory, size);
  if (!image) return std::nullopt;
  return elapsed;
}

struct StageTimes {
  std::vector<double> chordSeen, selection, permission, frameRead, bareRead, encode, write,
      captured, total;
};

struct Output {
  std::uintmax_t bytes = 0;
  PNGHeader header;
};

class CaptureStages {
 public:
  // On the main thread, before the main loop runs: the key tap and the
  // flash belong to it.
  CaptureStages(Platform& platform, const std::string& display, fs::path directory)
      : platform_(platform),
        loop_(platform.runtime->mainLoop()),
        input_(display),
        outputQueue_(platform.runtime->makeSerialQueue("glimra.stream-output")),
        events_(testing::makePipe()),
        emitter_(events_.writeEnd.get(), events_.writeEnd.get()),
        feedback_(GlimraCaptureFeedback::create(*platform.captureFeedback, loop_)),
        directory_(std::move(directory)) {
    if (const auto failure = preparePrivateOutputDirectory(directory_)) {
      throw std::runtime_error(failure->message);
    }
    int screenNumber = 0;
    connection_ = xcb::connectToNamedDisplay(display, &screenNumber);
    tap_ = platform.keyEventTaps->createTap(
        maskOf(key_event_types::kFlagsChanged), [this](const KeyEvent& event) {
          if (event.keyCode == key_codes::kRightOption && (event.flags & key_flags::kRightOption)) {
            chordSeen_.reach();
          }
        });
    if (!tap_ || !tap_->attachToMainLoop(loop_)) throw std::runtime_error("no key tap");
    tap_->enable();
  }

  // Main thread, after the loop has ended.
  void dropTap() { tap_.reset(); }

  // The capture queue's thread. Throws when a step fails.
  void measure(const char* label, ClientWindow& window, int runs) {
    window.activate();
    StageTimes times;
    Output output;
    for (int run = 0; run < runs; ++run) {
      output = captureOnce(window, times, "bench-" + std::to_string(run));
    }
    std::printf("%s: %ju bytes, %dx%d, %s; median (min) of %d runs in ms\n", label, output.bytes,
                output.header.width, output.header.height, describeColour(output.header).c_str(),
                runs);
    print("chord seen (XTest press to the tap's callback)", times.chordSeen);
    print("selection (selectFrontmostWindow)", times.selection);
    print("screen-recording check", times.permission);
    print("frame read (window list, SHM read and 0xAARRGGBB copy)", times.frameRead);
    print("  for reference: bare SHM read of the frame", times.bareRead);
    print("encode (encodePNGUnderAttachmentLimit)", times.encode);
    print("write with fsync (writePrivatePNG)", times.write);
    print("flash hop and `captured` written", times.captured);
    print("sum of the steps", times.total);
  }

 private:
  static void print(const char* what, const std::vector<double>& values) {
    if (values.empty()) return;
    std::printf("  %-56s %8.2f (%.2f)\n", what, median(values),
                *std::min_element(values.begin(), values.end()));
  }

  // Runs `step` and appends its time to `times`.
  template <typename Step>
  auto timed(std::vector<double>& times, Step step) {
    const Clock::time_point start = Clock::now();
    auto result = step();
    times.push_back(milliseconds(Clock::now() - start));
    return result;
  }

  Output captureOnce(ClientWindow& window, StageTimes& times, const std::string& id) {
    const std::string capturedAt = currentTimestamp();
    times.chordSeen.push_back(chordToTap());

    Result<SelectedWindow> selection = timed(times.selection, [&] {
      std::optional<Result<SelectedWindow>> selected;
      loop_.runAndWait([&] { selected = selectFrontmostWindow(*platform_.windows, "none"); });
      return std::move(*selected);
    });
    if (!selection.ok()) throw std::runtime_error("selection: " + selection.failure().message);
    if (selection.value().windowID != window.client()) {
      throw std::runtime_error("another window was selected");
    }
    const bool permitted = timed(
        times.permission, [&] { return platform_.permissions->preflightScreenCaptureAccess(); });
    if (!permitted) throw std::runtime_error("screen recording refused");

    Result<Image> frame = timed(times.frameRead, [&] { return readFrame(selection.value()); });
    if (!frame.ok()) throw std::runtime_error("frame: " + frame.failure().message);
    if (const auto bare = bareSharedMemoryRead(connection_.get(), window.frame())) {
      times.bareRead.push_back(*bare);
    }

    Result<PNGBytes> png =
        timed(times.encode, [&] { return encodePNGUnderAttachmentLimit(frame.value()); });
    if (!png.ok()) throw std::runtime_error("encode: " + png.failure().message);
    Result<WrittenFile> file = timed(
        times.write, [&] { return writePrivatePNG(png.value(), id, directory_, unfinished_); });
    if (!file.ok()) throw std::runtime_error("write: " + file.failure().message);
    timed(times.captured,
          [&] { return reportCaptured(file.value(), id, capturedAt, selection.value()); });

    const std::size_t last = times.captured.size() - 1;
    times.total.push_back(times.chordSeen[last] + times.selection[last] + times.permission[last] +
                          times.frameRead[last] + times.encode[last] + times.write[last] +
                          times.captured[last]);
    const Output output{fs::file_size(file.value().path), readPNGHeader(file.value().path)};
    fs::remove(file.value().path);
    return output;
  }

  // From the press of the second Option key to the tap's callback for it.
  double chordToTap() {
    chordSeen_.reset();
    input_.press(XK_Alt_L);
    const Clock::time_point start = Clock::now();
    input_.press(XK_Alt_R);
    const std::optional<Clock::time_point> seen = chordSeen_.await(5s);
    input_.release(XK_Alt_R);
    input_.release(XK_Alt_L);
    if (!seen) throw std::runtime_error("the tap did not see the chord within 5 s");
    return milliseconds(*seen - start);
  }

  Result<Image> readFrame(const SelectedWindow& window) {
    auto promise = std::make_shared<std::promise<Result<Image>>>();
    std::future<Result<Image>> frame = promise->get_future();
    const auto capture = OneFrameWindowCapture::create(
        window, *platform_.windowCapture, outputQueue_,
        [promise](Result<Image> result) { promise->set_value(std::move(result)); });
    capture->start();
    // The capture's own limit ends it within 6 s.
    return frame.get();
  }

  // The flash on the main loop, then `captured` from this thread, as the
  // coordinator reports a capture.
  bool reportCaptured(const WrittenFile& file, const std::string& id, const std::string& capturedAt,
                      const SelectedWindow& window) {
    const auto flashed = std::make_shared<Moment>();
    loop_.post([this, flashed, bounds = window.bounds] {
      feedback_->play(bounds, [flashed] { flashed->reach(); });
    });
    if (!flashed->await(5s)) throw std::runtime_error("the flash did not end within 5 s");
    emitter_.emit(capturedEvent(id, capturedAt, file.path, file.name, window));
    unfinished_.forget(file.token);
    char line[65536];
    return ::read(events_.readEnd.get(), line, sizeof line) > 0;
  }

  Platform& platform_;
  MainLoop& loop_;
  testing::FakeInput input_;
  xcb::Connection connection_;
  std::shared_ptr<SerialQueue> outputQueue_;
  testing::Pipe events_;
  NDJSONEmitter emitter_;
  std::shared_ptr<GlimraCaptureFeedback> feedback_;
  Moment chordSeen_;
  std::unique_ptr<KeyEventTap> tap_;  // reports to chordSeen_
  UnfinishedFiles unfinished_;
  const fs::path directory_;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 9;
  BenchDesktop desktop;

  // The services open their connections on first use, to DISPLAY.
  ::setenv("DISPLAY", desktop.server->display().c_str(), 1);
  Platform platform = makePlatform();
  CaptureStages stages(platform, desktop.server->display(), desktop.directory / "captures");
  MainLoop& loop = platform.runtime->mainLoop();
  int status = 0;
  std::printf("load average %s\n", loadAverage().c_str());
  std::thread captureQueue([&] {
    try {
      stages.measure("xterm full of text", desktop.terminal, runs);
      stages.measure("display, 1600x1000 plasma picture", desktop.photo, runs);
      stages.measure("display, 3840x2160 plasma picture", desktop.photo4k, runs);
    } catch (const std::exception& failure) {
      std::printf("failed: %s\n", failure.what());
      status = 1;
    }
    loop.post([&loop] { loop.quit(); });
  });
  loop.run();
  captureQueue.join();
  stages.dropTap();
  return status;
}
