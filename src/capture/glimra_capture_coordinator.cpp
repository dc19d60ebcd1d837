/*
 * Runs one window capture at a time for a gesture. handleGesture posts beginCapture to queue_.
 * beginCapture selects the window on the main loop, emits triggered or an error, and starts a
 * OneFrameWindowCapture. That capture's frame callback posts completeCapture back to queue_, which
 * encodes and writes the PNG. The flash then plays on the main loop, and only after it ends does
 * reportCaptured, again on queue_, emit captured. activeCapture_ is read and changed only in
 * queue_ tasks. It stays set from the start of a capture until reportCaptured or endWithFailure
 * resets it, and it blocks any overlapping attempt.
 */
#include "capture/glimra_capture_coordinator.h"

#include <uuid/uuid.h>

#include <exception>
#include <new>
#include <utility>

#include "capture/png_attachment_limit.h"
#include "capture/private_output.h"
#include "capture/window_selection.h"
#include "protocol/failure_catalog.h"
#include "protocol/timestamp.h"
#include "runtime/weak_task.h"

namespace glimra {
namespace {

std::string newCaptureID() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  // 36 characters of text plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(uuid, text);
  return text;
}

void addIfNotEmpty(Event& event, const char* key, const std::optional<std::string>& value) {
  // An empty string is left out, just like a missing one.
  if (value && !value->empty()) event[key] = *value;
}

// Encodes and writes the frame, whose pixels are gone when this returns.
// Failures that are not GlimraFailures (out of memory, for one) are
// reported as processing failures.
Result<WrittenFile> encodeAndWrite(Image frame, const std::string& id,
                                   const std::filesystem::path& directory,
                                   UnfinishedFiles& unfinished) {
  try {
    Result<PNGBytes> png = encodePNGUnderAttachmentLimit(frame);
    if (!png.ok()) return png.failure();
    return writePrivatePNG(png.value(), id, directory, unfinished);
  } catch (const std::bad_alloc&) {
    return failures::captureProcessingFailed(failures::kOutOfMemory);
  } catch (const std::exception& exception) {
    return failures::captureProcessingFailed(exception.what());
  }
}

}  // namespace

Event capturedEvent(const std::string& id, const std::string& capturedAt, const std::string& path,
                    const std::string& name, const SelectedWindow& window) {
  Event event = {
      {"type", "captured"}, {"id", id}, {"capturedAt", capturedAt}, {"path", path}, {"name", name}};
  addIfNotEmpty(event, "sourceAppName", window.sourceAppName);
  addIfNotEmpty(event, "sourceBundleIdentifier", window.sourceBundleIdentifier);
  addIfNotEmpty(event, "sourceAppIconDataUrl", window.sourceAppIconDataURL);
  addIfNotEmpty(event, "sourceWindowTitle", window.sourceWindowTitle);
  return event;
}

std::shared_ptr<GlimraCaptureCoordinator> GlimraCaptureCoordinator::create(
    NDJSONEmitter& emitter, std::filesystem::path outputDirectory,
    std::string excludedBundleIdentifier, CaptureServices services, UnfinishedFiles& unfinished) {
  // shared_from_this and weak_from_this, which every posted task uses, need the coordinator to be
  // owned by a shared_ptr.
  return std::shared_ptr<GlimraCaptureCoordinator>(
      new GlimraCaptureCoordinator(emitter, std::move(outputDirectory),
                                   std::move(excludedBundleIdentifier), services, unfinished));
}

GlimraCaptureCoordinator::GlimraCaptureCoordinator(NDJSONEmitter& emitter,
                                                   std::filesystem::path outputDirectory,
                                                   std::string excludedBundleIdentifier,
                                                   CaptureServices services,
                                                   UnfinishedFiles& unfinished)
    : emitter_(emitter),
      outputDirectory_(std::move(outputDirectory)),
      excludedBundleIdentifier_(std::move(excludedBundleIdentifier)),
      services_(services),
      unfinished_(unfinished),
      captureFeedback_(
          GlimraCaptureFeedback::create(services.captureFeedback, services.runtime.mainLoop())),
      queue_(services.runtime.makeSerialQueue("glimra.capture")),
      outputQueue_(services.runtime.makeSerialQueue("glimra.stream-output")) {}

void GlimraCaptureCoordinator::handleGesture() {
  queue_->post(
      weakTask(shared_from_this(), [](GlimraCaptureCoordinator& self) { self.beginCapture(); }));
}

