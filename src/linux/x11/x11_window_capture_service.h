#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "linux/x11/x11_display.h"
#include "platform/window_capture_service.h"
#include "runtime/thread_serial_queue.h"

namespace glimra {

// Window images on X11, where a point is a pixel. A window is shareable
// while it is viewable and not a desktop window; it is answered with the
// frame the window manager put around it. Only the window asked for is
// read: the capture has it from the window list it chose it from.
// Displays are the active RandR 1.5 monitors, or the screen.
//
// A stream reads one frame of the window's frame when started: through
// Composite when a compositing manager runs, so that covering windows do
// not show, otherwise from the window itself; through MIT-SHM when the
// server offers it. Every request is checked, so no X error reaches the
// event queue or standard error; a window that goes away ends the stream
// with a description.
//
// Any thread may call it: it asks through the X11Display it is given, whose
// connection is thread-safe; each request and each stream keeps the
// connection it started on. Shareable windows are answered on a worker
// thread of the service.
class X11WindowCaptureService final : public WindowCaptureService {
 public:
  // With a display of its own.
  X11WindowCaptureService();
  explicit X11WindowCaptureService(std::shared_ptr<X11Display> display);
  ~X11WindowCaptureService() override;

  void requestShareableWindow(std::uint32_t windowID, ShareableWindowHandler handler) override;
  std::optional<std::vector<Display>> activeDisplays() override;
  std::shared_ptr<WindowStream> makeStream(const ShareableWindow& window,
                                           const StreamConfiguration& configuration,
                                           StopHandler onStop) override;

 private:
  const std::shared_ptr<X11Display> display_;
  // Last, so that it stops first: its tasks use the display.
  ThreadSerialQueue worker_;
};

}  // namespace glimra
