#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/image.h"
#include "capture/selected_window.h"
#include "platform/window_capture_service.h"
#include "protocol/glimra_failure.h"
#include "runtime/serial_queue.h"

namespace glimra {

// One still image of a selected window: the first complete frame of a
// stream of that window, at the pixel density of the display it mostly
// lies on, within 6 seconds. The completion runs exactly once, on a thread
// of the capture's choosing, unless the owner drops the capture first.
class OneFrameWindowCapture : public std::enable_shared_from_this<OneFrameWindowCapture> {
 public:
  using Completion = std::function<void(Result<Image>)>;

  static constexpr Duration kTimeLimit = std::chrono::seconds(6);

  // The service must outlive the capture. `outputQueue` runs the steps,
  // the stream's samples and the time limit; captures made one after the
  // other may share it, since each one's tasks hold it weakly.
  static std::shared_ptr<OneFrameWindowCapture> create(SelectedWindow selectedWindow,
                                                       WindowCaptureService& service,
                                                       std::shared_ptr<SerialQueue> outputQueue,
                                                       Completion completion);

  // Stops the stream, if any; the completion no longer runs.
  ~OneFrameWindowCapture();

  // Begins the capture and returns at once. Called once.
  void start();

 private:
  OneFrameWindowCapture(SelectedWindow selectedWindow, WindowCaptureService& service,
                        std::shared_ptr<SerialQueue> outputQueue, Completion completion);

  // The steps on the output queue, in order.
  void useShareableWindow(const std::optional<ShareableWindow>& window,
                          const std::optional<std::string>& error);
  void startStream(const ShareableWindow& window);
  void handleSample(StreamSample sample);

  // Ends the capture with `result` unless it has ended already.
  void finish(Result<Image> result);

  const SelectedWindow selectedWindow_;
  WindowCaptureService& service_;
  const Completion completion_;
  // Where the selection, the stream's samples and the time limit run.
  const std::shared_ptr<SerialQueue> outputQueue_;

  std::mutex mutex_;
  std::shared_ptr<WindowStream> stream_;  // guarded by mutex_
  bool completed_ = false;                // guarded by mutex_
};

}  // namespace glimra
