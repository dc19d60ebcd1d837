/*
 * Tests appIconDataURL, which scales an icon to 64×64, encodes it as PNG through an IconEncoder
 * and wraps the bytes in a base64 PNG data URL. Round-trip tests decode the URL with local base64
 * and PNG decoders to check its size and colour. FixedEncoder replaces the encoder to record the
 * image it is given and to control the bytes. That is how the 128000-byte limit and the exact
 * base64 text are checked.
 */
#include "capture/app_icon.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/png_decoder.h"

namespace glimra {
namespace {

using testing::DecodedPNG;
using testing::decodePNG;

// sizeof kPrefix - 1 is the prefix's length without its terminating NUL.
constexpr char kPrefix[] = "data:image/png;base64,";

// Standard base64 back to bytes; none on any character outside the
// alphabet or a length that is not a multiple of four.
std::optional<PNGBytes> fromBase64(const std::string& text) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (text.size() % 4 != 0) return std::nullopt;
  PNGBytes bytes;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t j = i; j < i + 4; ++j) {
      // '=' counts as a zero sextet and as one padding character; find returns npos for any
      // character outside the alphabet.
      const std::size_t value = text[j] == '=' ? 0 : kAlphabet.find(text[j]);
      if (value == std::string::npos) return std::nullopt;
      padding += text[j] == '=';
      group = group << 6 | static_cast<std::uint32_t>(value);
    }
    // Four sextets make 24 bits, of which the top 3 - padding bytes are kept; a group with two '='
    // therefore yields one byte.
    for (int k = 0; k < 3 - padding; ++k) bytes.push_back(std::uint8_t(group >> (16 - 8 * k)));
  }
  return bytes;
}

std::optional<DecodedPNG> decodeDataURL(const std::string& url) {
  // rfind starting at position 0 matches only when the URL begins with the prefix.
  if (url.rfind(kPrefix, 0) != 0) return std::nullopt;
  const std::optional<PNGBytes> png = fromBase64(url.substr(sizeof kPrefix - 1));
  if (!png) return std::nullopt;
  return decodePNG(*png);
}

// An encoder that hands back fixed bytes and notes what it was given.
struct FixedEncoder {
  PNGBytes bytes;
  std::optional<Image> given = std::nullopt;
  // The encoder captures this, so the FixedEncoder must outlive every call made through it.
  IconEncoder encoder() {
    return [this](const Image& image) -> std::optional<PNGBytes> {
      given = image;
      return bytes;
    };
  }
};

Image icon(int width, int height, std::uint32_t colour) {
  Image image = Image::blank(width, height, Image::Alpha::premultiplied);
  std::fill(image.pixels.begin(), image.pixels.end(), colour);
  return image;
}

// Small icons are enlarged and large ones reduced, whatever their shape.
TEST(AppIconTest, DataURLHoldsTheIconAtSixtyFourPixels) {
  for (const auto& [width, height] : {std::pair{16, 16}, {256, 256}, {48, 32}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::optional<std::string> url = appIconDataURL(icon(width, height, 0xff2080c0));
    ASSERT_TRUE(url.has_value());
    const std::optional<DecodedPNG> png = decodeDataURL(*url);
    ASSERT_TRUE(png.has_value()) << "not a base64 PNG data URL";
    EXPECT_EQ(png->width, 64);
    EXPECT_EQ(png->height, 64);
    // Opaque premultiplied colour comes back with the same channels and full alpha.
    EXPECT_EQ(png->pixel(0, 0), (DecodedPNG::Pixel{0x20, 0x80, 0xc0, 0xff}));
    EXPECT_EQ(png->pixel(63, 63), (DecodedPNG::Pixel{0x20, 0x80, 0xc0, 0xff}));
  }
}

TEST(AppIconTest, TransparencySurvives) {
  const std::optional<std::string> url = appIconDataURL(icon(32, 32, 0x80400000));
  ASSERT_TRUE(url.has_value());
  const std::optional<DecodedPNG> png = decodeDataURL(*url);
  ASSERT_TRUE(png.has_value());
  // 0x40 red at half alpha in premultiplied form comes back from the PNG as 0x80 red at alpha
  // 0x80, so the stored colour is no longer premultiplied.
  EXPECT_EQ(png->pixel(10, 10), (DecodedPNG::Pixel{0x80, 0, 0, 0x80}));
}

TEST(AppIconTest, NoIconOrAnUndrawableOneGivesNoURL) {
  EXPECT_FALSE(appIconDataURL(std::nullopt).has_value());
  EXPECT_FALSE(appIconDataURL(Image{}).has_value());
  // A 4×4 image with only three pixels cannot be drawn.
  EXPECT_FALSE(
      appIconDataURL(Image{4, 4, Image::Alpha::none, Image::Pixels(3)}).has_value());
}

TEST(AppIconTest, EncoderFailureGivesNoURL) {
  const IconEncoder failing = [](const Image&) {
    return std::optional<PNGBytes>();
  };
  EXPECT_FALSE(appIconDataURL(icon(16, 16, 0xffffffff), failing).has_value());
}

TEST(AppIconTest, PNGOfAtMost128000BytesIsAccepted) {
  FixedEncoder atLimit{PNGBytes(128000, 0x5a)};
  const std::optional<std::string> url =
      appIconDataURL(icon(16, 16, 0xffffffff), atLimit.encoder());
  ASSERT_TRUE(url.has_value());
  ASSERT_TRUE(atLimit.given.has_value());
  // The encoder is given the scaled 64×64 image, not the 16×16 source.
  EXPECT_EQ(atLimit.given->width, 64);
  EXPECT_EQ(atLimit.given->height, 64);
  // 128000 bytes make 42666 full groups of three plus 2 leftover bytes, which pad to a 42667th
  // group: 42667 × 4 = 170668 characters.
  EXPECT_EQ(url->size(), sizeof kPrefix - 1 + 170668);  // 42667 groups of four
  EXPECT_EQ(fromBase64(url->substr(sizeof kPrefix - 1)), atLimit.bytes);

  FixedEncoder overLimit{PNGBytes(128001, 0x5a)};
  // One byte over the limit yields no URL.
  EXPECT_FALSE(appIconDataURL(icon(16, 16, 0xffffffff), overLimit.encoder()).has_value());
}

TEST(AppIconTest, Base64IsStandardAndPadded) {
  struct Case {
    PNGBytes bytes;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{'f'}, "Zg=="},
      {{'f', 'o'}, "Zm8="},
      {{'f', 'o', 'o'}, "Zm9v"},
      {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
      {{0xfb, 0xff}, "+/8="},
      {{0xfb, 0xff, 0xbf}, "+/+/"},
      {{0x00, 0x10, 0x83}, "ABCD"},
  };
  for (const Case& c : cases) {
    FixedEncoder encoder{c.bytes};
    // An 8×8 transparent icon, because only the encoder's fixed bytes matter for the text.
    EXPECT_EQ(appIconDataURL(icon(8, 8, 0), encoder.encoder()), kPrefix + c.text);
  }
}

}  // namespace
}  // namespace glimra
