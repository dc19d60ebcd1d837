/*
 * Converts window dictionaries, already read into plain variants, into the core's WindowRecords.
 * Each field is looked up by its CGWindow key and passed through one small reader: number,
 * integer, boolean, rect or text. Each reader returns none for a missing key, a wrong type or an
 * out-of-range value, so a bad field leaves only that field empty. windowRecordsFrom applies this
 * to every element.
 */
#include "macos/mappings/window_info_mapping.h"

#include <cmath>
#include <limits>

namespace glimra::macos {
namespace {

// The keys' strings, as CGWindow.h defines the kCGWindow* constants.
constexpr const char* kOwnerPID = "kCGWindowOwnerPID";
constexpr const char* kLayer = "kCGWindowLayer";
constexpr const char* kAlpha = "kCGWindowAlpha";
constexpr const char* kIsOnscreen = "kCGWindowIsOnscreen";
constexpr const char* kSharingState = "kCGWindowSharingState";
constexpr const char* kNumber = "kCGWindowNumber";
constexpr const char* kBounds = "kCGWindowBounds";
constexpr const char* kName = "kCGWindowName";

// Returns null when the key is absent; every reader below treats null as no value.
const WindowInfoValue* find(const WindowInfo& info, const char* key) {
  const auto entry = info.find(key);
  return entry == info.end() ? nullptr : &entry->second;
}

// Accepts either numeric alternative; a bool, string or dictionary is not a number here.
std::optional<double> number(const WindowInfoValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* integer = std::get_if<std::int64_t>(value)) return static_cast<double>(*integer);
  if (const auto* real = std::get_if<double>(value)) return *real;
  return std::nullopt;
}

// An integral number within T's range; CoreGraphics writes these fields as
// integers, but a CFNumber of a float type holding a whole number is the
// same number to NSNumber.
template <typename T>
std::optional<T> integer(const WindowInfoValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* whole = std::get_if<std::int64_t>(value)) {
    // Whole numbers are range-checked as integers, so large values are compared exactly, without
    // rounding through double.
    if (*whole < std::numeric_limits<T>::min() || *whole > std::numeric_limits<T>::max()) {
      return std::nullopt;
    }
    return static_cast<T>(*whole);
  }
  const std::optional<double> real = number(value);
  // Comparing with >= against max + 1.0 keeps the check exact. For int32_t, 2147483647.0 passes
  // and 2147483648.0 fails. For int64_t the bound rounds to 2^63, so no accepted double overflows
  // the cast. A fraction such as 2.5 fails the trunc test.
  if (!real || std::trunc(*real) != *real ||
      *real < static_cast<double>(std::numeric_limits<T>::min()) ||
      *real >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0) {
    return std::nullopt;
  }
  return static_cast<T>(*real);
}

// A CFBoolean, or a number as NSNumber's boolValue reads it.
std::optional<bool> boolean(const WindowInfoValue* value) {
  if (value == nullptr) return std::nullopt;
  if (const auto* flag = std::get_if<bool>(value)) return *flag;
  // Any nonzero number is true, including 0.5.
  if (const std::optional<double> real = number(value)) return *real != 0;
  return std::nullopt;
}

// As CGRectMakeWithDictionaryRepresentation: all four numbers, or no rectangle.
std::optional<Rect> rect(const WindowInfoValue* value) {
  const auto* numbers = value == nullptr ? nullptr : std::get_if<WindowInfoNumbers>(value);
  if (numbers == nullptr) return std::nullopt;
  const auto part = [numbers](const char* key) -> std::optional<double> {
    const auto entry = numbers->find(key);
    if (entry == numbers->end()) return std::nullopt;
    return entry->second;
  };
  const auto x = part("X"), y = part("Y"), width = part("Width"), height = part("Height");
  // If any of X, Y, Width or Height is missing, there are no bounds at all rather than zeros.
  if (!x || !y || !width || !height) return std::nullopt;
  return Rect{*x, *y, *width, *height};
}

std::optional<std::string> text(const WindowInfoValue* value) {
  const auto* string = value == nullptr ? nullptr : std::get_if<std::string>(value);
  if (string == nullptr) return std::nullopt;
  return *string;
}

}  // namespace

WindowRecord windowRecordFrom(const WindowInfo& info) {
  return {
      .ownerPID = integer<std::int32_t>(find(info, kOwnerPID)),
      .layer = integer<std::int64_t>(find(info, kLayer)),
      .alpha = number(find(info, kAlpha)),
      .isOnscreen = boolean(find(info, kIsOnscreen)),
      .sharingState = integer<std::uint32_t>(find(info, kSharingState)),
      .number = integer<std::uint32_t>(find(info, kNumber)),
      .bounds = rect(find(info, kBounds)),
      .name = text(find(info, kName)),
  };
}

std::optional<std::vector<WindowRecord>> windowRecordsFrom(
    const std::optional<std::vector<WindowListElement>>& list) {
  if (!list) return std::nullopt;
  std::vector<WindowRecord> records;
  records.reserve(list->size());
  for (const WindowListElement& element : *list) {
    // A single non-dictionary element discards the whole list, including the records already
    // built.
    if (!element) return std::nullopt;
    records.push_back(windowRecordFrom(*element));
  }
  return records;
}

}  // namespace glimra::macos
