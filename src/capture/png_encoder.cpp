#include "capture/png_encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "capture/huffman_zlib.h"
#include "capture/run_parts.h"

namespace glimra {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint8_t kColourTypeGray = 0;
constexpr std::uint8_t kColourTypeRGB = 2;
constexpr std::uint8_t kColourTypePalette = 3;
constexpr std::uint8_t kColourTypeGrayAlpha = 4;
constexpr std::uint8_t kColourTypeRGBA = 6;
// Chunks may hold up to 2^31 - 1 bytes; longer image data is split.
constexpr std::size_t kMaxChunkData = std::size_t{1} << 30;
// How images are compressed, chosen by measurement (bench/png_encode.cpp):
// see compressedImageData(). libdeflate's level for images that repeat, and
// for trying a sample.
constexpr int kLevel = 3;
constexpr int kSampleLevel = 1;
// The sample is this many bands of rows of at least this many bytes each.
constexpr std::size_t kSampleBands = 8;
constexpr std::size_t kSampleBandBytes = 65536;

enum Filter : int { kNone, kSub, kUp, kAverage, kPaeth, kFilterCount };

// Sixteen bytes at a time through GCC's portable vector types (SSE2, NEON),
// with eight 16-bit lanes where a byte could overflow.
using Bytes = std::uint8_t __attribute__((vector_size(16)));
using SignedBytes = std::int8_t __attribute__((vector_size(16)));
using Words = std::int16_t __attribute__((vector_size(16)));
using Sums = std::uint16_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = sizeof(Bytes);
// Blocks a Sums can take: each adds at most 2 * 128 per lane, 255 blocks
// at most 65280.
constexpr std::size_t kBlocksPerFlush = 255;

Bytes load(const std::uint8_t* bytes) {
  Bytes v;
  std::memcpy(&v, bytes, sizeof v);
  return v;
}

std::uint64_t horizontalSum(Sums sums) {
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < sizeof(Sums) / sizeof(std::uint16_t); ++i) sum += sums[i];
  return sum;
}

// Adjacent pairs of bytes added into sixteen-bit lanes.
Sums pairSums(Bytes bytes) {
  const Sums pairs = reinterpret_cast<Sums>(bytes);
  return (pairs & 0xff) + (pairs >> 8);
}

// |value| of each byte read as signed (at most 128), pairs added into
// sixteen-bit lanes.
Sums absoluteSigned(Bytes filtered) {
  // All-ones where negative; negated as unsigned bytes, so -128 gives 128.
  const Bytes negative = reinterpret_cast<Bytes>(reinterpret_cast<SignedBytes>(filtered) < 0);
  return pairSums((filtered ^ negative) - negative);
}

// Branch-free with all-ones/all-zeros lane masks, so it stays vectorised.
Words absolute(Words v) {
  const Words sign = v >> 15;
  return (v ^ sign) - sign;
}

Words select(Words mask, Words ifSet, Words ifClear) { return (ifSet & mask) | (ifClear & ~mask); }

[[gnu::always_inline]] inline Words paethPredictor(Words a, Words b, Words c) {
  const Words pa = absolute(b - c), pb = absolute(a - c), pc = absolute(a + b - c - c);
  return select((pa <= pb) & (pa <= pc), a, select(pb <= pc, b, c));
}

// The neighbours of sixteen bytes: the bytes themselves (x), left (a),
// above (b) and above-left (c), as the filters of PNG name them.
struct Neighbours {
  Bytes x, a, b, c;
};

Bytes average(const Neighbours& n) {
  // (a + b) / 2 without overflowing a byte.
  return n.x - ((n.a & n.b) + ((n.a ^ n.b) >> 1));
}

// Each 16-bit lane holds two bytes; the low and the high bytes are
// predicted apart and put back where they were, whatever the byte order.
[[gnu::always_inline]] inline Bytes paeth(const Neighbours& n) {
  const Sums a = reinterpret_cast<Sums>(n.a), b = reinterpret_cast<Sums>(n.b),
             c = reinterpret_cast<Sums>(n.c);
  const Words lows =
      paethPredictor(reinterpret_cast<Words>(a & 0xff), reinterpret_cast<Words>(b & 0xff),
                     reinterpret_cast<Words>(c & 0xff));
  const Words highs =
      paethPredictor(reinterpret_cast<Words>(a >> 8), reinterpret_cast<Words>(b >> 8),
                     reinterpret_cast<Words>(c >> 8));
  return n.x - reinterpret_cast<Bytes>(reinterpret_cast<Sums>(lows) |
                                       (reinterpret_cast<Sums>(highs) << 8));
}

