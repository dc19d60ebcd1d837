#pragma once

#import <Foundation/Foundation.h>

#include <optional>
#include <string>

#include "base/utf8.h"

namespace glimra::macos {

// A string from the system as valid UTF-8: an NSString may hold lone
// surrogates, for which UTF8String gives nothing, so those become U+FFFD.
inline std::optional<std::string> utf8String(NSString* string) {
  if (string == nil) return std::nullopt;
  if (const char* text = string.UTF8String) return std::string(text);
  NSData* lossy = [string dataUsingEncoding:NSUTF8StringEncoding allowLossyConversion:YES];
  return makeValidUTF8(
      std::string(static_cast<const char*>(lossy.bytes), static_cast<std::size_t>(lossy.length)));
}

// The text of a CFString (borrowed), as above.
inline std::optional<std::string> utf8String(CFStringRef string) {
  return utf8String((__bridge NSString*)string);
}

// A path or name for a framework call; invalid bytes become U+FFFD.
inline NSString* nsString(std::string_view text) {
  const std::string valid = makeValidUTF8(text);
  return [[NSString alloc] initWithBytes:valid.data()
                                  length:valid.size()
                                encoding:NSUTF8StringEncoding];
}

// The description of an error for a failure's message.
inline std::string describe(NSError* error) {
  return utf8String(error.localizedDescription).value_or("Unknown error.");
}

}  // namespace glimra::macos
