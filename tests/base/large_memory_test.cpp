/*
 * Tests the large-memory helpers. A block of any size is writable through its last byte, and when
 * kLargeBlocksMapped is set a block of at least one huge page starts on a huge-page boundary.
 * Vectors using LargeAllocator start zeroed and resize across that size. LargeBytes hands over its
 * pointer and size on move.
 */
#include "base/large_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace glimra {
namespace {

// Two mebibytes: 2 shifted left by 20.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

TEST(LargeMemoryTest, BlocksOfEverySizeHoldWhatIsWrittenAndFrameSizedOnesStartOnAHugePage) {
  for (const std::size_t bytes : {std::size_t{1}, std::size_t{4096}, kHugePage - 1, kHugePage,
                                  kHugePage + 1, 3 * kHugePage + 12345}) {
    void* memory = allocateLarge(bytes);
    ASSERT_NE(memory, nullptr) << bytes;
    // Alignment is required only for mapped blocks.
    if (kLargeBlocksMapped && bytes >= kHugePage) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(memory) % kHugePage, 0u) << bytes;
    }
    // Every byte is usable, the last included.
    std::memset(memory, 0xa5, bytes);
    EXPECT_EQ(static_cast<unsigned char*>(memory)[bytes - 1], 0xa5) << bytes;
    releaseLarge(memory, bytes);
  }
}

TEST(LargeMemoryTest, VectorsAreClearedAndGrowAcrossTheHugePageSize) {
  std::vector<std::uint32_t, LargeAllocator<std::uint32_t>> pixels(kHugePage / 4 + 7);
  EXPECT_EQ(pixels.front(), 0u);
  EXPECT_EQ(pixels.back(), 0u);
  pixels.back() = 42;
  // Grows from just over a quarter of a huge page of 4-byte elements to three quarters, keeping
  // the existing elements.
  pixels.resize(3 * kHugePage / 4, 1);
  EXPECT_EQ(pixels[kHugePage / 4 + 6], 42u);
  EXPECT_EQ(pixels.back(), 1u);
  pixels.resize(10);
  pixels.shrink_to_fit();
  EXPECT_EQ(pixels.size(), 10u);
}

TEST(LargeMemoryTest, BytesMoveWithTheirOwnership) {
  LargeBytes first(kHugePage + 1);
  std::uint8_t* const bytes = first.get();
  bytes[kHugePage] = 7;
  LargeBytes second(std::move(first));
  // A moved-from LargeBytes is left with a null pointer and zero size.
  EXPECT_EQ(first.get(), nullptr);
  EXPECT_EQ(first.size(), 0u);
  EXPECT_EQ(second.get(), bytes);
  LargeBytes third(16);
  third = std::move(second);
  EXPECT_EQ(third.get()[kHugePage], 7);
  EXPECT_EQ(third.size(), kHugePage + 1);
}

}  // namespace
}  // namespace glimra