Bytes applyFilter(int filter, const Neighbours& n) {
  switch (filter) {
    case kSub:
      return n.x - n.a;
    case kUp:
      return n.x - n.b;
    case kAverage:
      return average(n);
    case kPaeth:
      return paeth(n);
    default:
      return n.x;
  }
}

// The same filters one byte at a time, for the end of a row.
std::uint8_t filterByte(int filter, int x, int a, int b, int c) {
  switch (filter) {
    case kSub:
      return static_cast<std::uint8_t>(x - a);
    case kUp:
      return static_cast<std::uint8_t>(x - b);
    case kAverage:
      return static_cast<std::uint8_t>(x - (a + b) / 2);
    case kPaeth: {
      const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
      return static_cast<std::uint8_t>(x - (pa <= pb && pa <= pc ? a : pb <= pc ? b : c));
    }
    default:
      return static_cast<std::uint8_t>(x);
  }
}

// 0xAARRGGBB with straight alpha: colour * 255 / alpha, rounded, and
// clamped for colour above its alpha (which is not premultiplied).
std::uint32_t unpremultiplied(std::uint32_t pixel) {
  const std::uint32_t a = pixel >> 24;
  if (a == 255) return pixel;
  if (a == 0) return 0;
  auto channel = [pixel, a](int shift) {
    const std::uint32_t c = (pixel >> shift) & 0xff;
    return std::min<std::uint32_t>(255, (c * 255 + a / 2) / a) << shift;
  };
  return a << 24 | channel(16) | channel(8) | channel(0);
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// R, G, B of 0xAARRGGBB at `out`; may overwrite the byte after them.
void storeRGB(std::uint32_t pixel, std::uint8_t* out) {
  if constexpr (kLittleEndian) {
    const std::uint32_t rgb0 = __builtin_bswap32(pixel) >> 8;  // R, G, B, 0 in memory
    std::memcpy(out, &rgb0, sizeof rgb0);
  } else {
    out[0] = static_cast<std::uint8_t>(pixel >> 16);
    out[1] = static_cast<std::uint8_t>(pixel >> 8);
    out[2] = static_cast<std::uint8_t>(pixel);
  }
}

// R, G, B, A of 0xAARRGGBB at `out`.
void storeRGBA(std::uint32_t pixel, std::uint8_t* out) {
  if constexpr (kLittleEndian) {
    // Red and blue change places: R, G, B, A in memory.
    const std::uint32_t rgba = (pixel & 0xff00ff00) | (pixel >> 16 & 0xff) | (pixel & 0xff) << 16;
    std::memcpy(out, &rgba, sizeof rgba);
  } else {
    storeRGB(pixel, out);
    out[3] = static_cast<std::uint8_t>(pixel >> 24);
  }
}

// The straight 0xAARRGGBB colour a pixel is stored as: opaque where the
// image has no alpha (its top byte is padding).
std::uint32_t storedColour(std::uint32_t pixel, bool withAlpha) {
  return withAlpha ? unpremultiplied(pixel) : pixel | 0xff000000u;
}

// ---- The smallest exact colour type ---------------------------------------

constexpr std::size_t kMaxPaletteColours = 256;

// Up to 256 distinct colours, each with its index in the order added; open
// addressing, so a lookup costs a multiply and a probe or two.
class ColourSet {
 public:
  ColourSet() { slots_.fill(kEmpty); }

  // The colour's index, adding it if new; none when the set is full.
  std::optional<std::uint8_t> add(std::uint32_t colour) {
    std::size_t slot = slotOf(colour);
    while (slots_[slot] != kEmpty) {
      if (colours_[slots_[slot]] == colour) return static_cast<std::uint8_t>(slots_[slot]);
      slot = (slot + 1) % kSlots;
    }
    if (colours_.size() == kMaxPaletteColours) return std::nullopt;
    slots_[slot] = static_cast<std::int16_t>(colours_.size());
    colours_.push_back(colour);
    return static_cast<std::uint8_t>(colours_.size() - 1);
  }

  // The index of a colour that was added.
  std::uint8_t indexOf(std::uint32_t colour) const {
    std::size_t slot = slotOf(colour);
    while (slots_[slot] != kEmpty && colours_[slots_[slot]] != colour) slot = (slot + 1) % kSlots;
    return static_cast<std::uint8_t>(slots_[slot]);
  }

  const std::vector<std::uint32_t>& colours() const { return colours_; }

 private:
  static constexpr std::size_t kSlots = 1024;  // at most a quarter full
  static constexpr std::int16_t kEmpty = -1;
  static std::size_t slotOf(std::uint32_t colour) { return (colour * 0x9e3779b1u) >> 22; }

  std::array<std::int16_t, kSlots> slots_{};
  std::vector<std::uint32_t> colours_;
};

// The fewest bits a gray sample needs to be stored exactly: PNG widens a
// sample of depth d by multiplying it by 255 / (2^d - 1).
int grayDepthOf(std::uint8_t gray) {
  if (gray % 255 == 0) return 1;
  if (gray % 85 == 0) return 2;
  if (gray % 17 == 0) return 4;
  return 8;
}

int paletteDepthFor(std::size_t colours) {
  if (colours <= 2) return 1;
  if (colours <= 4) return 2;
  if (colours <= 16) return 4;
  return 8;
}

// What a pass over the frame finds out about its stored colours.
struct FrameColours {
  bool opaque = true;
  bool gray = true;   // R = G = B everywhere
  int grayDepth = 1;  // the fewest bits that hold every gray, when gray
  std::optional<ColourSet> palette = ColourSet();  // none past 256 colours

  // Only RGB or RGBA can hold the frame; whether it is opaque is all that
  // is left to learn.
  bool needsTrueColour() const { return !gray && !palette; }

  void add(std::uint32_t colour) {
    opaque = opaque && colour >> 24 == 0xff;
    const std::uint8_t red = colour >> 16 & 0xff;
    if (gray && red == (colour >> 8 & 0xff) && red == (colour & 0xff)) {
      grayDepth = std::max(grayDepth, grayDepthOf(red));
    } else {
      gray = false;
    }
    if (palette && !palette->add(colour)) palette.reset();
  }

  // What both parts of a frame hold.
  void merge(const FrameColours& other) {
    opaque = opaque && other.opaque;
    gray = gray && other.gray;
    grayDepth = std::max(grayDepth, other.grayDepth);
    if (!other.palette) palette.reset();
    for (std::size_t i = 0; palette && i < other.palette->colours().size(); ++i) {
      if (!palette->add(other.palette->colours()[i])) palette.reset();
    }
  }
};

using Pixels = std::uint32_t __attribute__((vector_size(16)));
constexpr std::size_t kPixelLanes = sizeof(Pixels) / sizeof(std::uint32_t);

// The colours of pixels [begin, end). A pixel equal to the one before it
// tells nothing new, and screenshots are mostly runs, so four pixels are
// compared with their left neighbours at once and only changes examined.
// Stops early once `enough` is set, by this part or another.
void examinePixels(const std::uint32_t* begin, const std::uint32_t* end, bool withAlpha,
                   FrameColours& found, std::atomic<bool>& enough) {
  if (begin == end) return;
  const auto examine = [&](std::uint32_t pixel) { found.add(storedColour(pixel, withAlpha)); };
  examine(*begin);
  const std::uint32_t* at = begin + 1;
  constexpr std::size_t kPixelsPerCheck = 1 << 16;  // how often `enough` is looked at
  while (at < end && !found.needsTrueColour() && !enough.load(std::memory_order_relaxed)) {
    const std::uint32_t* stop = at + std::min<std::size_t>(end - at, kPixelsPerCheck);
    for (; at + kPixelLanes <= stop; at += kPixelLanes) {
      Pixels current, left;
      std::memcpy(&current, at, sizeof current);
      std::memcpy(&left, at - 1, sizeof left);
      const Pixels changed = current != left;  // all ones where changed
      std::uint64_t halves[2];
      std::memcpy(halves, &changed, sizeof halves);
      if ((halves[0] | halves[1]) == 0) continue;
      for (std::size_t i = 0; i < kPixelLanes; ++i) {
        if (changed[i] != 0) examine(at[i]);
      }
    }
    for (; at < stop; ++at) {
      if (*at != at[-1]) examine(*at);
    }
  }
  if (found.needsTrueColour()) enough.store(true, std::memory_order_relaxed);
  // Stopped early: only RGB or RGBA will do, for this part or another.
  if (withAlpha && found.opaque) {
    found.opaque = std::all_of(at, end, [](std::uint32_t p) { return p >> 24 == 0xff; });
  }
}

FrameColours examineColours(const Image& image, bool withAlpha) {
  const std::size_t count = image.pixels.size();
  const int parts = partCount(count * sizeof(std::uint32_t));
  std::vector<FrameColours> found(parts);
  std::atomic<bool> enough = false;
  runParts(parts, [&](int part) {
    const std::uint32_t* pixels = image.pixels.data();
    examinePixels(pixels + count * part / parts, pixels + count * (part + 1) / parts, withAlpha,
                  found[part], enough);
  });
  for (int part = 1; part < parts; ++part) found[0].merge(found[part]);
  return found[0];
}

// How the file stores pixels: its colour type and bit depth, and for a
// palette its colours, those with alpha first so that tRNS stays short.
struct PixelFormat {
  std::uint8_t colourType = kColourTypeRGB;
  int bitDepth = 8;
  std::optional<ColourSet> palette;

  int bitsPerPixel() const {
    switch (colourType) {
      case kColourTypeGray:
      case kColourTypePalette:
        return bitDepth;
      case kColourTypeGrayAlpha:
        return 16;
      case kColourTypeRGB:
        return 24;
      default:
        return 32;
    }
  }
  // How many bytes each byte is compared with by the filters: a whole
  // pixel, or one byte for pixels smaller than a byte.
  std::size_t filterDistance() const { return std::max(1, bitsPerPixel() / 8); }
  std::size_t rowBytes(int width) const {
    return (static_cast<std::size_t>(width) * bitsPerPixel() + 7) / 8;
  }
};

// The colours in palette order: those with alpha below 255 first.
ColourSet paletteOrder(const ColourSet& found) {
  std::vector<std::uint32_t> colours = found.colours();
  std::stable_partition(colours.begin(), colours.end(),
                        [](std::uint32_t colour) { return colour >> 24 != 0xff; });
  ColourSet ordered;
  for (const std::uint32_t colour : colours) ordered.add(colour);
  return ordered;
}

// The type with the fewest bits per pixel that holds every stored colour
// exactly; on a tie, the one without a palette to store.
PixelFormat smallestFormat(const Image& image, bool withAlpha) {
  FrameColours found = examineColours(image, withAlpha);
  PixelFormat best{kColourTypeRGBA, 8, std::nullopt};
  const auto consider = [&best](PixelFormat candidate) {
    if (candidate.bitsPerPixel() < best.bitsPerPixel()) best = std::move(candidate);
  };
  if (found.opaque) consider({kColourTypeRGB, 8, std::nullopt});
  if (found.gray) consider({kColourTypeGrayAlpha, 8, std::nullopt});
  if (found.opaque && found.gray) consider({kColourTypeGray, found.grayDepth, std::nullopt});
  if (found.palette) {
    consider({kColourTypePalette, paletteDepthFor(found.palette->colours().size()),
              paletteOrder(*found.palette)});
  }
  return best;
}

// Samples of `depth` bits, packed from the high bits of each byte down.
template <typename SampleOf>
void packRow(const std::uint32_t* pixels, int width, int depth, std::uint8_t* out,
             SampleOf sampleOf) {
  if (depth == 8) {
    for (int x = 0; x < width; ++x) out[x] = sampleOf(pixels[x]);
    return;
  }
  const int perByte = 8 / depth;
  for (int x = 0; x < width; x += perByte) {
    std::uint8_t byte = 0;
    for (int i = 0; i < perByte; ++i) {
      const std::uint8_t sample = x + i < width ? sampleOf(pixels[x + i]) : 0;
      byte |= static_cast<std::uint8_t>(sample << (8 - depth * (i + 1)));
    }
    out[x / perByte] = byte;
  }
}

// One row of the image as the file stores it. May write one byte past the
// row.
void convertRow(const std::uint32_t* pixels, int width, bool withAlpha, const PixelFormat& format,
                std::uint8_t* out) {
  switch (format.colourType) {
    case kColourTypeRGB:
      for (int x = 0; x < width; ++x) storeRGB(pixels[x], out + 3 * x);
      return;
    case kColourTypeRGBA:
      for (int x = 0; x < width; ++x) storeRGBA(unpremultiplied(pixels[x]), out + 4 * x);
      return;
    case kColourTypeGrayAlpha:
      for (int x = 0; x < width; ++x) {
        const std::uint32_t colour = storedColour(pixels[x], withAlpha);
        out[2 * x] = static_cast<std::uint8_t>(colour);
        out[2 * x + 1] = static_cast<std::uint8_t>(colour >> 24);
      }
      return;
    case kColourTypeGray: {
      const int step = 255 / ((1 << format.bitDepth) - 1);
      packRow(pixels, width, format.bitDepth, out, [step](std::uint32_t pixel) {
        return static_cast<std::uint8_t>((pixel & 0xff) / step);
      });
      return;
    }
    default: {
      const ColourSet& palette = *format.palette;
      packRow(pixels, width, format.bitDepth, out,
              [&](std::uint32_t pixel) { return palette.indexOf(storedColour(pixel, withAlpha)); });
      return;
    }
  }
}

// Filters one row after another, each with the filter whose output has the
// smallest sum of absolute values read as signed bytes (the estimate libpng
// uses too). Rows live after kLanes zero bytes, so the left neighbours of
// the first pixel read as zero, and before kLanes spare bytes; "above" the
// first row is all zeros.
class RowFilter {
 public:
  RowFilter(std::size_t rowBytes, std::size_t bytesPerPixel)
      : rowBytes_(rowBytes),
        bpp_(bytesPerPixel),
        blocks_(rowBytes / kLanes),
        current_(kLanes + rowBytes + kLanes, 0),
        above_(kLanes + rowBytes + kLanes, 0) {}

  std::uint8_t* row() { return current_.data() + kLanes; }
  std::uint8_t* above() { return above_.data() + kLanes; }

  // Writes the filter type byte and row() filtered to `out`, and makes
  // row() the row above the next one.
  void filterInto(std::uint8_t* out) {
    const int best = bestFilter();
    out[0] = static_cast<std::uint8_t>(best);
    std::uint8_t* bytes = out + 1;
    for (std::size_t block = 0; block < blocks_; ++block) {
      const Bytes filtered = applyFilter(best, neighbours(block * kLanes));
      std::memcpy(bytes + block * kLanes, &filtered, kLanes);
    }
    for (std::size_t i = blocks_ * kLanes; i < rowBytes_; ++i) bytes[i] = filterTail(best, i);
    std::swap(current_, above_);
  }

 private:
  Neighbours neighbours(std::size_t i) {
    return {load(row() + i), load(row() + i - bpp_), load(above() + i), load(above() + i - bpp_)};
  }

  std::uint8_t filterTail(int filter, std::size_t i) {
    return filterByte(filter, row()[i], row()[i - bpp_], above()[i], above()[i - bpp_]);
  }

  int bestFilter() {
    std::array<std::uint64_t, kFilterCount> sums{};
    for (std::size_t start = 0; start < blocks_; start += kBlocksPerFlush) {
      Sums none{}, sub{}, up{}, avg{}, pae{};
      for (std::size_t block = start; block < std::min(blocks_, start + kBlocksPerFlush); ++block) {
        const Neighbours n = neighbours(block * kLanes);
        none += absoluteSigned(n.x);
        sub += absoluteSigned(n.x - n.a);
        up += absoluteSigned(n.x - n.b);
        avg += absoluteSigned(average(n));
        pae += absoluteSigned(paeth(n));
      }
      sums[kNone] += horizontalSum(none);
      sums[kSub] += horizontalSum(sub);
      sums[kUp] += horizontalSum(up);
      sums[kAverage] += horizontalSum(avg);
      sums[kPaeth] += horizontalSum(pae);
    }
    for (std::size_t i = blocks_ * kLanes; i < rowBytes_; ++i) {
      for (int f = 0; f < kFilterCount; ++f) {
        sums[f] += static_cast<std::uint64_t>(std::abs(static_cast<std::int8_t>(filterTail(f, i))));
      }
    }
    return static_cast<int>(std::min_element(sums.begin(), sums.end()) - sums.begin());
  }

  std::size_t rowBytes_;
  std::size_t bpp_;
  std::size_t blocks_;
  std::vector<std::uint8_t> current_;
  std::vector<std::uint8_t> above_;
};

// Bytes not cleared before they are written: the buffers here are large and
// written whole. (A plain new[] leaves them uninitialised, as
// make_unique_for_overwrite would; macOS's libc++ has no such function.)
struct Buffer {
  explicit Buffer(std::size_t length) : bytes(new std::uint8_t[length]), size(length) {}
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size;
};

// The image data before compression: each row as its filter type byte
// followed by its filtered bytes.
struct FilteredImage {
  Buffer data;
  std::size_t rowLength = 0;  // the filter type byte included
};

class ImageFilter {
 public:
  ImageFilter(const Image& image, bool withAlpha, const PixelFormat& format)
      : image_(image),
        withAlpha_(withAlpha),
        format_(format),
        rowBytes_(format.rowBytes(image.width)) {}

  // Bands of rows are filtered on threads of their own (the calling thread
  // takes the first); everything is allocated before any starts.
  FilteredImage run() {
    FilteredImage result{Buffer((rowBytes_ + 1) * image_.height), rowBytes_ + 1};
    const int parts = partCount(result.data.size);
    std::vector<RowFilter> filters(parts, RowFilter(rowBytes_, format_.filterDistance()));
    runParts(parts,
             [&](int part) { filterBand(part, parts, filters[part], result.data.bytes.get()); });
    return result;
  }

 private:
  // The rows of band `part` of `parts` into `out`; each band converts the
  // row above its first row itself.
  void filterBand(int part, int parts, RowFilter& filter, std::uint8_t* out) const {
    const int first = static_cast<int>(std::int64_t{image_.height} * part / parts);
    const int last = static_cast<int>(std::int64_t{image_.height} * (part + 1) / parts);
    if (first > 0)
      convertRow(pixelRow(first - 1), image_.width, withAlpha_, format_, filter.above());
    for (int y = first; y < last; ++y) {
      convertRow(pixelRow(y), image_.width, withAlpha_, format_, filter.row());
      filter.filterInto(out + y * (rowBytes_ + 1));
    }
  }

  const std::uint32_t* pixelRow(int y) const {
    return image_.pixels.data() + static_cast<std::size_t>(y) * image_.width;
  }

  const Image& image_;
  bool withAlpha_;
  const PixelFormat& format_;
  std::size_t rowBytes_;
};

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};

