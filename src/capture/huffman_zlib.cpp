#include "capture/huffman_zlib.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "capture/run_parts.h"

namespace glimra {
namespace {

// Deflate's limits (RFC 1951): codes of at most 15 bits, code-length codes
// of at most 7, stored blocks of at most 65,535 bytes.
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLengthBits = 7;
constexpr std::size_t kBlockBytes = 65535;
constexpr int kEndOfBlock = 256;
constexpr int kLiteralCodes = 257;  // the bytes and the end of a block
// No distance is ever used, but a code must be sent: two of one bit each,
// a complete code as zlib writes it, which every decoder accepts.
constexpr int kDistanceCodes = 2;
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// Bits packed from the lowest up, as deflate writes them. Whole bytes go
// out eight at a time, so the buffer needs kSlack bytes past the last.
class BitWriter {
 public:
  static constexpr std::size_t kSlack = 8;

  explicit BitWriter(std::uint8_t* out) : out_(out) {}

  // Adds bits without writing them: after a flush at most 7 are pending,
  // so three codes of up to 16 bits fit before the next.
  void add(std::uint32_t bits, int count) {
    pending_ |= std::uint64_t{bits} << filled_;
    filled_ += count;
  }

  void flush() {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out_, &pending_, sizeof pending_);
    } else {
      for (int i = 0; i < 8; ++i) out_[i] = static_cast<std::uint8_t>(pending_ >> (8 * i));
    }
    out_ += filled_ / 8;
    pending_ >>= filled_ & ~7;
    filled_ &= 7;
  }

  void put(std::uint32_t bits, int count) {
    add(bits, count);
    flush();
  }

  void alignToByte() {
    filled_ = (filled_ + 7) & ~7;
    flush();
  }

  void putBytes(const std::uint8_t* bytes, std::size_t size) {
    alignToByte();
    std::memcpy(out_, bytes, size);
    out_ += size;
  }

  int bitsPastByte() const { return filled_; }
  // Where the next whole byte goes; the end of the output after alignToByte().
  std::uint8_t* end() const { return out_; }

 private:
  std::uint8_t* out_;
  std::uint64_t pending_ = 0;
  int filled_ = 0;  // after a flush, fewer than 8
};

// A prefix code: each symbol's length in bits and its code, bit-reversed
// for writing from the lowest bit up.
template <std::size_t N>
struct Code {
  std::array<std::uint8_t, N> lengths{};
  std::array<std::uint16_t, N> bits{};
};

// Huffman code lengths of at most `limit` bits for the symbols with a
// non-zero count; the others get 0. At least two symbols must count, so
// that the code is complete.
template <std::size_t N>
void fitLengths(const std::array<std::uint32_t, N>& counts, int limit, Code<N>& code) {
  std::array<std::uint16_t, N> symbols{};
  std::size_t used = 0;
  for (std::size_t s = 0; s < N; ++s) {
    if (counts[s] != 0) symbols[used++] = static_cast<std::uint16_t>(s);
  }
  std::sort(symbols.begin(), symbols.begin() + used,
            [&](std::uint16_t a, std::uint16_t b) { return counts[a] < counts[b]; });

  // Huffman's tree over the sorted leaves with two queues: leaves in
  // order, then the joined nodes, which are made in order of weight too.
  std::array<std::uint64_t, 2 * N> weight{};
  std::array<std::uint16_t, 2 * N> parent{};
  for (std::size_t i = 0; i < used; ++i) weight[i] = counts[symbols[i]];
  std::size_t nextLeaf = 0, nextJoined = used;
  const auto takeLightest = [&](std::size_t made) {
    if (nextLeaf < used && (nextJoined >= made || weight[nextLeaf] <= weight[nextJoined])) {
      return nextLeaf++;
    }
    return nextJoined++;
  };
  for (std::size_t made = used; made < 2 * used - 1; ++made) {
    const std::size_t a = takeLightest(made), b = takeLightest(made);
    weight[made] = weight[a] + weight[b];
    parent[a] = parent[b] = static_cast<std::uint16_t>(made);
  }
  // Depths from the root down; a node's parent always comes after it.
  std::array<std::uint16_t, 2 * N> depth{};
  std::array<std::size_t, 2 * N> perLength{};
  for (std::size_t node = 2 * used - 2; node-- > 0;) {
    depth[node] = static_cast<std::uint16_t>(depth[parent[node]] + 1);
    if (node < used) ++perLength[std::min<std::size_t>(depth[node], limit + 1)];
  }

  // Too long codes become `limit` bits long; then codes are lengthened,
  // the longest below the limit first, until the lengths are a complete
  // code again (their Kraft sum is exactly 1).
  perLength[limit] += perLength[limit + 1];
  std::uint64_t kraft = 0;  // in units of 2^-limit
  for (int length = 1; length <= limit; ++length) kraft += perLength[length] << (limit - length);
  for (; kraft > (std::uint64_t{1} << limit); --kraft) {
    --perLength[limit];
    for (int length = limit - 1; length > 0; --length) {
      if (perLength[length] != 0) {
        --perLength[length];
        perLength[length + 1] += 2;
        break;
      }
    }
  }

  // The most frequent symbols get the shortest codes.
  code.lengths.fill(0);
  std::size_t leaf = used;
  for (int length = 1; length <= limit; ++length) {
    for (std::size_t i = 0; i < perLength[length]; ++i) {
      code.lengths[symbols[--leaf]] = static_cast<std::uint8_t>(length);
    }
  }

  // Canonical codes, in symbol order within each length.
  std::array<std::uint32_t, kMaxCodeBits + 2> next{};
  for (int length = 1; length <= limit; ++length) {
    next[length + 1] = (next[length] + static_cast<std::uint32_t>(perLength[length])) << 1;
  }
  for (std::size_t s = 0; s < N; ++s) {
    const int length = code.lengths[s];
    if (length == 0) continue;
    std::uint32_t value = next[length]++, reversed = 0;
    for (int i = 0; i < length; ++i) reversed |= ((value >> i) & 1) << (length - 1 - i);
    code.bits[s] = static_cast<std::uint16_t>(reversed);
  }
}

