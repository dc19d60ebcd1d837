/*
 * Decides whether a ScreenCaptureKit sample is a complete new frame, and copies its locked BGRA
 * pixels into a premultiplied 0xAARRGGBB Image. imageFromBGRA first has holdsItsRows confirm that
 * the span covers every row it claims. It then copies only the overlap of the buffer's size and
 * the requested size.
 */
#include "macos/mappings/frame_mapping.h"

#include <algorithm>

namespace glimra::macos {
namespace {

constexpr std::int64_t kFrameStatusComplete = 0;  // SCFrameStatusComplete
constexpr std::size_t kBytesPerPixel = 4;

bool holdsItsRows(const BGRAPixels& pixels) {
  if (pixels.width <= 0 || pixels.height <= 0) return false;
  const std::size_t rowBytes = static_cast<std::size_t>(pixels.width) * kBytesPerPixel;
  if (pixels.bytesPerRow < rowBytes) return false;
  // The last row needs only its pixels, not the padding after them.
  const std::size_t needed = pixels.bytesPerRow * (static_cast<std::size_t>(pixels.height) - 1) +
                             rowBytes;
  // For example, with width 10, height 3 and bytesPerRow 48, each row needs 40 bytes, so the span
  // must hold 48 * 2 + 40 = 136 bytes.
  return pixels.bytes.size() >= needed;
}

}  // namespace

// A missing frameStatus is unequal to 0, so a sample without a readable status is never complete.
bool isCompleteFrame(const FrameSampleFacts& sample) {
  return sample.isScreenOutput && sample.isValid && sample.dataIsReady &&
         sample.frameStatus == kFrameStatusComplete && sample.hasImageBuffer;
}

std::optional<Image> imageFromBGRA(const BGRAPixels& pixels, int width, int height) {
  if (width <= 0 || height <= 0 || !holdsItsRows(pixels)) return std::nullopt;
  Image image = Image::blank(width, height, Image::Alpha::premultiplied);
  const int rows = std::min(height, pixels.height);
  const int columns = std::min(width, pixels.width);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* source = pixels.bytes.data() + static_cast<std::size_t>(y) * pixels.bytesPerRow;
    for (int x = 0; x < columns; ++x, source += kBytesPerPixel) {
      // Assembled byte by byte, so the result does not depend on the
      // host's byte order.
      image.at(x, y) = std::uint32_t{source[3]} << 24 | std::uint32_t{source[2]} << 16 |
                       std::uint32_t{source[1]} << 8 | source[0];
    }
  }
  return image;
}

}  // namespace glimra::macos