std::optional<ZlibStream> zlibCompress(const std::uint8_t* data, std::size_t size, int level) {
  const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(level));
  if (!compressor) return std::nullopt;
  Buffer compressed(libdeflate_zlib_compress_bound(compressor.get(), size));
  const std::size_t compressedSize = libdeflate_zlib_compress(
      compressor.get(), data, size, compressed.bytes.get(), compressed.size);
  if (compressedSize == 0) return std::nullopt;
  ZlibStream stream;
  stream.pieces.push_back({std::move(compressed.bytes), compressedSize});
  return stream;
}

// A band of rows from the middle of each of kSampleBands equal strips of
// the image, each band at least one literal block long; none when that
// would be most of the image. Middles, not edges: a window's title bar is
// no sample of its contents.
std::optional<std::vector<std::uint8_t>> sampleRows(const FilteredImage& filtered) {
  const std::size_t rows = filtered.data.size / filtered.rowLength;
  const std::size_t rowsPerBand = (kSampleBandBytes + filtered.rowLength - 1) / filtered.rowLength;
  if (kSampleBands * rowsPerBand * 2 > rows) return std::nullopt;
  std::vector<std::uint8_t> sample;
  sample.reserve(kSampleBands * rowsPerBand * filtered.rowLength);
  for (std::size_t band = 0; band < kSampleBands; ++band) {
    const std::size_t firstRow = rows * (2 * band + 1) / (2 * kSampleBands) - rowsPerBand / 2;
    const std::uint8_t* first = filtered.data.bytes.get() + firstRow * filtered.rowLength;
    sample.insert(sample.end(), first, first + rowsPerBand * filtered.rowLength);
  }
  return sample;
}

