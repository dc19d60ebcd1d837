#pragma once

#include <cstdint>

#include "platform/key_event.h"

namespace glimra::macos {

// One event as a CGEventTap callback delivers it, in the core's terms: its
// type, the value of its kCGKeyboardEventKeycode field and its flag word.
// The core already uses the event system's numbers for types, key codes and
// flags, so what is decided here is which events carry a key code: only
// keyboard events do; any other (a mouse button, a tap-disabled
// notification, whose event may be null) has 0, as has a field outside the
// range of virtual key codes.
KeyEvent keyEventFromTap(std::uint32_t type, std::int64_t keyCodeField, std::uint64_t flags);

}  // namespace glimra::macos
