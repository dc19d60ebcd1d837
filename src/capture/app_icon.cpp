/*
 * Turns an optional icon into a PNG data URL. The icon is resampled to 64 x 64, encoded by the
 * encoder given, rejected if the PNG is too large, then base64-encoded after the prefix. The form
 * with one argument passes encodePNG.
 */
#include "capture/app_icon.h"

#include <algorithm>

#include "base/image_resampler.h"
#include "capture/png_encoder.h"

namespace glimra {
namespace {

constexpr int kIconSide = 64;
constexpr std::size_t kMaxIconPNGBytes = 128000;
constexpr char kDataURLPrefix[] = "data:image/png;base64,";

// Standard base64 (RFC 4648): padded, without line breaks.
std::string base64(const PNGBytes& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Four characters for each started group of three bytes: 4 bytes give 8 characters.
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t count = std::min<std::size_t>(3, bytes.size() - i);
    // Up to three bytes are packed into 24 bits, first byte highest.
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (count > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (count > 2) group |= bytes[i + 2];
    for (std::size_t sextet = 0; sextet < 4; ++sextet) {
      // With count bytes, count + 1 sextets carry data and the rest are '='. One byte gives two
      // characters and "==".
      text += sextet <= count ? kAlphabet[(group >> (18 - 6 * sextet)) & 0x3f] : '=';
    }
  }
  return text;
}

}  // namespace

std::optional<std::string> appIconDataURL(const std::optional<Image>& icon,
                                          const IconEncoder& encode) {
  if (!icon) return std::nullopt;
  const std::optional<Image> drawn = resampleImage(*icon, kIconSide, kIconSide);
  if (!drawn) return std::nullopt;
  const std::optional<PNGBytes> png = encode(*drawn);
  // The limit applies to the PNG bytes. The URL is about a third longer, plus the prefix.
  if (!png || png->size() > kMaxIconPNGBytes) return std::nullopt;
  return kDataURLPrefix + base64(*png);
}

std::optional<std::string> appIconDataURL(const std::optional<Image>& icon) {
  return appIconDataURL(icon, encodePNG);
}

}  // namespace glimra