void GlimraCaptureCoordinator::beginCapture() {
  // The id and timestamp are fixed first, so triggered and every error for this gesture share
  // them.
  Attempt attempt{newCaptureID(), currentTimestamp(), {}};
  Result<SelectedWindow> selection = selectWindowOnMainLoop();

  // The window is selected even when this check then rejects the gesture. Such a gesture gets
  // captureInProgress and no triggered event.
  if (activeCapture_) {
    emitter_.emitError(failures::captureInProgress(), attempt.capturedAt, attempt.id);
    return;
  }
  emitter_.emitTriggered(attempt.id, attempt.capturedAt);
  if (!selection.ok()) {
    emitter_.emitError(selection.failure(), attempt.capturedAt, attempt.id);
    return;
  }
  if (!services_.permissions.preflightScreenCaptureAccess()) {
    emitter_.emitError(failures::screenRecordingRequired(), attempt.capturedAt, attempt.id);
    return;
  }

  attempt.window = std::move(selection.value());
  // Copied out because attempt is moved into the callback within the same call; reading
  // attempt.window as an argument could see a moved-from value.
  const SelectedWindow window = attempt.window;
  activeCapture_ = OneFrameWindowCapture::create(
      window, services_.windowCapture, outputQueue_,
      [weakSelf = weak_from_this(), attempt = std::move(attempt)](Result<Image> frame) mutable {
        // A destroyed coordinator drops the frame. Otherwise the frame goes back to queue_, where
        // activeCapture_ is handled.
        const std::shared_ptr<GlimraCaptureCoordinator> self = weakSelf.lock();
        if (!self) return;
        self->queue_->post(weakTask(self, [frame = std::move(frame), attempt = std::move(attempt)](
                                              GlimraCaptureCoordinator& self) mutable {
          self.completeCapture(std::move(frame), std::move(attempt));
        }));
      });
  // Even a callback that fires at once only posts, so completeCapture runs after beginCapture has
  // returned with activeCapture_ set.
  activeCapture_->start();
}

// Window selection reads the desktop, which belongs to the main loop. The
// queue waits for it; the main loop never waits for the queue.
Result<SelectedWindow> GlimraCaptureCoordinator::selectWindowOnMainLoop() {
  // Both branches inside the task assign it, and runAndWait returns after the task, so the
  // dereference below finds a value.
  std::optional<Result<SelectedWindow>> selection;
  services_.runtime.mainLoop().runAndWait([this, &selection] {
    // No exception may leave a main-loop task (it would cross the loop's C
    // frames); the window list and the icon are what could exhaust memory.
    try {
      selection = selectFrontmostWindow(services_.windows, excludedBundleIdentifier_);
    } catch (const std::bad_alloc&) {
      selection = failures::captureSetupFailed(failures::kOutOfMemory);
    }
  });
  return std::move(*selection);
}

void GlimraCaptureCoordinator::completeCapture(Result<Image> frame, Attempt attempt) {
  // Capture, encode and write failures all end through endWithFailure, which frees the slot.
  if (!frame.ok()) return endWithFailure(frame.failure(), attempt);
  Result<WrittenFile> file =
      encodeAndWrite(std::move(frame.value()), attempt.id, outputDirectory_, unfinished_);
  if (!file.ok()) return endWithFailure(file.failure(), attempt);
  showFeedback(std::move(file.value()), std::move(attempt));
}

// The flash belongs to the main loop; `captured` waits until it is over.
void GlimraCaptureCoordinator::showFeedback(WrittenFile file, Attempt attempt) {
  // Taken before attempt is moved into report.
  const Rect bounds = attempt.window.bounds;
  auto report = [file = std::move(file), attempt = std::move(attempt)](
                    GlimraCaptureCoordinator& self) { self.reportCaptured(file, attempt); };
  services_.runtime.mainLoop().post(
      weakTask(shared_from_this(), [bounds, report](GlimraCaptureCoordinator& self) {
        // If the coordinator is gone when the flash ends, no captured event is emitted and the
        // file is never forgotten.
        self.captureFeedback_->play(bounds, [weakSelf = self.weak_from_this(), report] {
          if (const auto strongSelf = weakSelf.lock()) {
            strongSelf->queue_->post(weakTask(strongSelf, report));
          }
        });
      }));
}

void GlimraCaptureCoordinator::reportCaptured(const WrittenFile& file, const Attempt& attempt) {
  emitter_.emit(
      capturedEvent(attempt.id, attempt.capturedAt, file.path, file.name, attempt.window));
  // Told: the file is the host's now.
  unfinished_.forget(file.token);
  // Until this point, which is after the flash, new gestures get captureInProgress.
  activeCapture_.reset();
}

void GlimraCaptureCoordinator::endWithFailure(const GlimraFailure& failure,
                                              const Attempt& attempt) {
  emitter_.emitError(failure, attempt.capturedAt, attempt.id);
  activeCapture_.reset();
}

}  // namespace glimra