// The smaller of the two streams, preferring literals, which are faster
// to make; none when deflate failed and there are no literals.
std::optional<ZlibStream> smaller(ZlibStream literals, std::optional<ZlibStream> deflated) {
  if (!deflated || literals.size() <= deflated->size()) return literals;
  return deflated;
}

// The image's IDAT contents; the filtered rows are gone once it returns.
// Measured on the same filtered rows (bench/png_encode): in noise-like
// images deflate finds few repeated strings, and coding each block's bytes
// with codes of its own is as small as libdeflate's level 9 (a 4K
// photograph: 11.75 MB against 12.43 MB at level 1) at a fifth of level 1's
// time, shared among processors. Screens of text and flat colour repeat a
// lot: level 3 is within 4 % of level 6 (a real terminal window: 59.9 kB
// against 57.6 kB) at half its time; higher levels take many times longer.
std::optional<ZlibStream> compressedImageData(const Image& image, bool withAlpha,
                                              const PixelFormat& format) {
  const FilteredImage filtered = ImageFilter(image, withAlpha, format).run();
  const std::uint8_t* data = filtered.data.bytes.get();
  const std::size_t size = filtered.data.size;
  const auto literals = [&] { return huffmanOnlyZlib(data, size, partCount(size)); };
  const std::optional<std::vector<std::uint8_t>> sample = sampleRows(filtered);
  // Small images are compressed both ways.
  if (!sample) return smaller(literals(), zlibCompress(data, size, kLevel));
  const ZlibStream sampleLiterals = huffmanOnlyZlib(sample->data(), sample->size(), 1);
  const std::optional<ZlibStream> sampleDeflated =
      zlibCompress(sample->data(), sample->size(), kSampleLevel);
  if (!sampleDeflated || sampleLiterals.size() <= sampleDeflated->size()) return literals();
  return zlibCompress(data, size, kLevel);
}

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

