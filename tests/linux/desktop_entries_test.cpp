// DesktopEntries on private trees of data directories, which it is given
// directly: neither the environment nor GLib's own data directories matter.
#include "linux/desktop_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "linux/bounded_file.h"
#include "support/private_xdg_data.h"

namespace glimra {
namespace {

namespace fs = std::filesystem;
using testing::PrivateXdgData;
using DataDirectory = PrivateXdgData::DataDirectory;
using Entry = DesktopEntries::Entry;

// Writes the bytes exactly as given, after creating any missing parent directories, and replaces
// earlier contents. It serves files whose whole text matters, such as one that lacks the [Desktop
// Entry] group.
void writeRaw(const fs::path& path, const std::string& contents) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

// Sets LANGUAGE while it lives; GLib reads it again at each lookup.
class ScopedLanguage {
 public:
  explicit ScopedLanguage(const char* language) {
    // Saves the current value, if there is one, so the destructor can put it back. A variable that
    // was unset stays unset afterwards.
    if (const char* current = std::getenv("LANGUAGE")) previous_ = current;
    ::setenv("LANGUAGE", language, 1);
  }
  ~ScopedLanguage() {
    previous_ ? ::setenv("LANGUAGE", previous_->c_str(), 1) : ::unsetenv("LANGUAGE");
  }

 private:
  // Empty when LANGUAGE was unset at construction; the destructor then unsets it rather than
  // setting it to an empty string.
  std::optional<std::string> previous_;
};

// Each test gets a fresh private tree. It holds user and system entries for every lookup case
// below, plus files that must be refused: one without a group, one past the size cap, a FIFO and a
// directory.
class DesktopEntriesTest : public ::testing::Test {
 protected:
  // LANGUAGE is forced to C so that names come out untranslated unless a test sets a language.
  // language_ is declared first, so it is set before data_ and entries_ are built.
  DesktopEntriesTest() : language_("C") {
    data_.writeDesktopEntry("org.example.Gtk", "Name=Gtk App\n");
    data_.writeDesktopEntry("vendor/tool", "Name=Vendor Tool\n");
    data_.writeDesktopEntry("org.example.System", "Name=System App\n", DataDirectory::kSystem);
    // The same id is written to both directories; lookups are expected to return the user's copy.
    data_.writeDesktopEntry("org.example.Shadowed", "Name=System Copy\n", DataDirectory::kSystem);
    data_.writeDesktopEntry("org.example.Shadowed", "Name=User Copy\n");
    // The user's Hidden copy of this id is expected to delete the system's copy as well.
    data_.writeDesktopEntry("org.example.Removed", "Name=Removed\n", DataDirectory::kSystem);
    data_.writeDesktopEntry("org.example.Removed", "Name=Removed\nHidden=true\n");
    data_.writeDesktopEntry("org.example.Deleted", "Name=Deleted\nHidden=true\n");
    data_.writeDesktopEntry("org.example.Quiet", "Name=Quiet\nNoDisplay=true\n");
    data_.writeDesktopEntry("org.example.Nameless", "Comment=No name\n");
    data_.writeDesktopEntry("org.example.Localized",
                            "Name=Viewer\nName[fr]=Visionneuse\nX-GNOME-FullName=Image Viewer\n"
                            "X-GNOME-FullName[fr]=La Visionneuse\n");
    // StartupWMClass lets entryOfWindowClass find this entry by a class name that differs from its
    // id.
    data_.writeDesktopEntry("example-editor", "Name=Example Editor\nStartupWMClass=ExampleEditor\n");
    data_.writeDesktopEntry("viewer", "Name=Viewer\n");
    // Two entries both match the window class "photos", one by id and one by StartupWMClass, so
    // the window-class test can check which match wins.
    data_.writeDesktopEntry("photos", "Name=Photos by id\n");
    data_.writeDesktopEntry("org.example.PhotoApp", "Name=Photo App\nStartupWMClass=photos\n");
    // A hidden entry carries the StartupWMClass and a visible system entry has the matching id, so
    // the class "Ghost" must fall through to the id.
    data_.writeDesktopEntry("org.example.Ghost", "Name=Ghost\nStartupWMClass=Ghost\nHidden=true\n");
    data_.writeDesktopEntry("ghost", "Name=Ghost by id\n", DataDirectory::kSystem);
    writeRaw(entryPath("org.example.NoGroup"), "Name=No group\n");
    // The comment line alone holds kMaxDesktopFileBytes bytes, so with the header the whole file
    // exceeds the cap.
    writeRaw(entryPath("org.example.Huge"),
             "[Desktop Entry]\nType=Application\nName=Huge\n# " +
                 std::string(kMaxDesktopFileBytes, 'x') + "\n");
    // Never opened for reading: it would wait for a writer.
    makeFifo(entryPath("org.example.Fifo"));
    // A directory named like an entry; every lookup must treat it as no entry.
    fs::create_directories(entryPath("org.example.Directory"));
    // Written among the documents, outside every data directory, for the lookups that take a path.
    outside_ = data_.writeDocument("outside.desktop",
                                   "[Desktop Entry]\nType=Application\nName=Outside\n");
  }

