#include "macos/cf_values.h"

#include <vector>

#include "macos/ns_string.h"

namespace glimra::macos {
namespace {

WindowInfoValue numberFrom(CFNumberRef number) {
  if (CFNumberIsFloatType(number)) {
    double real = 0;
    CFNumberGetValue(number, kCFNumberDoubleType, &real);
    return real;
  }
  std::int64_t whole = 0;
  CFNumberGetValue(number, kCFNumberSInt64Type, &whole);
  return whole;
}

WindowInfoNumbers numbersFrom(CFDictionaryRef dictionary) {
  WindowInfoNumbers numbers;
  for (NSString* key in (__bridge NSDictionary*)dictionary) {
    if (![key isKindOfClass:[NSString class]]) continue;
    CFTypeRef value = CFDictionaryGetValue(dictionary, (__bridge CFStringRef)key);
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) continue;
    double real = 0;
    CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberDoubleType, &real);
    numbers[*utf8String(key)] = real;
  }
  return numbers;
}

WindowInfoValue valueFrom(CFTypeRef value) {
  const CFTypeID type = CFGetTypeID(value);
  if (type == CFBooleanGetTypeID()) return CFBooleanGetValue(static_cast<CFBooleanRef>(value)) != 0;
  if (type == CFNumberGetTypeID()) return numberFrom(static_cast<CFNumberRef>(value));
  if (type == CFStringGetTypeID()) return *utf8String(static_cast<CFStringRef>(value));
  if (type == CFDictionaryGetTypeID()) return numbersFrom(static_cast<CFDictionaryRef>(value));
  return std::monostate{};
}

}  // namespace

WindowListElement windowInfoFrom(CFTypeRef value) {
  if (value == nullptr || CFGetTypeID(value) != CFDictionaryGetTypeID()) return std::nullopt;
  const auto dictionary = static_cast<CFDictionaryRef>(value);
  const CFIndex count = CFDictionaryGetCount(dictionary);
  std::vector<const void*> keys(static_cast<std::size_t>(count));
  std::vector<const void*> values(static_cast<std::size_t>(count));
  CFDictionaryGetKeysAndValues(dictionary, keys.data(), values.data());
  WindowInfo info;
  for (CFIndex i = 0; i < count; ++i) {
    const auto key = static_cast<CFTypeRef>(keys[static_cast<std::size_t>(i)]);
    if (key == nullptr || CFGetTypeID(key) != CFStringGetTypeID()) return std::nullopt;
    info[*utf8String(static_cast<CFStringRef>(key))] =
        valueFrom(static_cast<CFTypeRef>(values[static_cast<std::size_t>(i)]));
  }
  return info;
}

}  // namespace glimra::macos
