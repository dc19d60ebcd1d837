#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/image.h"
#include "base/large_memory.h"

namespace glimra {

// The bytes of a PNG file, which for a frame may be megabytes.
using PNGBytes = std::vector<std::uint8_t, LargeAllocator<std::uint8_t>>;

// One complete PNG file of `image`, in the colour type with the fewest bits
// per pixel that holds every pixel exactly (alpha un-premultiplied; an
// image without alpha is opaque): gray of 1, 2, 4 or 8 bits, a palette of
// 1, 2, 4 or 8 bits (with tRNS for colours with alpha), gray with alpha,
// RGB or RGBA; on a tie, the one without a palette. Empty when it cannot
// be encoded (an empty or inconsistent image, or the compressor failed).
std::optional<PNGBytes> encodePNG(const Image& image);

}  // namespace glimra
