/*
 * Builds the core's KeyEvent from the raw type, key-code field and flags of an event-tap callback.
 * The type and flags are kept as given, and only the key code is filtered.
 */
#include "macos/mappings/key_event_mapping.h"

#include <limits>

namespace glimra::macos {
namespace {

constexpr std::uint32_t kKeyUp = 11;  // kCGEventKeyUp; the core asks for none

bool carriesKeyCode(std::uint32_t type) {
  return type == key_event_types::kKeyDown || type == kKeyUp ||
         type == key_event_types::kFlagsChanged;
}

}  // namespace

KeyEvent keyEventFromTap(std::uint32_t type, std::int64_t keyCodeField, std::uint64_t flags) {
  KeyEvent event{.type = type, .keyCode = 0, .flags = flags};
  // The key code is kept only for key down, key up and flags changed, and only within 0..65535, so
  // a field of 70000 or -1 gives 0.
  if (carriesKeyCode(type) && keyCodeField >= 0 &&
      keyCodeField <= std::numeric_limits<std::uint16_t>::max()) {
    event.keyCode = static_cast<std::uint16_t>(keyCodeField);
  }
  return event;
}

}  // namespace glimra::macos