// One symbol of the run-length coded code lengths, with its extra bits.
struct LengthSymbol {
  std::uint8_t symbol;
  std::uint8_t extra;
  std::uint8_t extraBits;
};

// The code lengths as deflate's header sends them: 16 repeats the previous
// length 3 to 6 times, 17 and 18 send 3 to 10 and 11 to 138 zeros.
std::vector<LengthSymbol> runLengthCoded(const std::uint8_t* lengths, int count) {
  std::vector<LengthSymbol> out;
  for (int i = 0; i < count;) {
    const std::uint8_t length = lengths[i];
    int run = 1;
    while (i + run < count && lengths[i + run] == length) ++run;
    i += run;
    if (length == 0) {
      for (; run >= 11; run -= std::min(run, 138)) {
        out.push_back({18, static_cast<std::uint8_t>(std::min(run, 138) - 11), 7});
      }
      if (run >= 3) {
        out.push_back({17, static_cast<std::uint8_t>(run - 3), 3});
        run = 0;
      }
    } else {
      out.push_back({length, 0, 0});
      for (--run; run >= 3; run -= std::min(run, 6)) {
        out.push_back({16, static_cast<std::uint8_t>(std::min(run, 6) - 3), 2});
      }
    }
    for (; run > 0; --run) out.push_back({length, 0, 0});
  }
  return out;
}

// A stored block: its header, then on a byte boundary the length, its
// complement and the bytes themselves.
void writeStoredBlock(const std::uint8_t* data, std::size_t size, bool final, BitWriter& out) {
  out.put(final ? 1 : 0, 3);  // BFINAL, then BTYPE 00
  out.alignToByte();
  const auto length = static_cast<std::uint16_t>(size);
  const std::uint8_t lengths[4] = {
      static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
      static_cast<std::uint8_t>(~length), static_cast<std::uint8_t>(~length >> 8)};
  out.putBytes(lengths, 4);
  if (size > 0) out.putBytes(data, size);
}

