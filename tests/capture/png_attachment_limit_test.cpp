/*
 * Tests encodePNGUnderAttachmentLimit, which encodes an image and, while the PNG is not below the
 * 10 MiB limit, resamples it by a factor drawn from the size just encoded and encodes again, for
 * at most twenty encodings. ScriptedSteps stands in for the encoder and resampler with scripted
 * byte counts and records every size encoded and asked for, so tests can check factors,
 * compounding and when each failure is chosen. The last two tests use the default, real steps.
 */
#include "capture/png_attachment_limit.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "capture/png_encoder.h"
#include "protocol/failure_catalog.h"

namespace glimra {
namespace {

// 10 MiB; a PNG must be strictly below it, since exactly kLimit is reduced.
constexpr std::size_t kLimit = 10'485'760;
// 0.9 * sqrt(10485759 / 11000000) is about 0.8787, above the 0.82 cap.
constexpr std::size_t kTooLarge = 11'000'000;  // reduced by 0.82

// Defaulted equality and operator<< let gtest compare and print vectors of sizes.
struct Size {
  int width, height;
  friend bool operator==(const Size&, const Size&) = default;
};

std::ostream& operator<<(std::ostream& out, const Size& size) {
  return out << size.width << "x" << size.height;
}

// Steps whose results a test scripts: each encoding has the next byte count
// of `pngSizes` (none: the encoder fails), and resampling gives an image of
// the size asked for (with no pixels; nothing here reads them) unless told to
// fail. Records the size of every image encoded and every size asked for.
class ScriptedSteps {
 public:
  explicit ScriptedSteps(std::vector<std::optional<std::size_t>> pngSizes)
      : pngSizes_(std::move(pngSizes)) {}

  PNGReductionSteps steps() {
    return {
        [this](const Image& image) -> std::optional<PNGBytes> {
          // Recorded first, so encoded.size() is this encoding's 1-based number.
          encoded.push_back({image.width, image.height});
          EXPECT_LT(encoded.size() - 1, pngSizes_.size()) << "more encodings than scripted";
          // Past the script, the EXPECT above fails and the encoder reports failure.
          if (encoded.size() > pngSizes_.size()) return std::nullopt;
          const std::optional<std::size_t> size = pngSizes_[encoded.size() - 1];
          if (!size) return std::nullopt;
          // Every byte is the encoding's number, so a test can tell which attempt was returned:
          // PNGBytes(kLimit - 1, 2) is the second.
          return PNGBytes(*size, static_cast<std::uint8_t>(encoded.size()));
        },
        [this](const Image& image, int width, int height) -> std::optional<Image> {
          // Always from the image the previous step produced.
          EXPECT_EQ((Size{image.width, image.height}), encoded.back());
          resampledTo.push_back({width, height});
          if (failResampling) return std::nullopt;
          return Image{width, height, Image::Alpha::premultiplied, {}};
        },
    };
  }

  std::vector<Size> encoded;
  std::vector<Size> resampledTo;
  bool failResampling = false;

 private:
  std::vector<std::optional<std::size_t>> pngSizes_;
};

Image imageOfSize(int width, int height) { return Image{width, height, Image::Alpha::none, {}}; }

TEST(PNGAttachmentLimitTest, SmallEnoughInputIsReturnedUnreduced) {
  ScriptedSteps script({kLimit - 1});
  const Result<PNGBytes> result =
      encodePNGUnderAttachmentLimit(imageOfSize(3024, 1964), script.steps());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), PNGBytes(kLimit - 1, 1));
  EXPECT_EQ(script.encoded, (std::vector<Size>{{3024, 1964}}));
  EXPECT_TRUE(script.resampledTo.empty());
}

TEST(PNGAttachmentLimitTest, ExactlyTenMebibytesIsReduced) {
  ScriptedSteps script({kLimit, kLimit - 1});
  const Result<PNGBytes> result =
      encodePNGUnderAttachmentLimit(imageOfSize(3024, 1964), script.steps());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.value(), PNGBytes(kLimit - 1, 2));
  // 3024 * 0.82 = 2479.68 and 1964 * 0.82 = 1610.48, both floored.
  EXPECT_EQ(script.resampledTo, (std::vector<Size>{{2479, 1610}}));
  EXPECT_EQ(script.encoded, (std::vector<Size>{{3024, 1964}, {2479, 1610}}));
}

// factor = 0.9 * sqrt(10485759 / size), at most 0.82, at least 0.25; each
// side is floor(factor * side).
TEST(PNGAttachmentLimitTest, FactorFollowsTheEncodedSize) {
  struct Case {
    std::size_t pngSize;
    int reducedSide;  // of 10000
  };
  // For 13000000, 0.9 * sqrt(0.8066) is about 0.80829, so floor gives 8082 rather than 8083.
  const Case cases[] = {
      {kLimit, 8200},       // 0.9 * ~1 clamped to 0.82
      {11'000'000, 8200},   // 0.8787 clamped to 0.82
      {13'000'000, 8082},   // 0.8083
      {40'000'000, 4607},   // 0.460799978: floored, not rounded
      {200'000'000, 2500},  // 0.2061 raised to 0.25
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pngSize);
    ScriptedSteps script({c.pngSize, 1});
    ASSERT_TRUE(encodePNGUnderAttachmentLimit(imageOfSize(10000, 10000), script.steps()).ok());
    EXPECT_EQ(script.resampledTo, (std::vector<Size>{{c.reducedSide, c.reducedSide}}));
  }
}