  // The path where writeDesktopEntry puts the entry with this relative path, in the user directory
  // unless told otherwise.
  fs::path entryPath(const std::string& relativePath,
                     DataDirectory directory = DataDirectory::kUser) const {
    return data_.desktopEntryPath(relativePath, directory);
  }

  static void makeFifo(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // A failure throws, so the test errors out instead of running without its FIFO. The fixture is
    // rebuilt for each test, so the path does not exist yet.
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
  }

  // Turn a missing entry and a missing field into the same nullopt, so each case states one
  // expectation for both.
  static std::optional<std::string> nameOf(const std::optional<Entry>& entry) {
    return entry ? entry->name : std::nullopt;
  }
  static std::optional<std::string> idOf(const std::optional<Entry>& entry) {
    return entry ? entry->id : std::nullopt;
  }

  ScopedLanguage language_;
  PrivateXdgData data_;
  fs::path outside_;
  // Declared after data_, so it is built from the private tree's directories. It is constructed
  // before the constructor body writes any entry, so every lookup must see files written after
  // construction.
  DesktopEntries entries_{data_.dataDirectories()};
};

// A nullopt id together with a nullopt name means the lookup is expected to find no entry.
struct LookupCase {
  const char* label;
  std::string query;
  std::optional<std::string> id;
  std::optional<std::string> name;
};

TEST_F(DesktopEntriesTest, FindsTheEntryOfADesktopId) {
  const LookupCase cases[] = {
      {"user entry", "org.example.Gtk", "org.example.Gtk", "Gtk App"},
      {"with its suffix", "org.example.Gtk.desktop", "org.example.Gtk", "Gtk App"},
      {"system entry", "org.example.System", "org.example.System", "System App"},
      {"the user's copy hides the system's", "org.example.Shadowed", "org.example.Shadowed",
       "User Copy"},
      {"in a subdirectory, '/' written as '-'", "vendor-tool", "vendor-tool", "Vendor Tool"},
      {"the path is not the id", "vendor/tool", std::nullopt, std::nullopt},
      {"NoDisplay does not hide", "org.example.Quiet", "org.example.Quiet", "Quiet"},
      {"hidden: deleted", "org.example.Deleted", std::nullopt, std::nullopt},
      {"hidden by the user: the system's copy is deleted too", "org.example.Removed",
       std::nullopt, std::nullopt},
      {"without a Name", "org.example.Nameless", std::nullopt, std::nullopt},
      {"without a [Desktop Entry] group", "org.example.NoGroup", std::nullopt, std::nullopt},
      {"larger than the cap", "org.example.Huge", std::nullopt, std::nullopt},
      {"a FIFO", "org.example.Fifo", std::nullopt, std::nullopt},
      {"a directory", "org.example.Directory", std::nullopt, std::nullopt},
      {"unknown", "org.example.Missing", std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<Entry> entry = entries_.entryWithId(c.query);
    EXPECT_EQ(idOf(entry), c.id);
    EXPECT_EQ(nameOf(entry), c.name);
  }
  // The shadowed id must resolve to the user directory's file itself, not only to the user's name.
  EXPECT_EQ(entries_.entryWithId("org.example.Shadowed")->path, entryPath("org.example.Shadowed"));
}

// The same DesktopEntries answers in French inside the scope. After ScopedLanguage restores the
// fixture's C, it answers in C, so the language is read at each lookup rather than once.
TEST_F(DesktopEntriesTest, NamesAreInTheLanguageOfEachLookup) {
  {
    const ScopedLanguage french("fr");
    const std::optional<Entry> entry = entries_.entryWithId("org.example.Localized");
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->name, "Visionneuse");
    EXPECT_EQ(entry->fullName, "La Visionneuse");
  }
  const std::optional<Entry> entry = entries_.entryWithId("org.example.Localized");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->name, "Viewer");
  EXPECT_EQ(entry->fullName, "Image Viewer");
}

// Takes either a desktop id or a file path. Per the cases, a path inside the data directories is
// turned into its id and that id is looked up. So a shadowed system path yields the user's entry,
// and a path whose id is deleted yields nothing.
TEST_F(DesktopEntriesTest, AKdeDesktopFileIsAnIdOrAnEntryFileOfTheDataDirectories) {
  // A FIFO outside the data directories, made for this test only; it must be refused without being
  // opened.
  makeFifo(data_.root() / "documents" / "fifo.desktop");
  // The user's applications folder, used to build paths that are not standardized or that are not
  // .desktop files.
  const std::string user = (data_.root() / "data" / "applications").string();
  const LookupCase cases[] = {
      {"desktop id", "org.example.Gtk", "org.example.Gtk", "Gtk App"},
      {"desktop id with its suffix", "org.example.Gtk.desktop", "org.example.Gtk", "Gtk App"},
      {"path of a user entry", entryPath("org.example.Gtk").string(), "org.example.Gtk",
       "Gtk App"},
      {"path not standardized", user + "/./vendor/../org.example.Gtk.desktop", "org.example.Gtk",
       "Gtk App"},
      {"path in a subdirectory", entryPath("vendor/tool").string(), "vendor-tool", "Vendor Tool"},
      {"path of a system entry", entryPath("org.example.System", DataDirectory::kSystem).string(),
       "org.example.System", "System App"},
      {"path of a system entry the user's copy hides: the id's entry",
       entryPath("org.example.Shadowed", DataDirectory::kSystem).string(), "org.example.Shadowed",
       "User Copy"},
      {"path of a system entry the user deleted",
       entryPath("org.example.Removed", DataDirectory::kSystem).string(), std::nullopt,
       std::nullopt},
      {"path outside the data directories", outside_.string(), std::nullopt, std::nullopt},
      {"FIFO outside the data directories", (data_.root() / "documents" / "fifo.desktop").string(),
       std::nullopt, std::nullopt},
      {"FIFO inside", entryPath("org.example.Fifo").string(), std::nullopt, std::nullopt},
      {"directory inside", entryPath("org.example.Directory").string(), std::nullopt,
       std::nullopt},
      {"larger than the cap", entryPath("org.example.Huge").string(), std::nullopt, std::nullopt},
      {"no such file inside", entryPath("org.example.Missing").string(), std::nullopt,
       std::nullopt},
      {"not a .desktop file", user + "/mimeinfo.cache", std::nullopt, std::nullopt},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.label);
    const std::optional<Entry> entry = entries_.entryOfKdeDesktopFile(c.query);
    EXPECT_EQ(idOf(entry), c.id);
    EXPECT_EQ(nameOf(entry), c.name);
  }
}

