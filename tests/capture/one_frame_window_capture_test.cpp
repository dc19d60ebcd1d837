/*
 * Drives OneFrameWindowCapture against a fake window capture service and a virtual clock, checking
 * the outcomes the capture is expected to give. Starting a capture asks the service for shareable
 * windows, finds the selected window, sizes a stream from that window's frame and the display
 * scale, adds an output and starts the stream. Each test checks that the completion gets exactly
 * one result (an image or a failure), that the stream is stopped once, and that nothing arriving
 * later (frames, stream stops, timers, window lists) adds a second result. The last test repeats
 * the frame path on real threads with the GLib runtime.
 */
#include "capture/one_frame_window_capture.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <future>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "fakes/fake_window_capture_service.h"
#include "fakes/virtual_runtime.h"
#include "linux/glib_runtime.h"
#include "protocol/failure_catalog.h"

namespace glimra {
namespace {

using namespace std::chrono_literals;
using testing::FakeStreamRecord;
using testing::FakeWindowCaptureService;
using testing::VirtualRuntime;
using testing::WindowCaptureScript;

// The selected window; SelectionFailures lists 7 and 43 as neighbours that must not match it.
constexpr std::uint32_t kWindowID = 42;
// Used with kInfinity as window sizes that OutputSizeRules expects to be rejected as invalid
// dimensions.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Every pixel gets the same colour, so frames of equal size but different colour still differ
// under sameImage.
Image solidImage(int width, int height, std::uint32_t colour) {
  Image image = Image::blank(width, height, Image::Alpha::none);
  std::fill(image.pixels.begin(), image.pixels.end(), colour);
  return image;
}

// Equality needs size, alpha mode and every pixel to match.
bool sameImage(const Image& a, const Image& b) {
  return a.width == b.width && a.height == b.height && a.alpha == b.alpha && a.pixels == b.pixels;
}

// A capture of window 42 on the fakes and the virtual clock. The window
// is listed by default; every result the completion gets is kept.
class OneFrameWindowCaptureTest : public ::testing::Test {
 protected:
  // service_ is built from script_, which works because script_ is declared, and so initialised,
  // before service_.
  OneFrameWindowCaptureTest() : service_(script_) {
    selected_.windowID = kWindowID;
    selected_.bounds = {100, 100, 400, 300};
    script_->windows = std::vector<ShareableWindow>{{kWindowID, {100, 100, 400, 300}}};
  }

  // runUntilIdle lets the window listing, stream creation and stream start all run, so tests can
  // inspect the stream right after this returns.
  void startCapture() {
    capture_ = OneFrameWindowCapture::create(
        selected_, service_, runtime_.makeSerialQueue("glimra.stream-output"),
        [this](Result<Image> result) { results_.push_back(std::move(result)); });
    capture_->start();
    runtime_.runUntilIdle();
  }

  // EXPECT rather than ASSERT, so a wrong count is reported and at(0) then throws if there is no
  // stream at all.
  FakeStreamRecord& onlyStream() {
    EXPECT_EQ(script_->streams.size(), 1u);
    return *script_->streams.at(0);
  }

  // The one result, which must be a failure with `expected`.
  void expectOneFailure(const GlimraFailure& expected) {
    ASSERT_EQ(results_.size(), 1u);
    ASSERT_FALSE(results_[0].ok());
    EXPECT_EQ(results_[0].failure(), expected);
  }