// Each reduction starts from the previous reduced image and its own size.
TEST(PNGAttachmentLimitTest, ReductionsCompound) {
  ScriptedSteps sameSize({kTooLarge, kTooLarge, kTooLarge, 5});
  ASSERT_TRUE(encodePNGUnderAttachmentLimit(imageOfSize(3024, 1964), sameSize.steps()).ok());
  // With 0.82 each time: 2479 * 0.82 = 2032.78 to 2032, then 2032 * 0.82 = 1666.24 to 1666.
  EXPECT_EQ(sameSize.resampledTo, (std::vector<Size>{{2479, 1610}, {2032, 1320}, {1666, 1082}}));

  ScriptedSteps shrinkingSize({40'000'000, 13'000'000, 5});
  ASSERT_TRUE(encodePNGUnderAttachmentLimit(imageOfSize(10000, 10000), shrinkingSize.steps()).ok());
  // The second factor, 0.8083, applies to 4607, not to 10000: 4607 * 0.8083 is 3723.8, floored to
  // 3723.
  EXPECT_EQ(shrinkingSize.resampledTo, (std::vector<Size>{{4607, 4607}, {3723, 3723}}));
}

TEST(PNGAttachmentLimitTest, TwentiethEncodingIsTheLastChance) {
  // Nineteen too-large encodings and a fitting twentieth: twenty encodings need nineteen
  // resamplings.
  std::vector<std::optional<std::size_t>> sizes(19, kTooLarge);
  sizes.push_back(kLimit - 1);
  ScriptedSteps lastChance(sizes);
  const Result<PNGBytes> result =
      encodePNGUnderAttachmentLimit(imageOfSize(100000, 100000), lastChance.steps());
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(lastChance.encoded.size(), 20u);
  EXPECT_EQ(lastChance.resampledTo.size(), 19u);

  ScriptedSteps neverSmall(std::vector<std::optional<std::size_t>>(20, kTooLarge));
  const Result<PNGBytes> failed =
      encodePNGUnderAttachmentLimit(imageOfSize(100000, 100000), neverSmall.steps());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.failure(), failures::pngTooLarge());
  EXPECT_EQ(neverSmall.encoded.size(), 20u);
  EXPECT_EQ(neverSmall.resampledTo.size(), 20u);  // the last one never encoded
  // About 100000 * 0.82^20, a little lower because each step floors.
  EXPECT_EQ(neverSmall.resampledTo.back(), (Size{1886, 1886}));
}

TEST(PNGAttachmentLimitTest, OnePixelCannotShrink) {
  // A 1 x 1 image that is too large fails without asking the resampler.
  ScriptedSteps script({kTooLarge});
  const Result<PNGBytes> result =
      encodePNGUnderAttachmentLimit(imageOfSize(1, 1), script.steps());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure(), failures::pngTooLarge());
  EXPECT_TRUE(script.resampledTo.empty());
}

// A side that cannot shrink stays at one pixel while the other shrinks.
TEST(PNGAttachmentLimitTest, OnePixelWideShrinksInHeightOnly) {
  ScriptedSteps script({kTooLarge, 200'000'000, 5});
  ASSERT_TRUE(encodePNGUnderAttachmentLimit(imageOfSize(1, 1000), script.steps()).ok());
  // 0.82 * 1 floors to 0, so the width stays 1; then 200000000 gives the 0.25 floor factor and 820
  // * 0.25 = 205.
  EXPECT_EQ(script.resampledTo, (std::vector<Size>{{1, 820}, {1, 205}}));
}

// An encoder failure on the first or a later attempt ends at once as encodingFailed, with no
// further encodings.
TEST(PNGAttachmentLimitTest, EncoderFailureIsEncodingFailedAtAnyAttempt) {
  for (const auto& sizes : {std::vector<std::optional<std::size_t>>{std::nullopt},
                            std::vector<std::optional<std::size_t>>{kTooLarge, std::nullopt}}) {
    ScriptedSteps script(sizes);
    const Result<PNGBytes> result =
        encodePNGUnderAttachmentLimit(imageOfSize(800, 600), script.steps());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.failure(), failures::pngEncodingFailed());
    EXPECT_EQ(script.encoded.size(), sizes.size());
  }
}

TEST(PNGAttachmentLimitTest, ResamplerFailureIsTooLarge) {
  ScriptedSteps script({kTooLarge});
  script.failResampling = true;
  const Result<PNGBytes> result =
      encodePNGUnderAttachmentLimit(imageOfSize(800, 600), script.steps());
  ASSERT_FALSE(result.ok());
  // A failed resampling is reported as too large, not as an encoding failure.
  EXPECT_EQ(result.failure(), failures::pngTooLarge());
  EXPECT_EQ(script.resampledTo, (std::vector<Size>{{656, 491}}));  // 0.82 * 600 is 491.99...
}

// With the real steps a small image is simply its PNG.
TEST(PNGAttachmentLimitTest, RealStepsEncodeSmallImage) {
  Image image = Image::blank(40, 30, Image::Alpha::none);
  // Varied pixel values, so the PNG is not trivially small.
  for (std::size_t i = 0; i < image.pixels.size(); ++i)
    image.pixels[i] = std::uint32_t(i * 2654435761u);
  const Result<PNGBytes> result = encodePNGUnderAttachmentLimit(image);
  ASSERT_TRUE(result.ok());
  // With the real steps, a PNG already under the limit is exactly what encodePNG gives.
  EXPECT_EQ(result.value(), encodePNG(image).value());
}

TEST(PNGAttachmentLimitTest, RealStepsRejectEmptyImage) {
  // A zero-size image makes the real encoder fail, reported as encodingFailed.
  const Result<PNGBytes> result = encodePNGUnderAttachmentLimit(Image{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.failure(), failures::pngEncodingFailed());
}

}  // namespace
}  // namespace glimra
