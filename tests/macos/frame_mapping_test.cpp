/*
 * Checks the pure steps that turn a screen-capture sample into an Image. The first step decides
 * from FrameSampleFacts whether a sample is a complete screen frame. The second copies a BGRA
 * buffer with a row stride into packed ARGB pixels of a requested size. Each refused case starts
 * from a complete sample or a well-formed buffer and changes one thing, so a failure names the one
 * fact that was refused.
 */
#include "macos/mappings/frame_mapping.h"

#include <gtest/gtest.h>

#include <vector>

namespace glimra::macos {
namespace {

// Every field holds the one value isCompleteFrame accepts, and frame status 0 is the only status
// it accepts.
FrameSampleFacts completeSample() {
  return {.isScreenOutput = true,
          .isValid = true,
          .dataIsReady = true,
          .frameStatus = 0,
          .hasImageBuffer = true};
}

TEST(FrameMappingTest, OnlyACompleteScreenFrameWithPixelsCounts) {
  EXPECT_TRUE(isCompleteFrame(completeSample()));
  struct Case {
    const char* name;
    void (*spoil)(FrameSampleFacts&);
  };
  const Case cases[] = {
      {"audio output", [](FrameSampleFacts& s) { s.isScreenOutput = false; }},
      {"invalid", [](FrameSampleFacts& s) { s.isValid = false; }},
      {"not ready", [](FrameSampleFacts& s) { s.dataIsReady = false; }},
      {"no status", [](FrameSampleFacts& s) { s.frameStatus.reset(); }},
      {"idle", [](FrameSampleFacts& s) { s.frameStatus = 1; }},
      {"blank", [](FrameSampleFacts& s) { s.frameStatus = 2; }},
      {"suspended", [](FrameSampleFacts& s) { s.frameStatus = 3; }},
      {"started", [](FrameSampleFacts& s) { s.frameStatus = 4; }},
      {"stopped", [](FrameSampleFacts& s) { s.frameStatus = 5; }},
      {"no image buffer", [](FrameSampleFacts& s) { s.hasImageBuffer = false; }},
  };
  for (const Case& c : cases) {
    FrameSampleFacts sample = completeSample();
    // Each case spoils one field of a fresh complete sample, so no earlier case can leak into a
    // later one.
    c.spoil(sample);
    EXPECT_FALSE(isCompleteFrame(sample)) << c.name;
  }
}

// Two rows of two pixels, each row padded to 12 bytes as CoreVideo aligns
// them; the padding bytes (0xEE) must never show.
const std::vector<std::uint8_t> kPaddedFrame = {
    0x10, 0x20, 0x30, 0xFF, 0x00, 0x00, 0x80, 0x80, 0xEE, 0xEE, 0xEE, 0xEE,
    0x01, 0x02, 0x03, 0x04, 0x00, 0x00, 0x00, 0x00, 0xEE, 0xEE, 0xEE, 0xEE,
};

TEST(FrameMappingTest, TurnsBGRABytesIntoARGBPixelsSkippingRowPadding) {
  const auto image = imageFromBGRA({kPaddedFrame, 12, 2, 2}, 2, 2);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->alpha, Image::Alpha::premultiplied);
  // Bytes 10 20 30 FF are read as blue, green, red and alpha and become 0xFF302010. The 0xEE
  // padding after each row's eight pixel bytes appears nowhere in the result.
  EXPECT_EQ(image->pixels, (Image::Pixels{0xFF302010, 0x80800000, 0x04030201, 0}));
}

// The last row needs no padding after it, as a buffer's data may end there.
TEST(FrameMappingTest, AcceptsABufferThatEndsWithTheLastPixel) {
  // 20 bytes hold one 12-byte row plus the second row's 8 pixel bytes, and 19 bytes are one short.
  const std::span<const std::uint8_t> bytes(kPaddedFrame.data(), kPaddedFrame.size() - 4);
  EXPECT_TRUE(imageFromBGRA({bytes, 12, 2, 2}, 2, 2));
  EXPECT_FALSE(imageFromBGRA({bytes.first(bytes.size() - 1), 12, 2, 2}, 2, 2));
}

TEST(FrameMappingTest, RefusesABufferThatDoesNotHoldItsRows) {
  struct Case {
    const char* name;
    BGRAPixels pixels;
    int width, height;
  };
  // A stride of 7 cannot hold two 4-byte pixels, and three rows need 12 + 12 + 8 = 32 bytes where
  // only 24 are given.
  const Case cases[] = {
      {"rows shorter than their pixels", {kPaddedFrame, 7, 2, 2}, 2, 2},
      {"more rows than bytes", {kPaddedFrame, 12, 2, 3}, 2, 3},
      {"no pixels", {kPaddedFrame, 12, 0, 2}, 2, 2},
      {"empty target", {kPaddedFrame, 12, 2, 2}, 0, 2},
  };
  for (const Case& c : cases) EXPECT_FALSE(imageFromBGRA(c.pixels, c.width, c.height)) << c.name;
}

TEST(FrameMappingTest, FitsABufferOfAnotherSizeIntoTheConfiguredOne) {
  // Pixels keep their coordinates in the target. A 3 x 3 target holds the 2 x 2 frame in its
  // top-left corner and fills the rest with 0, and a 1 x 1 target keeps only the first pixel.
  const auto larger = imageFromBGRA({kPaddedFrame, 12, 2, 2}, 3, 3);
  ASSERT_TRUE(larger);
  EXPECT_EQ(larger->pixels,
            (Image::Pixels{0xFF302010, 0x80800000, 0, 0x04030201, 0, 0, 0, 0, 0}));
  const auto smaller = imageFromBGRA({kPaddedFrame, 12, 2, 2}, 1, 1);
  ASSERT_TRUE(smaller);
  EXPECT_EQ(smaller->pixels, (Image::Pixels{0xFF302010}));
}

}  // namespace
}  // namespace glimra::macos