// The block's bytes as literals in a dynamic Huffman block, or in a stored
// block where that is smaller.
void writeBlock(const std::uint8_t* data, std::size_t size, bool final, BitWriter& out) {
  // Four tables, so that counting a byte need not wait for the last one.
  std::array<std::array<std::uint32_t, 256>, 4> partial{};
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    for (int k = 0; k < 4; ++k) ++partial[k][data[i + k]];
  }
  for (; i < size; ++i) ++partial[0][data[i]];
  std::array<std::uint32_t, kLiteralCodes> counts{};
  for (int b = 0; b < 256; ++b) {
    counts[b] = partial[0][b] + partial[1][b] + partial[2][b] + partial[3][b];
  }
  counts[kEndOfBlock] = 1;
  Code<kLiteralCodes> literals;
  fitLengths(counts, kMaxCodeBits, literals);

  std::array<std::uint8_t, kLiteralCodes + kDistanceCodes> allLengths{};
  std::copy(literals.lengths.begin(), literals.lengths.end(), allLengths.begin());
  allLengths[kLiteralCodes] = allLengths[kLiteralCodes + 1] = 1;
  const std::vector<LengthSymbol> header =
      runLengthCoded(allLengths.data(), static_cast<int>(allLengths.size()));
  std::array<std::uint32_t, 19> headerCounts{};
  for (const LengthSymbol& entry : header) ++headerCounts[entry.symbol];
  // A code needs two symbols to be complete; an unused one costs nothing.
  if (std::count(headerCounts.begin(), headerCounts.end(), 0u) == 18) {
    ++headerCounts[headerCounts[0] == 0 ? 0 : 1];
  }
  Code<19> lengthCode;
  fitLengths(headerCounts, kMaxCodeLengthBits, lengthCode);
  int sentLengthCodes = 19;
  while (sentLengthCodes > 4 && lengthCode.lengths[kCodeLengthOrder[sentLengthCodes - 1]] == 0) {
    --sentLengthCodes;
  }

  std::uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * sentLengthCodes;
  for (const LengthSymbol& entry : header) {
    dynamicBits += lengthCode.lengths[entry.symbol] + entry.extraBits;
  }
  for (int s = 0; s < kLiteralCodes; ++s)
    dynamicBits += std::uint64_t{counts[s]} * literals.lengths[s];
  const std::uint64_t storedBits = 3 + (8 - (out.bitsPastByte() + 3) % 8) % 8 + 32 + 8 * size;

  if (storedBits <= dynamicBits) return writeStoredBlock(data, size, final, out);

  out.put((final ? 1 : 0) | 2 << 1, 3);  // BFINAL, then BTYPE 10
  out.put(kLiteralCodes - 257, 5);
  out.put(kDistanceCodes - 1, 5);
  out.put(static_cast<std::uint32_t>(sentLengthCodes - 4), 4);
  for (int k = 0; k < sentLengthCodes; ++k) out.put(lengthCode.lengths[kCodeLengthOrder[k]], 3);
  for (const LengthSymbol& entry : header) {
    out.put(lengthCode.bits[entry.symbol], lengthCode.lengths[entry.symbol]);
    if (entry.extraBits != 0) out.put(entry.extra, entry.extraBits);
  }
  // A copy of the writer, which the compiler can keep in registers: the
  // bytes it writes could be any object in memory.
  BitWriter writer = out;
  const auto addLiteral = [&](int symbol) {
    writer.add(literals.bits[symbol], literals.lengths[symbol]);
  };
  std::size_t k = 0;
  for (; k + 3 <= size; k += 3) {
    addLiteral(data[k]);
    addLiteral(data[k + 1]);
    addLiteral(data[k + 2]);
    writer.flush();
  }
  for (; k < size; ++k) writer.put(literals.bits[data[k]], literals.lengths[data[k]]);
  out = writer;
  out.put(literals.bits[kEndOfBlock], literals.lengths[kEndOfBlock]);
}

// Bytes a run of `size` bytes can take at most: each block no larger than
// stored, and the empty stored block that ends a run.
std::size_t runBound(std::size_t size) {
  return size + 5 * (size / kBlockBytes + 2) + 8 + BitWriter::kSlack;
}

// The blocks of one run, into `out`; the last run's last block is final,
// and every other run ends on a byte boundary with an empty stored block.
std::size_t writeRun(const std::uint8_t* data, std::size_t size, bool last, std::uint8_t* out) {
  BitWriter writer(out);
  for (std::size_t offset = 0; offset < size; offset += kBlockBytes) {
    const std::size_t length = std::min(kBlockBytes, size - offset);
    writeBlock(data + offset, length, last && offset + length == size, writer);
  }
  // Empty data still needs its final block.
  if (!last || size == 0) writeStoredBlock(nullptr, 0, last, writer);
  writer.alignToByte();
  return static_cast<std::size_t>(writer.end() - out);
}

}  // namespace

ZlibStream huffmanOnlyZlib(const std::uint8_t* data, std::size_t size, int parts) {
  if (size == 0) parts = 1;
  // Each run starts at a block boundary, so the blocks are the same
  // however many threads there are.
  const std::size_t blocks = std::max<std::size_t>(1, (size + kBlockBytes - 1) / kBlockBytes);
  parts = std::clamp<int>(parts, 1, static_cast<int>(std::min<std::size_t>(blocks, 64)));
  std::vector<std::size_t> starts(parts + 1);
  for (int part = 0; part <= parts; ++part) {
    starts[part] = std::min(size, blocks * part / parts * kBlockBytes);
  }
  // The zlib header goes before the first run, the checksum after the last.
  constexpr std::size_t kHeader = 2, kTrailer = 4;
  ZlibStream stream;
  stream.pieces.resize(parts);
  for (int part = 0; part < parts; ++part) {
    stream.pieces[part].bytes = std::unique_ptr<std::uint8_t[]>(
        new std::uint8_t[kHeader + runBound(starts[part + 1] - starts[part]) + kTrailer]);
  }
  runParts(parts, [&](int part) {
    ZlibStream::Piece& piece = stream.pieces[part];
    const std::size_t offset = part == 0 ? kHeader : 0;
    piece.size = offset + writeRun(data + starts[part], starts[part + 1] - starts[part],
                                   part == parts - 1, piece.bytes.get() + offset);
  });
  std::uint8_t* header = stream.pieces.front().bytes.get();
  header[0] = 0x78;  // deflate with a 32 KiB window
  header[1] = 0x01;  // the fastest level; the header's check bits
  ZlibStream::Piece& last = stream.pieces.back();
  const std::uint32_t adler = libdeflate_adler32(1, data, size);
  for (int shift = 24; shift >= 0; shift -= 8) {
    last.bytes[last.size++] = static_cast<std::uint8_t>(adler >> shift);
  }
  return stream;
}

}  // namespace glimra
