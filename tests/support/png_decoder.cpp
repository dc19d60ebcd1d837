/*
 * Decodes PNG bytes with libpng into 8-bit RGBA, keeping the file's own width, height, bit depth,
 * colour type and channel count. decodePNG checks the signature and creates the read structures
 * with handlers that turn every libpng error into a silent longjmp. decodeInto then reads from an
 * in-memory reader, and an error anywhere inside it makes it return false, which decodePNG turns
 * into nullopt. decodePNGFile reads a whole file and hands its bytes to decodePNG.
 */
#include "support/png_decoder.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <utility>

namespace glimra::testing {
namespace {

struct MemoryReader {
  std::span<const std::uint8_t> file;
  std::size_t offset = 0;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t length) {
  auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // Comparing against the bytes left, rather than adding length to the offset, cannot overflow;
  // png_error longjmps and does not return.
  if (length > reader->file.size() - reader->offset) png_error(png, "file is truncated");
  std::memcpy(out, reader->file.data() + reader->offset, length);
  reader->offset += length;
}

// Rejections are the answer, not something to print.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

// Everything that lives across libpng's error longjmp, kept out of the frame
// that calls setjmp, where no object with a destructor may be skipped.
struct Decoding {
  MemoryReader reader;
  DecodedPNG result;
  std::vector<png_bytep> rows;
};

bool decodeInto(png_structp png, png_infop info, Decoding& decoding) {
  // setjmp returns nonzero when a libpng error longjmps back here, and that path reports failure.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, &decoding.reader, readFromMemory);
  png_read_info(png, info);
  DecodedPNG& result = decoding.result;
  // These fields are read before the transforms below, so they describe the file as stored rather
  // than the RGBA output.
  result.width = static_cast<int>(png_get_image_width(png, info));
  result.height = static_cast<int>(png_get_image_height(png, info));
  result.bitDepth = png_get_bit_depth(png, info);
  result.colourType = png_get_color_type(png, info);
  result.channels = png_get_channels(png, info);

  // Whatever the layout, read 8-bit RGBA.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  // Interlace handling lets png_read_image run every pass into the same rows.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);

  // Four bytes per pixel: a 3 by 2 image has a stride of 12 and 24 bytes in all.
  const std::size_t stride = static_cast<std::size_t>(result.width) * 4;
  result.rgba.resize(stride * result.height);
  decoding.rows.resize(result.height);
  // Each row pointer points into the one rgba buffer, so png_read_image fills result directly.
  for (int y = 0; y < result.height; ++y) decoding.rows[y] = &result.rgba[y * stride];
  png_read_image(png, decoding.rows.data());
  // The chunks after the image are read and checked, then discarded.
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

std::optional<DecodedPNG> decodePNG(std::span<const std::uint8_t> file) {
  // Input shorter than the 8-byte signature, or not starting with it, is rejected before libpng is
  // set up.
  if (file.size() < 8 || png_sig_cmp(file.data(), 0, 8) != 0) return std::nullopt;
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  // decoding lives in this frame, above the setjmp, so a longjmp inside decodeInto skips none of
  // its destructors.
  Decoding decoding{{file}, {}, {}};
  const bool decoded = info && decodeInto(png, info, decoding);
  // Both structures are freed whether decoding succeeded or not; info may be null.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  if (!decoded) return std::nullopt;
  return std::move(decoding.result);
}

std::optional<DecodedPNG> decodePNGFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nullopt; an empty one fails the signature check.
  if (!in) return std::nullopt;
  const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in),
                                       std::istreambuf_iterator<char>()};
  return decodePNG(file);
}

}  // namespace glimra::testing
