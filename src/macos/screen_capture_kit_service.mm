#include <CoreGraphics/CoreGraphics.h>
#include <CoreMedia/CoreMedia.h>
#include <CoreVideo/CoreVideo.h>
#import <ScreenCaptureKit/ScreenCaptureKit.h>

#include <map>
#include <mutex>
#include <span>
#include <vector>

#include "macos/macos_services.h"
#include "macos/mappings/frame_mapping.h"
#include "macos/ns_string.h"

namespace glimra::macos {
namespace {

Rect rectFrom(CGRect rect) {
  return {rect.origin.x, rect.origin.y, rect.size.width, rect.size.height};
}

// What the frame acceptance needs from a sample buffer.
FrameSampleFacts factsOf(CMSampleBufferRef sample, SCStreamOutputType type) {
  FrameSampleFacts facts{.isScreenOutput = type == SCStreamOutputTypeScreen,
                         .isValid = CMSampleBufferIsValid(sample) != 0,
                         .dataIsReady = CMSampleBufferDataIsReady(sample) != 0,
                         .hasImageBuffer = CMSampleBufferGetImageBuffer(sample) != nullptr};
  if (!facts.isValid) return facts;
  CFArrayRef attachments = CMSampleBufferGetSampleAttachmentsArray(sample, false);
  if (attachments == nullptr || CFArrayGetCount(attachments) == 0) return facts;
  NSDictionary* first = (__bridge NSDictionary*)CFArrayGetValueAtIndex(attachments, 0);
  if (![first isKindOfClass:[NSDictionary class]]) return facts;
  id status = first[SCStreamFrameInfoStatus];
  if ([status isKindOfClass:[NSNumber class]]) facts.frameStatus = [status longLongValue];
  return facts;
}

// The frame as an Image of the configured size; none unless it is 32-bit
// BGRA whose pixels can be read.
std::optional<Image> imageOf(CMSampleBufferRef sample, const StreamConfiguration& configuration) {
  CVPixelBufferRef pixels = CMSampleBufferGetImageBuffer(sample);
  if (pixels == nullptr || CVPixelBufferGetPixelFormatType(pixels) != kCVPixelFormatType_32BGRA ||
      CVPixelBufferIsPlanar(pixels)) {
    return std::nullopt;
  }
  if (CVPixelBufferLockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly) != kCVReturnSuccess) {
    return std::nullopt;
  }
  const auto* base = static_cast<const std::uint8_t*>(CVPixelBufferGetBaseAddress(pixels));
  const std::size_t bytesPerRow = CVPixelBufferGetBytesPerRow(pixels);
  const std::size_t height = CVPixelBufferGetHeight(pixels);
  std::optional<Image> image;
  if (base != nullptr) {
    image = imageFromBGRA({std::span(base, bytesPerRow * height), bytesPerRow,
                           static_cast<int>(CVPixelBufferGetWidth(pixels)), static_cast<int>(height)},
                          configuration.width, configuration.height);
  }
  CVPixelBufferUnlockBaseAddress(pixels, kCVPixelBufferLock_ReadOnly);
  return image;
}

}  // namespace
}  // namespace glimra::macos

// The stream's output and delegate. Samples are read on a dispatch queue of
// the stream's own, while their buffers are valid, and handed to the
// core's queue as Images.
@interface GlimraStreamOutput : NSObject <SCStreamOutput, SCStreamDelegate>
- (instancetype)initWithConfiguration:(glimra::StreamConfiguration)configuration
                               onStop:(glimra::WindowCaptureService::StopHandler)onStop;
- (void)routeSamplesTo:(std::shared_ptr<glimra::SerialQueue>)queue
               handler:(glimra::WindowStream::SampleHandler)handler;
@end

@implementation GlimraStreamOutput {
  glimra::StreamConfiguration _configuration;
  glimra::WindowCaptureService::StopHandler _onStop;
  std::shared_ptr<glimra::SerialQueue> _queue;
  glimra::WindowStream::SampleHandler _onSample;
}

- (instancetype)initWithConfiguration:(glimra::StreamConfiguration)configuration
                               onStop:(glimra::WindowCaptureService::StopHandler)onStop {
  if ((self = [super init])) {
    _configuration = configuration;
    _onStop = std::move(onStop);
  }
  return self;
}

// Set once, before the stream starts; read only by the sample queue after.
- (void)routeSamplesTo:(std::shared_ptr<glimra::SerialQueue>)queue
               handler:(glimra::WindowStream::SampleHandler)handler {
  _queue = std::move(queue);
  _onSample = std::move(handler);
}

- (void)stream:(SCStream*)stream
    didOutputSampleBuffer:(CMSampleBufferRef)sampleBuffer
                   ofType:(SCStreamOutputType)type {
  if (!_queue) return;
  glimra::StreamSample sample;
  sample.complete = glimra::macos::isCompleteFrame(glimra::macos::factsOf(sampleBuffer, type));
  if (sample.complete) sample.image = glimra::macos::imageOf(sampleBuffer, _configuration);
  _queue->post([handler = _onSample, sample = std::move(sample)]() mutable {
    handler(std::move(sample));
  });
}

- (void)stream:(SCStream*)stream didStopWithError:(NSError*)error {
  if (_onStop) _onStop(glimra::macos::describe(error));
}
@end

