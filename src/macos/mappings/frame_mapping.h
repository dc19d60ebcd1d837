#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "base/image.h"

namespace glimra::macos {

// What the backend reads from one ScreenCaptureKit sample buffer, in plain
// C++.
struct FrameSampleFacts {
  bool isScreenOutput = false;  // delivered for SCStreamOutputTypeScreen
  bool isValid = false;         // CMSampleBufferIsValid
  bool dataIsReady = false;     // CMSampleBufferDataIsReady
  // SCStreamFrameInfoStatus of the first sample attachment, when the
  // attachments array exists, is not empty, its first element is a
  // dictionary and the status in it is a number.
  std::optional<std::int64_t> frameStatus;
  bool hasImageBuffer = false;  // CMSampleBufferGetImageBuffer is not null
};

// Whether the sample is a complete frame worth converting: a screen sample,
// valid, ready, of status SCFrameStatusComplete (0; idle, blank, suspended,
// started and stopped samples carry no new picture) and with pixels.
bool isCompleteFrame(const FrameSampleFacts& sample);

// A locked 32-bit BGRA pixel buffer: bytes blue, green, red, alpha per
// pixel (alpha premultiplied, as CoreVideo keeps it), rows `bytesPerRow`
// apart, which may be more than 4 * width.
struct BGRAPixels {
  std::span<const std::uint8_t> bytes;
  std::size_t bytesPerRow = 0;
  int width = 0;
  int height = 0;
};

// The frame rendered into an Image of `width` x `height` pixels
// (0xAARRGGBB, premultiplied). ScreenCaptureKit delivers buffers of the
// configured size, the window scaled into them; should one differ, its top
// left part is kept and the rest stays transparent. None when the buffer
// does not hold the rows it claims, or a size is not positive.
std::optional<Image> imageFromBGRA(const BGRAPixels& pixels, int width, int height);

}  // namespace glimra::macos