// Per the cases, StartupWMClass must match the class name exactly, while a desktop id matches the
// class or the instance ignoring case. A StartupWMClass match wins even when an id also matches,
// as "photos" shows.
TEST_F(DesktopEntriesTest, AWindowClassFindsItsStartupClassFirstThenADesktopId) {
  struct Case {
    const char* label;
    std::string instance;
    std::string className;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"StartupWMClass", "editor", "ExampleEditor", "example-editor"},
      {"StartupWMClass is matched exactly", "editor", "exampleeditor", std::nullopt},
      {"StartupWMClass before a desktop id", "photos", "photos", "org.example.PhotoApp"},
      {"desktop id as the class, ignoring case", "x", "Viewer", "viewer"},
      {"desktop id as the instance, ignoring case", "VIEWER", "Pictures", "viewer"},
      {"a hidden entry's StartupWMClass does not count", "x", "Ghost", "ghost"},
      {"a hidden entry's id does not count", "org.example.deleted", "Deleted", std::nullopt},
      {"no entry", "tool", "Tool", std::nullopt},
      {"no class", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(idOf(entries_.entryOfWindowClass(c.instance, c.className)), c.id);
  }
}

TEST_F(DesktopEntriesTest, TheDesktopIdOfAFileIsItsPathBelowTheFirstDataDirectoryHoldingIt) {
  const std::string user = (data_.root() / "data" / "applications").string();
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {entryPath("org.example.Gtk").string(), "org.example.Gtk"},
      {entryPath("vendor/tool").string(), "vendor-tool"},
      {entryPath("org.example.System", DataDirectory::kSystem).string(), "org.example.System"},
      {user + "/./kde/../org.example.Gtk.desktop", "org.example.Gtk"},
      {user + "/not-there.desktop", "not-there"},
      {user + "/bad\xFF.desktop", "bad\xEF\xBF\xBD"},
      {user + "/mimeinfo.cache", std::nullopt},
      {user + "/.desktop", std::nullopt},
      {outside_.string(), std::nullopt},
  };
  for (const auto& [path, id] : cases) {
    EXPECT_EQ(entries_.desktopIdOf(path), id) << path;
  }
}

