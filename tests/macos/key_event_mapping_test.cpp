/*
 * Checks keyEventFromTap, which builds a KeyEvent from an event tap's raw type, key-code field and
 * flag word. Its results are then fed into OptionChordMonitor to show that the flag words a Mac
 * actually sends form an Option chord.
 */
#include "macos/mappings/key_event_mapping.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "listeners/option_chord_monitor.h"

namespace glimra::macos {
namespace {

// Flag words as macOS writes them: every event also carries
// NX_NONCOALESCEDMASK (0x100).
constexpr std::uint64_t kNonCoalesced = 0x100;
// Left Option held: the generic Option flag, the left-side flag and the non-coalesced bit every
// event carries.
constexpr std::uint64_t kLeftOptionDown = kNonCoalesced | key_flags::kOption | key_flags::kLeftOption;
constexpr std::uint64_t kBothOptionsDown = kLeftOptionDown | key_flags::kRightOption;

struct TapCase {
  const char* name;
  std::uint32_t type;
  std::int64_t keyCodeField;
  std::uint64_t flags;
  KeyEvent expected;
};

TEST(KeyEventMappingTest, KeepsTheKeyCodeOfKeyboardEventsOnly) {
  // Only keyboard types keep the key code, and only when it lies in 0 to 0xFFFF. Any other type, a
  // negative field or 0x10000 gives 0, while the flags pass through unchanged in every case.
  const TapCase cases[] = {
      {"left option down", key_event_types::kFlagsChanged, key_codes::kLeftOption, kLeftOptionDown,
       {key_event_types::kFlagsChanged, key_codes::kLeftOption, kLeftOptionDown}},
      {"a key", key_event_types::kKeyDown, 0, kNonCoalesced,
       {key_event_types::kKeyDown, 0, kNonCoalesced}},
      {"key up", 11, 12, 0, {11, 12, 0}},
      {"mouse button with a stale field", key_event_types::kLeftMouseDown, 58, kNonCoalesced,
       {key_event_types::kLeftMouseDown, 0, kNonCoalesced}},
      {"scroll wheel", key_event_types::kScrollWheel, 3, 0, {key_event_types::kScrollWheel, 0, 0}},
      {"disabled by timeout", key_event_types::kTapDisabledByTimeout, 1234, 0,
       {key_event_types::kTapDisabledByTimeout, 0, 0}},
      {"disabled by user input", key_event_types::kTapDisabledByUserInput, 0, 0,
       {key_event_types::kTapDisabledByUserInput, 0, 0}},
      {"negative field", key_event_types::kFlagsChanged, -1, kNonCoalesced,
       {key_event_types::kFlagsChanged, 0, kNonCoalesced}},
      {"field past 16 bits", key_event_types::kKeyDown, 0x10000, 0, {key_event_types::kKeyDown, 0, 0}},
      {"largest key code", key_event_types::kKeyDown, 0xFFFF, 0,
       {key_event_types::kKeyDown, 0xFFFF, 0}},
  };
  for (const TapCase& c : cases) {
    EXPECT_EQ(keyEventFromTap(c.type, c.keyCodeField, c.flags), c.expected) << c.name;
  }
}

// The flag words a Mac sends when both Option keys go down one after the
// other reach the chord monitor as a chord.
TEST(KeyEventMappingTest, MacFlagWordsMakeAnOptionChord) {
  int chords = 0;
  OptionChordMonitor monitor([&chords] { ++chords; });
  monitor.handleEvent(
      keyEventFromTap(key_event_types::kFlagsChanged, key_codes::kLeftOption, kLeftOptionDown));
  EXPECT_EQ(chords, 0);
  // The second flag word adds the right-side bit to the left one, and that addition is what
  // completes the chord.
  monitor.handleEvent(
      keyEventFromTap(key_event_types::kFlagsChanged, key_codes::kRightOption, kBothOptionsDown));
  EXPECT_EQ(chords, 1);
}

}  // namespace
}  // namespace glimra::macos