namespace glimra::macos {
namespace {

// One window's SCStream: its configuration as the core fixes it, its output
// object and the dispatch queue that reads its samples.
class ScreenCaptureKitStream final : public WindowStream {
 public:
  ScreenCaptureKitStream(SCWindow* window, const StreamConfiguration& configuration,
                         WindowCaptureService::StopHandler onStop)
      : output_([[GlimraStreamOutput alloc] initWithConfiguration:configuration
                                                           onStop:std::move(onStop)]),
        samples_(dispatch_queue_create("glimra.stream-samples", DISPATCH_QUEUE_SERIAL)) {
    if (window == nil) return;
    SCStreamConfiguration* settings = [[SCStreamConfiguration alloc] init];
    settings.width = static_cast<std::size_t>(configuration.width);
    settings.height = static_cast<std::size_t>(configuration.height);
    settings.minimumFrameInterval = CMTimeMake(1, 60);
    settings.pixelFormat = kCVPixelFormatType_32BGRA;
    settings.queueDepth = 1;
    settings.scalesToFit = YES;
    settings.showsCursor = NO;
    settings.colorSpaceName = kCGColorSpaceSRGB;
    SCContentFilter* filter = [[SCContentFilter alloc] initWithDesktopIndependentWindow:window];
    stream_ = [[SCStream alloc] initWithFilter:filter configuration:settings delegate:output_];
  }

  std::optional<std::string> addOutput(std::shared_ptr<SerialQueue> queue,
                                       SampleHandler onSample) override {
    if (stream_ == nil) return "The window is no longer available for capture.";
    [output_ routeSamplesTo:std::move(queue) handler:std::move(onSample)];
    NSError* error = nil;
    if (![stream_ addStreamOutput:output_
                             type:SCStreamOutputTypeScreen
               sampleHandlerQueue:samples_
                            error:&error]) {
      return describe(error);
    }
    return std::nullopt;
  }

  void start(StartCompletion completion) override {
    if (stream_ == nil) return completion("The window is no longer available for capture.");
    [stream_ startCaptureWithCompletionHandler:^(NSError* error) {
      completion(error == nil ? std::nullopt : std::optional(describe(error)));
    }];
  }

  void stop() override {
    std::lock_guard lock(mutex_);
    if (stopped_ || stream_ == nil) return;
    stopped_ = true;
    [stream_ stopCaptureWithCompletionHandler:^(NSError*){
    }];
  }

 private:
  GlimraStreamOutput* output_;
  dispatch_queue_t samples_;
  SCStream* stream_ = nil;
  std::mutex mutex_;
  bool stopped_ = false;
};

// Window images through ScreenCaptureKit. The shareable windows are asked
// for each capture; the one found is kept until a stream of it is made,
// since a content filter needs the SCWindow itself.
class ScreenCaptureKitService final : public WindowCaptureService {
 public:
  void requestShareableWindow(std::uint32_t windowID, ShareableWindowHandler handler) override {
    auto found = found_;
    [SCShareableContent
        getShareableContentExcludingDesktopWindows:YES
                               onScreenWindowsOnly:YES
                                 completionHandler:^(SCShareableContent* content, NSError* error) {
                                   if (error != nil) return handler(std::nullopt, describe(error));
                                   for (SCWindow* window in content.windows) {
                                     if (window.windowID != windowID) continue;
                                     found->keep(window);
                                     return handler(ShareableWindow{windowID, rectFrom(window.frame)},
                                                    std::nullopt);
                                   }
                                   handler(std::nullopt, std::nullopt);
                                 }];
  }

  std::optional<std::vector<Display>> activeDisplays() override {
    std::uint32_t count = 0;
    if (CGGetActiveDisplayList(0, nullptr, &count) != kCGErrorSuccess) return std::nullopt;
    std::vector<CGDirectDisplayID> ids(count);
    if (CGGetActiveDisplayList(count, ids.data(), &count) != kCGErrorSuccess) return std::nullopt;
    ids.resize(count);
    std::vector<Display> displays;
    for (CGDirectDisplayID id : ids) {
      displays.push_back({rectFrom(CGDisplayBounds(id)), static_cast<double>(CGDisplayPixelsWide(id))});
    }
    return displays;
  }

  std::shared_ptr<WindowStream> makeStream(const ShareableWindow& window,
                                           const StreamConfiguration& configuration,
                                           StopHandler onStop) override {
    return std::make_shared<ScreenCaptureKitStream>(found_->take(window.windowID), configuration,
                                                    std::move(onStop));
  }

 private:
  // The windows the requests found, by number; any thread.
  class FoundWindows {
   public:
    void keep(SCWindow* window) {
      std::lock_guard lock(mutex_);
      windows_[window.windowID] = window;
    }
    SCWindow* take(std::uint32_t windowID) {
      std::lock_guard lock(mutex_);
      const auto found = windows_.find(windowID);
      if (found == windows_.end()) return nil;
      SCWindow* window = found->second;
      windows_.erase(found);
      return window;
    }

   private:
    std::mutex mutex_;
    std::map<std::uint32_t, SCWindow*> windows_;
  };

  std::shared_ptr<FoundWindows> found_ = std::make_shared<FoundWindows>();
};

}  // namespace

std::unique_ptr<WindowCaptureService> makeScreenCaptureKitService() {
  return std::make_unique<ScreenCaptureKitService>();
}

}  // namespace glimra::macos