// entryAt reads a file at any path. Outside the data directories the entry has no id, and a file
// without Name still counts as an entry. Hidden, groupless, FIFO and oversized files give none.
TEST_F(DesktopEntriesTest, AnEntryFileIsReadWhereverItIsUnlessDeleted) {
  const std::optional<Entry> outside = entries_.entryAt(outside_);
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(outside->id, std::nullopt);
  EXPECT_EQ(outside->name, "Outside");

  const std::optional<Entry> nameless = entries_.entryAt(entryPath("org.example.Nameless"));
  ASSERT_TRUE(nameless.has_value());
  EXPECT_EQ(nameless->id, "org.example.Nameless");
  EXPECT_EQ(nameless->name, std::nullopt);

  EXPECT_FALSE(entries_.entryAt(entryPath("org.example.Deleted")).has_value());
  EXPECT_FALSE(entries_.entryAt(entryPath("org.example.NoGroup")).has_value());
  EXPECT_FALSE(entries_.entryAt(entryPath("org.example.Fifo")).has_value());
  EXPECT_FALSE(entries_.entryAt(entryPath("org.example.Huge")).has_value());
}

// Changes made after a first lookup, each seen by the next one: with the
// stamps as fresh as the changes (never trusted), and with every stamp
// trusted at once and each change given a modification time of its own, as
// it has when made some time after the lookup.
class DesktopEntriesChangeTest : public ::testing::TestWithParam<bool> {
 protected:
  // false builds the entries with DesktopEntries::kSettleTime; true builds them with zero, which
  // trusts every stamp at once.
  bool trustEveryStamp() const { return GetParam(); }

  // Gives `path` and its directory modification times no lookup has seen.
  void markChanged(const fs::path& path) {
    // With the settle time in force no stamp is trusted, so no time change is needed. Only the
    // zero-settle run must make each change visible through its modification times.
    if (!trustEveryStamp()) return;
    for (const fs::path& changed : {path, path.parent_path()}) {
      std::error_code absent;
      // Times start an hour back and grow one second per change: the first is now minus 3599 s,
      // the second now minus 3598 s. Each change thus gets its own time and none lies in the
      // future. Errors are dropped because a removed file has no time to set.
      fs::last_write_time(changed, fs::file_time_type::clock::now() - std::chrono::hours(1) +
                                       std::chrono::seconds(++changes_),
                          absent);
    }
  }

