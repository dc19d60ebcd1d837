#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/large_memory.h"

namespace glimra {

// A zlib stream of `size` bytes of `data` in which every byte is a literal:
// no strings are matched, and each block of up to 64 KiB gets Huffman codes
// fitted to its own bytes. On data that repeats little, such as the
// filtered rows of a photograph, this is about as small as deflate's
// matching makes it and several times as fast, and `parts` threads share
// the work: each codes its own run of blocks, ending on a byte boundary
// with an empty stored block, so that the runs join into one stream: a
// piece each.
// A zlib stream in pieces, to be stored one after the other (as PNG's IDAT
// chunks are), so that pieces made apart need not be copied together.
struct ZlibStream {
  struct Piece {
    LargeBytes bytes;
    std::size_t size = 0;  // of the bytes, the ones written
  };
  std::vector<Piece> pieces;

  std::size_t size() const {
    std::size_t total = 0;
    for (const Piece& piece : pieces) total += piece.size;
    return total;
  }
};

ZlibStream huffmanOnlyZlib(const std::uint8_t* data, std::size_t size, int parts);

}  // namespace glimra
