#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace glimra {

// A zlib stream of `size` bytes of `data` in which every byte is a literal:
// no strings are matched, and each block of up to 64 KiB gets Huffman codes
// fitted to its own bytes. On data that repeats little, such as the
// filtered rows of a photograph, this is about as small as deflate's
// matching makes it and several times as fast, and `parts` threads share
// the work: each codes its own run of blocks, ending on a byte boundary
// with an empty stored block, so that the runs join into one stream.
struct ZlibStream {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t size = 0;
};
ZlibStream huffmanOnlyZlib(const std::uint8_t* data, std::size_t size, int parts);

}  // namespace glimra