void appendChunk(std::vector<std::uint8_t>& out, const char (&type)[5], const std::uint8_t* data,
                 std::size_t size) {
  appendBigEndian(out, static_cast<std::uint32_t>(size));
  const std::size_t typeStart = out.size();
  out.insert(out.end(), type, type + 4);
  if (size > 0) out.insert(out.end(), data, data + size);
  // The CRC covers the type and the data, not the length.
  appendBigEndian(out, libdeflate_crc32(0, out.data() + typeStart, size + 4));
}

// PLTE: R, G, B of each colour; tRNS: the alpha of those with alpha, which
// come first.
void appendPalette(std::vector<std::uint8_t>& png, const ColourSet& palette) {
  std::vector<std::uint8_t> colours;
  std::vector<std::uint8_t> alphas;
  for (const std::uint32_t colour : palette.colours()) {
    colours.insert(colours.end(),
                   {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                    static_cast<std::uint8_t>(colour)});
    if (colour >> 24 != 0xff) alphas.push_back(static_cast<std::uint8_t>(colour >> 24));
  }
  appendChunk(png, "PLTE", colours.data(), colours.size());
  if (!alphas.empty()) appendChunk(png, "tRNS", alphas.data(), alphas.size());
}

std::vector<std::uint8_t> pngFile(const Image& image, const PixelFormat& format,
                                  const ZlibStream& imageData) {
  constexpr std::size_t kChunkOverhead = 12;  // length, type and CRC
  std::vector<std::uint8_t> png;
  const std::size_t dataSize = imageData.size();
  png.reserve(kSignature.size() + dataSize +
              kChunkOverhead * (dataSize / kMaxChunkData + imageData.pieces.size() + 4) + 13 +
              4 * kMaxPaletteColours);
  png.insert(png.end(), kSignature.begin(), kSignature.end());
  std::vector<std::uint8_t> header;
  appendBigEndian(header, static_cast<std::uint32_t>(image.width));
  appendBigEndian(header, static_cast<std::uint32_t>(image.height));
  // Bit depth, colour type, then deflate, adaptive filtering, no interlace.
  header.insert(header.end(),
                {static_cast<std::uint8_t>(format.bitDepth), format.colourType, 0, 0, 0});
  appendChunk(png, "IHDR", header.data(), header.size());
  if (format.palette) appendPalette(png, *format.palette);
  // Each piece of the stream in chunks of its own: decoders join them.
  for (const ZlibStream::Piece& piece : imageData.pieces) {
    for (std::size_t offset = 0; offset < piece.size; offset += kMaxChunkData) {
      appendChunk(png, "IDAT", piece.bytes.get() + offset,
                  std::min(kMaxChunkData, piece.size - offset));
    }
  }
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

bool isEncodable(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  return image.pixels.size() == static_cast<std::size_t>(image.width) * image.height;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> encodePNG(const Image& image) {
  if (!isEncodable(image)) return std::nullopt;
  const bool withAlpha = image.alpha == Image::Alpha::premultiplied;
  try {
    const PixelFormat format = smallestFormat(image, withAlpha);
    const std::optional<ZlibStream> imageData = compressedImageData(image, withAlpha, format);
    if (!imageData) return std::nullopt;
    return pngFile(image, format, *imageData);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

}  // namespace glimra
