/*
 * Checks windowRecordFrom and windowRecordsFrom, which read the key-value dictionaries of a window
 * list into WindowRecord fields. Each field is optional: a missing key, or a value of the wrong
 * kind or out of range, leaves that field empty without failing the record. A list with any
 * element that is not a dictionary fails as a whole. The field cases each start from a complete
 * document window and replace one key, so each outcome belongs to that key alone.
 */
#include "macos/mappings/window_info_mapping.h"

#include <gtest/gtest.h>

#include <functional>

namespace glimra::macos {
namespace {

// A window as CGWindowListCopyWindowInfo describes a document window.
WindowInfo documentWindow() {
  // Values use the kinds WindowInfoValue allows: integers as std::int64_t, alpha as a double, and
  // bounds as a map of numbers.
  return {
      {"kCGWindowOwnerPID", std::int64_t{501}},
      {"kCGWindowLayer", std::int64_t{0}},
      {"kCGWindowAlpha", 1.0},
      {"kCGWindowIsOnscreen", true},
      {"kCGWindowSharingState", std::int64_t{1}},
      {"kCGWindowNumber", std::int64_t{4711}},
      {"kCGWindowBounds", WindowInfoNumbers{{"X", 10}, {"Y", 25}, {"Width", 800}, {"Height", 600}}},
      {"kCGWindowName", std::string("Report.txt")},
      {"kCGWindowOwnerName", std::string("TextEdit")},
      {"kCGWindowMemoryUsage", std::int64_t{2176}},
  };
}

TEST(WindowInfoMappingTest, ReadsEveryFieldOfAWindow) {
  const WindowRecord record = windowRecordFrom(documentWindow());
  EXPECT_EQ(record.ownerPID, 501);
  EXPECT_EQ(record.layer, 0);
  EXPECT_EQ(record.alpha, 1.0);
  EXPECT_EQ(record.isOnscreen, true);
  EXPECT_EQ(record.sharingState, 1u);
  EXPECT_EQ(record.number, 4711u);
  EXPECT_EQ(record.bounds, (Rect{10, 25, 800, 600}));
  EXPECT_EQ(record.name, "Report.txt");
}

// A window without the optional keys (no title without Screen Recording,
// no on-screen flag for a window that is off screen).
TEST(WindowInfoMappingTest, MissingKeysLeaveTheirFieldsEmpty) {
  // A dictionary holding only the window number fills that field and leaves every other field
  // empty.
  const WindowRecord record = windowRecordFrom({{"kCGWindowNumber", std::int64_t{7}}});
  EXPECT_EQ(record.number, 7u);
  EXPECT_FALSE(record.ownerPID || record.layer || record.alpha || record.isOnscreen ||
               record.sharingState || record.bounds || record.name);
}

struct FieldCase {
  const char* name;
  const char* key;
  WindowInfoValue value;
  // What the record then holds, read through one of its fields.
  std::function<bool(const WindowRecord&)> holds;
};

TEST(WindowInfoMappingTest, ReadsAFieldOnlyFromAValueOfItsKind) {
  // Integer fields accept a whole double such as 501.0, but not a fraction or a string. A PID of
  // 2^40 and a window number of 2^32 are dropped, and a sharing state of -1 is refused, yet a
  // layer of -2147483624 is kept.
  const FieldCase cases[] = {
      {"pid as a string", "kCGWindowOwnerPID", std::string("501"),
       [](const WindowRecord& r) { return !r.ownerPID; }},
      {"pid as a whole float", "kCGWindowOwnerPID", 501.0,
       [](const WindowRecord& r) { return r.ownerPID == 501; }},
      {"pid with a fraction", "kCGWindowOwnerPID", 501.5,
       [](const WindowRecord& r) { return !r.ownerPID; }},
      {"pid past 32 bits", "kCGWindowOwnerPID", std::int64_t{1} << 40,
       [](const WindowRecord& r) { return !r.ownerPID; }},
      {"negative layer", "kCGWindowLayer", std::int64_t{-2147483624},
       [](const WindowRecord& r) { return r.layer == -2147483624; }},
      {"negative sharing state", "kCGWindowSharingState", std::int64_t{-1},
       [](const WindowRecord& r) { return !r.sharingState; }},
      {"number past 32 bits", "kCGWindowNumber", std::int64_t{1} << 32,
       [](const WindowRecord& r) { return !r.number; }},
      {"integer alpha", "kCGWindowAlpha", std::int64_t{0},
       [](const WindowRecord& r) { return r.alpha == 0.0; }},
      {"on screen as a number", "kCGWindowIsOnscreen", std::int64_t{0},
       [](const WindowRecord& r) { return r.isOnscreen == false; }},
      {"on screen as a string", "kCGWindowIsOnscreen", std::string("yes"),
       [](const WindowRecord& r) { return !r.isOnscreen; }},
      {"title as a number", "kCGWindowName", std::int64_t{3},
       [](const WindowRecord& r) { return !r.name; }},
      {"empty title", "kCGWindowName", std::string(),
       [](const WindowRecord& r) { return r.name == ""; }},
      {"bounds without a height", "kCGWindowBounds",
       WindowInfoNumbers{{"X", 0}, {"Y", 0}, {"Width", 10}},
       [](const WindowRecord& r) { return !r.bounds; }},
      {"bounds as a string", "kCGWindowBounds", std::string("{0, 0, 10, 10}"),
       [](const WindowRecord& r) { return !r.bounds; }},
      {"bounds of another type", "kCGWindowBounds", std::monostate{},
       [](const WindowRecord& r) { return !r.bounds; }},
  };
  // The other kinds: alpha takes an integer as a double, and the on-screen flag takes 0 as false
  // but not the string "yes". The title must be a string, even an empty one, and bounds need a map
  // with all four of X, Y, Width and Height.
  for (const FieldCase& c : cases) {
    WindowInfo info = documentWindow();
    // Replacing a single key of a complete window leaves every other field as documentWindow gives
    // it.
    info[c.key] = c.value;
    EXPECT_TRUE(c.holds(windowRecordFrom(info))) << c.name;
  }
}

TEST(WindowInfoMappingTest, KeepsTheListsOrder) {
  WindowInfo behind = documentWindow();
  behind["kCGWindowNumber"] = std::int64_t{12};
  // Records come out in the same order as the input list.
  const auto records = windowRecordsFrom(std::vector<WindowListElement>{documentWindow(), behind});
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].number, 4711u);
  EXPECT_EQ((*records)[1].number, 12u);
}

TEST(WindowInfoMappingTest, ListWithAnElementThatIsNoDictionaryIsNoList) {
  // A missing list, or a list with a non-dictionary element, gives no result, while an empty list
  // is a valid, empty result.
  EXPECT_FALSE(windowRecordsFrom(std::nullopt));
  EXPECT_FALSE(windowRecordsFrom(std::vector<WindowListElement>{documentWindow(), std::nullopt}));
  const auto empty = windowRecordsFrom(std::vector<WindowListElement>{});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

}  // namespace
}  // namespace glimra::macos
