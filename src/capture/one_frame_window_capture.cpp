/*
 * Captures a single frame of one window. start arms the time limit on the output queue and asks
 * the service for the shareable window, whose answer is posted back to that queue.
 * useShareableWindow turns errors into failures, startStream sizes and starts a stream, and the
 * first complete sample ends the capture. Every path ends in finish, where only the first result
 * gets through; callbacks hold the capture weakly, so one that is dropped ends nothing.
 */
#include "capture/one_frame_window_capture.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "protocol/failure_catalog.h"
#include "runtime/weak_task.h"

namespace glimra {
namespace {

// The density assumed when no display tells it: that of a Retina display.
constexpr double kDefaultScale = 2.0;
// scaleFor never returns less than one pixel per point, whatever a display reports.
constexpr double kMinimumScale = 1.0;
constexpr double kMaximumDimension = 8192.0;
constexpr double kMinimumDimension = 2.0;

// A negative width or height counts as no overlap.
double overlapArea(const Rect& a, const Rect& b) {
  const Rect overlap = intersection(a, b);
  return std::max(overlap.width, 0.0) * std::max(overlap.height, 0.0);
}

// Pixels per point of the display that holds most of `bounds`; the earlier
// display wins a tie.
double scaleFor(const Rect& bounds, const std::optional<std::vector<Display>>& displays) {
  if (!displays) return kDefaultScale;
  double bestArea = 0;
  double bestScale = kDefaultScale;
  for (const Display& display : *displays) {
    const double area = overlapArea(display.bounds, bounds);
    // A zero-width display is skipped, so the division below never divides by zero. Since bestArea
    // starts at 0, a display that does not overlap never wins, and the default scale stays.
    if (area > bestArea && display.bounds.width > 0) {
      bestArea = area;
      bestScale = display.pixelsWide / display.bounds.width;
    }
  }
  return std::max(bestScale, kMinimumScale);
}

// The size of the frame in pixels, its longer side at most 8192; none when
// the window is too small to capture or its size is not a number.
std::optional<StreamConfiguration> outputSize(double scale, const Rect& frame) {
  // For example, at scale 2 a window of 5000 by 3000 points gives 10000 by 6000 pixels. The factor
  // is 0.8192, so the result is 8192 by 4915.
  double width = std::ceil(scale * frame.width);
  double height = std::ceil(scale * frame.height);
  // Written so that NaN fails too.
  if (!(width >= kMinimumDimension && height >= kMinimumDimension)) return std::nullopt;
  // Infinite sizes pass the test above, so they are rejected here.
  if (!std::isfinite(width) || !std::isfinite(height)) return std::nullopt;

  const double longest = std::max(width, height);
  if (longest > kMaximumDimension) {
    const double factor = kMaximumDimension / longest;
    width = std::max(1.0, std::floor(factor * width));
    height = std::max(1.0, std::floor(factor * height));
  }
  return StreamConfiguration{static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace

std::shared_ptr<OneFrameWindowCapture> OneFrameWindowCapture::create(
    SelectedWindow selectedWindow, WindowCaptureService& service,
    std::shared_ptr<SerialQueue> outputQueue, Completion completion) {
  return std::shared_ptr<OneFrameWindowCapture>(new OneFrameWindowCapture(
      std::move(selectedWindow), service, std::move(outputQueue), std::move(completion)));
}

OneFrameWindowCapture::OneFrameWindowCapture(SelectedWindow selectedWindow,
                                             WindowCaptureService& service,
                                             std::shared_ptr<SerialQueue> outputQueue,
                                             Completion completion)
    : selectedWindow_(std::move(selectedWindow)),
      service_(service),
      completion_(std::move(completion)),
      outputQueue_(std::move(outputQueue)) {}

OneFrameWindowCapture::~OneFrameWindowCapture() {
  if (stream_) stream_->stop();
}

void OneFrameWindowCapture::start() {
  // The time limit is posted before the request. If it fires first, finish ends the capture with a
  // timeout, and later steps see completed_ and stop.
  outputQueue_->postDelayed(kTimeLimit, weakTask(shared_from_this(), [](auto& capture) {
                              capture.finish(failures::captureTimedOut());
                            }));

  service_.requestShareableWindow(
      selectedWindow_.windowID, [weakSelf = weak_from_this()](std::optional<ShareableWindow> window,
                                                              std::optional<std::string> error) {
        const std::shared_ptr<OneFrameWindowCapture> self = weakSelf.lock();
        if (!self) return;
        // The answer is moved onto the output queue, where every step runs.
        self->outputQueue_->post(
            weakTask(self, [window = std::move(window), error = std::move(error)](auto& capture) {
              capture.useShareableWindow(window, error);
            }));
      });
}

void OneFrameWindowCapture::useShareableWindow(const std::optional<ShareableWindow>& window,
                                               const std::optional<std::string>& error) {
  {
    const std::lock_guard lock(mutex_);
    // The capture may have timed out while the window was being looked up.
    if (completed_) return;
  }
  if (error) return finish(failures::shareableContentUnavailable(*error));
  if (!window) return finish(failures::windowUnavailable());
  startStream(*window);
}

void OneFrameWindowCapture::startStream(const ShareableWindow& window) {
  const double scale = scaleFor(selectedWindow_.bounds, service_.activeDisplays());
  const std::optional<StreamConfiguration> configuration = outputSize(scale, window.frame);
  // The scale comes from the selected window's bounds, but the size comes from the shareable
  // window's frame.
  if (!configuration) return finish(failures::invalidWindowDimensions());

  std::shared_ptr<WindowStream> stream = service_.makeStream(
      window, *configuration, [weakSelf = weak_from_this()](std::string description) {
        if (const auto self = weakSelf.lock()) {
          self->finish(failures::captureStopped(description));
        }
      });
  {
    const std::lock_guard lock(mutex_);
    // The time limit may have passed while the stream was being made.
    if (completed_) return;
    // Once stored, the stream is stopped by finish. If the capture completed first, the new stream
    // is dropped without being started.
    stream_ = stream;
  }

  const std::optional<std::string> outputError =
      stream->addOutput(outputQueue_, [weakSelf = weak_from_this()](StreamSample sample) {
        if (const auto self = weakSelf.lock()) self->handleSample(std::move(sample));
      });
  if (outputError) return finish(failures::captureSetupFailed(*outputError));

  stream->start([weakSelf = weak_from_this()](std::optional<std::string> error) {
    if (!error) return;
    if (const auto self = weakSelf.lock()) self->finish(failures::captureStartFailed(*error));
  });
}

void OneFrameWindowCapture::handleSample(StreamSample sample) {
  // An incomplete sample says nothing; the next one may be a frame.
  if (!sample.complete) return;
  // A complete sample without an image ends the capture as a conversion failure rather than
  // waiting for another.
  if (!sample.image) return finish(failures::frameConversionFailed());
  finish(std::move(*sample.image));
}

void OneFrameWindowCapture::finish(Result<Image> result) {
  std::shared_ptr<WindowStream> stream;
  {
    const std::lock_guard lock(mutex_);
    // finish can be reached from the time limit, the stop callback and the start callback. The
    // first caller sets completed_; every later call returns here.
    if (completed_) return;
    completed_ = true;
    // The stream is taken out under the lock, but it is stopped and the completion is run after
    // the lock is released.
    stream = std::move(stream_);
  }
  if (stream) stream->stop();
  completion_(std::move(result));
}

}  // namespace glimra
