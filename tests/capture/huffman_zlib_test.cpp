#include "capture/huffman_zlib.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace glimra {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes repeated(std::size_t size, std::uint8_t value) { return Bytes(size, value); }

Bytes uniformNoise(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(random());
  return bytes;
}

// Small values around zero, as filtered photographs are.
Bytes filteredLike(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> residual(0.0, 6.0);
  Bytes bytes(size);
  for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(std::lround(residual(random)));
  return bytes;
}

// Byte k appears fib(k) times, shuffled: an optimal code would be 24 bits
// deep, so the codes must be limited to deflate's 15.
Bytes fibonacciCounts(unsigned seed) {
  Bytes bytes;
  std::size_t previous = 1, count = 1;
  for (int value = 0; value < 24; ++value) {
    bytes.insert(bytes.end(), count, static_cast<std::uint8_t>(value));
    const std::size_t next = previous + count;
    previous = count;
    count = next;
  }
  std::shuffle(bytes.begin(), bytes.end(), std::mt19937(seed));
  bytes.resize(65535);  // one block
  return bytes;
}

Bytes compress(const Bytes& data, int parts) {
  const ZlibStream stream = huffmanOnlyZlib(data.data(), data.size(), parts);
  Bytes joined;
  for (const ZlibStream::Piece& piece : stream.pieces) {
    joined.insert(joined.end(), piece.bytes.get(), piece.bytes.get() + piece.size);
  }
  return joined;
}

// Both decoders people use must read the stream back exactly: zlib (which
// libpng uses) and libdeflate, which rejects codes that are not complete.
void expectDecodes(const Bytes& stream, const Bytes& original) {
  Bytes byZlib(original.size() + 1);
  uLongf zlibSize = byZlib.size();
  ASSERT_EQ(uncompress(byZlib.data(), &zlibSize, stream.data(), stream.size()), Z_OK);
  byZlib.resize(zlibSize);
  EXPECT_TRUE(byZlib == original) << "zlib read different bytes";

  Bytes byLibdeflate(original.size() + 1);
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  std::size_t libdeflateSize = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress(decompressor, stream.data(), stream.size(), byLibdeflate.data(),
                                 byLibdeflate.size(), &libdeflateSize);
  libdeflate_free_decompressor(decompressor);
  ASSERT_EQ(result, LIBDEFLATE_SUCCESS);
  byLibdeflate.resize(libdeflateSize);
  EXPECT_TRUE(byLibdeflate == original) << "libdeflate read different bytes";
}

struct Case {
  std::string name;
  Bytes data;
};

TEST(HuffmanOnlyZlibTest, EveryStreamDecodesToItsBytesWhateverTheParts) {
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", {42}},
      {"one value in blocks", repeated(100'000, 7)},
      {"uniform noise", uniformNoise(200'000, 1)},
      {"filtered-like rows", filteredLike(300'001, 2)},
      {"counts deeper than 15 bits", fibonacciCounts(3)},
      {"one block and a byte", filteredLike(65'536, 4)},
  };
  for (const Case& c : cases) {
    for (const int parts : {1, 2, 3, 8}) {
      SCOPED_TRACE(c.name + ", parts " + std::to_string(parts));
      expectDecodes(compress(c.data, parts), c.data);
    }
  }
}

// Where codes save nothing, blocks are stored: the stream is never more
// than a few bytes per block larger than its data.
TEST(HuffmanOnlyZlibTest, IncompressibleDataGrowsByBlockOverheadsOnly) {
  const Bytes noise = uniformNoise(1'000'000, 5);
  const std::size_t blocks = (noise.size() + 65534) / 65535;
  for (const int parts : {1, 4}) {
    EXPECT_LE(compress(noise, parts).size(), noise.size() + 5 * blocks + 6 + 5 * parts);
  }
}

// A byte's code length follows how often it comes: residuals of small
// size come out far below a byte each.
TEST(HuffmanOnlyZlibTest, SkewedBytesTakeFewerBitsThanABytePerByte) {
  const Bytes residuals = filteredLike(500'000, 6);
  EXPECT_LT(compress(residuals, 2).size(), residuals.size() * 6 / 10);
}

}  // namespace
}  // namespace glimra
