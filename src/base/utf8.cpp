/*
 * Checks and repairs UTF-8 text. sequenceLength reads one sequence from its lead byte and narrows
 * the second byte's range, returning its length or 0 together with the length of the ill-formed
 * part. isValidUTF8 walks the text sequence by sequence and fails at the first ill-formed one.
 * makeValidUTF8 copies each well-formed sequence and puts one replacement in place of each
 * ill-formed part, then resumes just after that part.
 */
#include "base/utf8.h"

#include <cstddef>

namespace glimra {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Length of the well-formed sequence that starts at text[start], or 0 when it
// is ill-formed; then `invalidLength` is the length of its maximal subpart.
std::size_t sequenceLength(std::string_view text, std::size_t start, std::size_t& invalidLength) {
  const auto byteAt = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
  const unsigned char lead = byteAt(start);
  if (lead < 0x80) return 1;

  // Bounds of the second byte exclude overlong forms, surrogates and code
  // points above U+10FFFF.
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    // Continuation bytes (0x80 to 0xBF), 0xC0, 0xC1 and 0xF5 and above never start a sequence, so
    // each one is an ill-formed part of a single byte.
    invalidLength = 1;
    return 0;
  }

  for (std::size_t offset = 1; offset < length; ++offset) {
    const unsigned char low = offset == 1 ? secondLow : 0x80;
    const unsigned char high = offset == 1 ? secondHigh : 0xBF;
    // The size test comes first, so a sequence cut off by the end of the text is never read past
    // its end.
    if (start + offset >= text.size() || byteAt(start + offset) < low ||
        byteAt(start + offset) > high) {
      // The ill-formed part is the lead plus the bytes that fit so far. For F0 90 41, the check
      // fails at offset 2, so two bytes become one replacement and 0x41 is then read as its own
      // character.
      invalidLength = offset;
      return 0;
    }
  }
  return length;
}

}  // namespace

bool isValidUTF8(std::string_view text) {
  std::size_t invalidLength = 0;
  // Only the success or failure matters here; invalidLength is filled but never read.
  for (std::size_t index = 0; index < text.size();) {
    const std::size_t length = sequenceLength(text, index, invalidLength);
    if (length == 0) return false;
    index += length;
  }
  return true;
}

std::string makeValidUTF8(std::string_view text) {
  std::string result;
  // This is only a lower bound: each replacement takes three bytes, so a single stray byte grows
  // the result by two.
  result.reserve(text.size());
  std::size_t invalidLength = 0;
  for (std::size_t index = 0; index < text.size();) {
    const std::size_t length = sequenceLength(text, index, invalidLength);
    if (length == 0) {
      result += kReplacementCharacter;
      // invalidLength is at least 1, so the loop always moves on. E0 80 gives two replacements:
      // 0x80 is outside E0's range of 0xA0 to 0xBF, and then 0x80 on its own is not a valid lead.
      index += invalidLength;
    } else {
      result.append(text.substr(index, length));
      index += length;
    }
  }
  return result;
}

}  // namespace glimra