  void write(const std::string& relativePath, const std::string& keys) {
    // writeDesktopEntry returns the path it wrote, and that path is marked as changed.
    markChanged(data_.writeDesktopEntry(relativePath, keys));
  }

  std::optional<std::string> nameWithId(const std::string& id) {
    const std::optional<Entry> entry = entries_.entryWithId(id);
    return entry ? entry->name : std::nullopt;
  }

  PrivateXdgData data_;
  // Zero when every stamp is trusted, the settle time otherwise. The entries are built before any
  // test writes one, so later lookups must notice a tree that changed after the first scan.
  DesktopEntries entries_{data_.dataDirectories(), trustEveryStamp()
                                                       ? std::chrono::nanoseconds::zero()
                                                       : DesktopEntries::kSettleTime};
  // Counts the changes so that markChanged gives each a later time than the one before.
  int changes_ = 0;
};

TEST_P(DesktopEntriesChangeTest, SeesAddedEditedHiddenAndRemovedEntries) {
  write("org.example.Editor", "Name=Editor\n");
  EXPECT_EQ(nameWithId("org.example.Editor"), "Editor");
  // A miss recorded here must not stick: the next lookup, made after the entry is written, has to
  // find it.
  EXPECT_EQ(nameWithId("org.example.New"), std::nullopt);

  write("org.example.New", "Name=New\n");
  EXPECT_EQ(nameWithId("org.example.New"), "New");

  write("vendor/nested", "Name=Nested\n");  // a new subdirectory
  EXPECT_EQ(nameWithId("vendor-nested"), "Nested");
  write("vendor/second", "Name=Second\n");  // in a subdirectory walked before
  EXPECT_EQ(nameWithId("vendor-second"), "Second");

  // "Name=Rename\n" has the same 12 bytes as "Name=Editor\n", so only the modification time can
  // reveal this edit, not the size.
  write("org.example.Editor", "Name=Rename\n");  // same size, new contents
  EXPECT_EQ(nameWithId("org.example.Editor"), "Rename");

  write("org.example.Editor", "Name=Rename\nHidden=true\n");
  EXPECT_EQ(nameWithId("org.example.Editor"), std::nullopt);
  // The hidden entry is gone from window-class lookups too, even though its id matches the
  // instance ignoring case.
  EXPECT_FALSE(entries_.entryOfWindowClass("org.example.editor", "Editor").has_value());

  const fs::path removed = data_.desktopEntryPath("org.example.New");
  fs::remove(removed);
  // The file is gone, so only the time of its directory can be set; that is enough to reveal the
  // removal.
  markChanged(removed);
  EXPECT_EQ(nameWithId("org.example.New"), std::nullopt);

  // A system entry appears once the user's copy that hid it is gone.
  markChanged(data_.writeDesktopEntry("org.example.Editor", "Name=System Editor\n",
                                      DataDirectory::kSystem));
  const fs::path hiding = data_.desktopEntryPath("org.example.Editor");
  fs::remove(hiding);
  // Both the system write and the user's removal are marked, so the lookup rescans and finds the
  // system copy that is no longer shadowed.
  markChanged(hiding);
  EXPECT_EQ(nameWithId("org.example.Editor"), "System Editor");
}

TEST_P(DesktopEntriesChangeTest, SeesADataDirectoryThatAppearsLater) {
  const fs::path applications = data_.root() / "system" / "applications";
  // Removes the system applications directory entirely, so the first lookup sees it missing; the
  // write below puts it back.
  fs::remove_all(applications);
  EXPECT_EQ(nameWithId("org.example.Late"), std::nullopt);
  markChanged(data_.writeDesktopEntry("org.example.Late", "Name=Late\n", DataDirectory::kSystem));
  EXPECT_EQ(nameWithId("org.example.Late"), "Late");
}

// Runs every change test in both modes; the name generator gives readable suffixes in the test
// names instead of the parameter index.
INSTANTIATE_TEST_SUITE_P(Stamps, DesktopEntriesChangeTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "TrustedAtOnce" : "AsFreshAsTheChanges";
                         });

}  // namespace
}  // namespace glimra