  // Shared with service_, so a test can change answers after construction or trigger a delayed
  // answer.
  std::shared_ptr<WindowCaptureScript> script_ = std::make_shared<WindowCaptureScript>();
  FakeWindowCaptureService service_;
  VirtualRuntime runtime_;
  SelectedWindow selected_;
  std::vector<Result<Image>> results_;
  // Kept so tests can drop the capture with reset() and check that it goes quiet.
  std::shared_ptr<OneFrameWindowCapture> capture_;
};

TEST_F(OneFrameWindowCaptureTest, FirstCompleteFrameEndsTheCapture) {
  startCapture();
  FakeStreamRecord& stream = onlyStream();
  EXPECT_EQ(stream.window.windowID, kWindowID);
  EXPECT_EQ(stream.addOutputCalls, 1);
  EXPECT_EQ(stream.startCalls, 1);
  EXPECT_EQ(stream.stopCalls, 0);

  // Samples that are not complete are ignored, even when they carry an image.
  stream.deliver({.complete = false, .image = std::nullopt});
  stream.deliver({.complete = false, .image = solidImage(2, 2, 0xff000000)});
  runtime_.runUntilIdle();
  EXPECT_TRUE(results_.empty());

  const Image frame = solidImage(800, 600, 0xff336699);
  stream.deliverFrame(frame);
  // A second complete frame after the first must not add a result or replace the first.
  stream.deliverFrame(solidImage(800, 600, 0xffffffff));
  runtime_.runUntilIdle();
  ASSERT_EQ(results_.size(), 1u);
  ASSERT_TRUE(results_[0].ok());
  EXPECT_TRUE(sameImage(results_[0].value(), frame));
  EXPECT_EQ(stream.stopCalls, 1);

  // Passing the time limit after success must not add a timeout result.
  runtime_.advanceBy(10s);
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(OneFrameWindowCaptureTest, CompleteSampleWithoutAnImageFailsConversion) {
  startCapture();
  onlyStream().deliver({.complete = true, .image = std::nullopt});
  runtime_.runUntilIdle();
  expectOneFailure(failures::frameConversionFailed());
  EXPECT_EQ(onlyStream().stopCalls, 1);
}

TEST_F(OneFrameWindowCaptureTest, TimeLimitWithoutAFrameEndsOnceAndDropsALaterFrame) {
  startCapture();
  // One millisecond short of the limit gives nothing; the failure comes exactly at kTimeLimit.
  runtime_.advanceBy(OneFrameWindowCapture::kTimeLimit - 1ms);
  EXPECT_TRUE(results_.empty());
  runtime_.advanceBy(1ms);
  expectOneFailure(failures::captureTimedOut());
  EXPECT_EQ(onlyStream().stopCalls, 1);

  // After the timeout, a frame and a stream stop must neither add results nor stop the stream
  // again.
  onlyStream().deliverFrame(solidImage(800, 600, 0xff000000));
  onlyStream().stopWithError("The window was closed.");
  runtime_.advanceBy(1min);
  EXPECT_EQ(results_.size(), 1u);
  EXPECT_EQ(onlyStream().stopCalls, 1);
}

TEST_F(OneFrameWindowCaptureTest, ShareableWindowsAfterTheTimeLimitMakeNoStream) {
  // The window list is held back until answerShareableWindows, so the timeout fires while the
  // listing is still pending.
  script_->answerAtOnce = false;
  startCapture();
  runtime_.advanceBy(OneFrameWindowCapture::kTimeLimit);
  expectOneFailure(failures::captureTimedOut());

  script_->answerShareableWindows();
  runtime_.advanceBy(1min);
  EXPECT_TRUE(script_->streams.empty());
  EXPECT_EQ(results_.size(), 1u);
}

// Each case fails before any stream exists; the error case beside a list shows that an error wins
// over a list, even one holding the selected window.
TEST_F(OneFrameWindowCaptureTest, SelectionFailures) {
  struct Case {
    const char* name;
    std::optional<std::vector<ShareableWindow>> windows;
    std::optional<std::string> error;
    GlimraFailure expected;
  };
  const std::vector<Case> cases = {
      {"other windows only",
       std::vector<ShareableWindow>{{7, {0, 0, 100, 100}}, {43, {0, 0, 100, 100}}}, std::nullopt,
       failures::windowUnavailable()},
      {"empty list", std::vector<ShareableWindow>{}, std::nullopt, failures::windowUnavailable()},
      {"neither list nor error", std::nullopt, std::nullopt, failures::windowUnavailable()},
      {"an error", std::nullopt, "The display server went away.",
       failures::shareableContentUnavailable("The display server went away.")},
      {"an error beside a list", std::vector<ShareableWindow>{{kWindowID, {0, 0, 100, 100}}},
       "partial answer", failures::shareableContentUnavailable("partial answer")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // A fresh script and service per case, so streams and requestedWindowIDs from earlier cases do
    // not accumulate.
    script_ = std::make_shared<WindowCaptureScript>();
    script_->windows = test.windows;
    script_->windowsError = test.error;
    FakeWindowCaptureService service(script_);
    std::vector<Result<Image>> results;
    auto capture = OneFrameWindowCapture::create(
        selected_, service, runtime_.makeSerialQueue("glimra.stream-output"),
        [&results](Result<Image> result) { results.push_back(std::move(result)); });
    capture->start();
    runtime_.advanceBy(1min);

    EXPECT_TRUE(script_->streams.empty());
    ASSERT_EQ(results.size(), 1u);
    ASSERT_FALSE(results[0].ok());
    EXPECT_EQ(results[0].failure(), test.expected);
    // The service is asked for the selected window only, once, whatever the answer.
    EXPECT_EQ(script_->requestedWindowIDs, std::vector<std::uint32_t>{kWindowID});
  }
}

TEST_F(OneFrameWindowCaptureTest, TheSelectedWindowIsAskedForAndStreamedWithItsFrame) {
  // Window 7 is listed first to show the match is by ID, not by position.
  script_->windows =
      std::vector<ShareableWindow>{{7, {0, 0, 10, 10}}, {kWindowID, {0, 0, 200, 100}}};
  startCapture();
  EXPECT_EQ(script_->requestedWindowIDs, std::vector<std::uint32_t>{kWindowID});
  EXPECT_EQ(onlyStream().window.windowID, kWindowID);
  // Parentheses keep the braces' commas out of the macro's arguments.
  EXPECT_EQ(onlyStream().window.frame, (Rect{0, 0, 200, 100}));
  // 200 x 100 points at the default scale of 2 give 400 x 200 pixels; the selection's 400 x 300
  // bounds do not set the size.
  EXPECT_EQ(onlyStream().configuration.width, 400);
  EXPECT_EQ(onlyStream().configuration.height, 200);
}

// The display holding most of the selection's bounds sets pixels per point;
// the shareable frame sets the size in points.
TEST_F(OneFrameWindowCaptureTest, ScaleComesFromTheDisplayWithTheLargestOverlap) {
  struct Case {
    const char* name;
    std::optional<std::vector<Display>> displays;
    double expectedScale;
  };
  // The selection spans x 90..130, y 0..10: 100 square points lie left of
  // x = 100 and 300 right of it.
  const Rect left{0, 0, 100, 100};
  // Each display's scale is its second value over its width in points: 200 on a 100-point display
  // is 2.0. Missing, unreadable or zero-overlap cases fall back to 2.0; "below one pixel per
  // point" gives 500 / 1000 = 0.5, raised to 1.0; equal overlaps of 20 x 10 give 200 square points
  // each, and the first display, 110 / 110, wins.
  const Rect right{100, 0, 100, 100};
  const std::vector<Case> cases = {
      {"no display", std::vector<Display>{}, 2.0},
      {"list unreadable", std::nullopt, 2.0},
      {"1.0 on 100 against 2.0 on 300", std::vector<Display>{{left, 100}, {right, 200}}, 2.0},
      {"2.0 on 100 against 1.0 on 300", std::vector<Display>{{left, 200}, {right, 100}}, 1.0},
      {"larger overlap listed first", std::vector<Display>{{right, 300}, {left, 100}}, 3.0},
      {"equal overlaps: the first wins",
       std::vector<Display>{{{0, 0, 110, 100}, 110}, {{110, 0, 100, 100}, 300}}, 1.0},
      {"below one pixel per point", std::vector<Display>{{{0, 0, 1000, 1000}, 500}}, 1.0},
      {"no overlap", std::vector<Display>{{{1000, 0, 100, 100}, 100}}, 2.0},
      {"touching edge only", std::vector<Display>{{{130, 0, 100, 100}, 100}}, 2.0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    script_ = std::make_shared<WindowCaptureScript>();
    script_->displays = test.displays;
    // Placed far from every display, so only the selection's bounds choose the display while this
    // frame sets the size in points.
    script_->windows = std::vector<ShareableWindow>{{kWindowID, {5000, 5000, 50, 20}}};
    FakeWindowCaptureService service(script_);
    SelectedWindow selected = selected_;
    selected.bounds = {90, 0, 40, 10};
    auto capture = OneFrameWindowCapture::create(
        selected, service, runtime_.makeSerialQueue("glimra.stream-output"), [](auto) {});
    capture->start();
    runtime_.runUntilIdle();

    ASSERT_EQ(script_->streams.size(), 1u);
    // 50 points at scale 2.0 give 100 pixels wide and 20 give 40 high.
    EXPECT_EQ(script_->streams[0]->configuration.width, static_cast<int>(50 * test.expectedScale));
    EXPECT_EQ(script_->streams[0]->configuration.height, static_cast<int>(20 * test.expectedScale));
  }
}

TEST_F(OneFrameWindowCaptureTest, OutputSizeRules) {
  struct Case {
    double width;
    double height;
    // Expected sizes show the rules: sides round up (1.5 to 2, 100.25 to 101), a side below 2 or
    // not finite is invalid, and the longer side is capped at 8192 with the other scaled alike,
    // 16384 x 1000 becoming 8192 x 500 and 100000 x 2 keeping at least 1.
    std::optional<StreamConfiguration> expected;  // none: invalid dimensions
  };
  const std::vector<Case> cases = {
      {1, 100, std::nullopt},
      {100, 1, std::nullopt},
      {0, 0, std::nullopt},
      {-50, 100, std::nullopt},
      {1.5, 100, StreamConfiguration{2, 100}},
      {100.25, 2, StreamConfiguration{101, 2}},
      {10000, 5000, StreamConfiguration{8192, 4096}},
      {8192, 300, StreamConfiguration{8192, 300}},
      {16384, 1000, StreamConfiguration{8192, 500}},
      {1000, 16384, StreamConfiguration{500, 8192}},
      {100000, 2, StreamConfiguration{8192, 1}},
      {kNaN, 100, std::nullopt},
      {100, kNaN, std::nullopt},
      {kInfinity, 100, std::nullopt},
      {1e300, 1e300, StreamConfiguration{8192, 8192}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::to_string(test.width) + " x " + std::to_string(test.height));
    script_ = std::make_shared<WindowCaptureScript>();
    // One point is one pixel here.
    script_->displays = std::vector<Display>{{{0, 0, 10000, 10000}, 10000}};
    script_->windows = std::vector<ShareableWindow>{{kWindowID, {0, 0, test.width, test.height}}};
    FakeWindowCaptureService service(script_);
    std::vector<Result<Image>> results;
    auto capture = OneFrameWindowCapture::create(
        selected_, service, runtime_.makeSerialQueue("glimra.stream-output"),
        [&results](Result<Image> result) { results.push_back(std::move(result)); });
    capture->start();
    runtime_.runUntilIdle();

    if (test.expected) {
      ASSERT_EQ(script_->streams.size(), 1u);
      EXPECT_EQ(script_->streams[0]->configuration.width, test.expected->width);
      EXPECT_EQ(script_->streams[0]->configuration.height, test.expected->height);
      // A valid size makes a stream but no result, since no frame has been delivered yet.
      EXPECT_TRUE(results.empty());
    } else {
      EXPECT_TRUE(script_->streams.empty());
      ASSERT_EQ(results.size(), 1u);
      ASSERT_FALSE(results[0].ok());
      EXPECT_EQ(results[0].failure(), failures::invalidWindowDimensions());
    }
  }
}

TEST_F(OneFrameWindowCaptureTest, StreamStoppingBeforeAFrameEndsTheCapture) {
  startCapture();
  // A stream stopping with an error before any frame fails the capture with that error's text.
  onlyStream().stopWithError("The window was closed.");
  runtime_.runUntilIdle();
  expectOneFailure(failures::captureStopped("The window was closed."));
  EXPECT_EQ(onlyStream().stopCalls, 1);
}

TEST_F(OneFrameWindowCaptureTest, StreamStoppingAfterTheFrameChangesNothing) {
  startCapture();
  onlyStream().deliverFrame(solidImage(800, 600, 0xff000000));
  runtime_.runUntilIdle();
  // Once the frame has been returned, a later stream error must not turn the result into a
  // failure.
  onlyStream().stopWithError("The window was closed.");
  runtime_.runUntilIdle();
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(results_[0].ok());
}

TEST_F(OneFrameWindowCaptureTest, OutputThatCannotBeAddedStopsTheStreamUnstarted) {
  // When adding the output fails, the stream is stopped without ever being started.
  script_->addOutputError = "no output for you";
  startCapture();
  expectOneFailure(failures::captureSetupFailed("no output for you"));
  EXPECT_EQ(onlyStream().startCalls, 0);
  EXPECT_EQ(onlyStream().stopCalls, 1);
}

TEST_F(OneFrameWindowCaptureTest, StartErrorEndsTheCapture) {
  // The start error's text is carried in the failure, and the later minute must not add a timeout.
  script_->startError = "Composite is missing.";
  startCapture();
  expectOneFailure(failures::captureStartFailed("Composite is missing."));
  EXPECT_EQ(onlyStream().stopCalls, 1);
  runtime_.advanceBy(1min);
  EXPECT_EQ(results_.size(), 1u);
}

TEST_F(OneFrameWindowCaptureTest, DroppedCaptureNeverCompletes) {
  startCapture();
  FakeStreamRecord& stream = onlyStream();
  // Dropping the last reference to the capture stops and releases the stream at once.
  capture_.reset();
  EXPECT_EQ(stream.stopCalls, 1);
  EXPECT_TRUE(stream.released);

  // Deliveries after the drop must never reach the completion.
  stream.deliverFrame(solidImage(800, 600, 0xff000000));
  stream.stopWithError("The window was closed.");
  runtime_.advanceBy(1min);
  EXPECT_TRUE(results_.empty());
}

TEST_F(OneFrameWindowCaptureTest, CaptureDroppedBeforeTheWindowListMakesNoStream) {
  script_->answerAtOnce = false;
  startCapture();
  // Dropped while the window list is pending, so its later answer must not create a stream.
  capture_.reset();
  script_->answerShareableWindows();
  runtime_.advanceBy(1min);
  EXPECT_TRUE(script_->streams.empty());
  EXPECT_TRUE(results_.empty());
}

// The owner commonly lets go of the capture from its completion, which runs
// on the shared output queue's thread.
TEST(OneFrameWindowCaptureOnThreadsTest, OwnerMayDropTheCaptureFromItsCompletion) {
  GLibRuntime runtime;
  MainLoop& loop = runtime.mainLoop();
  auto script = std::make_shared<WindowCaptureScript>();
  script->windows = std::vector<ShareableWindow>{{kWindowID, {0, 0, 100, 50}}};
  // The fake delivers this complete sample as soon as the stream starts, so no manual delivery is
  // needed on real threads.
  script->samplesOnStart = {{.complete = true, .image = solidImage(200, 100, 0xff102030)}};
  FakeWindowCaptureService service(script);

  SelectedWindow selected;
  selected.windowID = kWindowID;
  selected.bounds = {0, 0, 100, 50};
  const std::shared_ptr<SerialQueue> outputQueue = runtime.makeSerialQueue("glimra.stream-output");
  std::shared_ptr<OneFrameWindowCapture> capture;
  std::optional<bool> succeeded;
  // The completion resets the only reference to the capture while that capture is still running it
  // on the output queue's thread.
  capture = OneFrameWindowCapture::create(selected, service, outputQueue, [&](Result<Image> result) {
    succeeded = result.ok();
    capture.reset();
    // Quitting is posted to the main loop rather than done from the queue's thread.
    loop.post([&loop] { loop.quit(); });
  });
  bool hung = false;
  // If the completion never runs, this timer ends the loop after 30 seconds so the test fails
  // instead of hanging.
  const auto hangGuard = loop.startRepeatingTimer(30s, [&] {
    hung = true;
    loop.quit();
  });
  capture->start();
  loop.run();
  ASSERT_FALSE(hung);
  EXPECT_EQ(succeeded, true);
  EXPECT_EQ(script->streams.at(0)->stopCalls, 1);

  // Tasks that ran on the queue may have held it; once a last one has run,
  // they are gone, and the queue is released here, not on its own thread.
  std::promise<void> drained;
  outputQueue->post([&drained] { drained.set_value(); });
  drained.get_future().wait();
}

}  // namespace
}  // namespace glimra
