#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/sequence_checker.h"

namespace glimra {

// The desktop entries (freedesktop.org Desktop Entry Specification) of a
// list of data directories, each holding them below "applications": the
// one lookup of applications that the window service and the application
// registry share. Owned by its user and called on one sequence; it starts
// no thread.
//
// - A desktop id is an entry's path below an "applications" directory,
//   '/' written as '-' (without ".desktop" here). An id found in an earlier
//   data directory hides the same id in later ones.
// - An entry with Hidden=true is deleted: it answers no lookup and is never
//   an application. NoDisplay does not hide.
// - Only regular files of at most kMaxDesktopFileBytes are read, opened
//   without waiting (readSmallRegularFile), so a FIFO or a huge file is
//   skipped and no call blocks on one.
//
// What it read stays cached: the files of each data directory and what
// each entry says. Before each answer it compares the modification stamps
// of the directories it walked (and of each entry it answers from) with
// those it saw, a few stat calls, and reads again only what changed; so an
// entry that is added, edited or removed counts at the next call. Names are
// read in the language of the process (LANGUAGE, LC_ALL, ... as GLib reads
// them); a change of language reads the entries again. Strings are valid
// UTF-8.
class DesktopEntries {
 public:
  // What the name of every entry file ends with.
  static constexpr std::string_view kSuffix = ".desktop";

  struct Entry {
    // The desktop id without ".desktop"; none only for a file of entryAt
    // outside the data directories.
    std::optional<std::string> id;
    std::filesystem::path path;
    std::optional<std::string> name;      // the localized Name
    std::optional<std::string> fullName;  // the localized X-GNOME-FullName
  };

  // Longer than the step of file times of any file system (FAT's is 2 s).
  static constexpr std::chrono::seconds kSettleTime{3};

  // `dataDirectories`: the user's data directory first, then the system's,
  // in order of precedence. `settleTime`: how old a stamp must be to be
  // trusted (tests pass zero to check the comparison of stamps itself).
  explicit DesktopEntries(std::vector<std::filesystem::path> dataDirectories,
                          std::chrono::nanoseconds settleTime = kSettleTime);

  // The entry of a desktop id, with or without ".desktop".
  std::optional<Entry> entryWithId(std::string_view id);

  // The entry that _KDE_NET_WM_DESKTOP_FILE names: a desktop id, or the
  // absolute path of an entry file of the data directories (then the entry
  // of its desktop id); a path anywhere else is never read.
  std::optional<Entry> entryOfKdeDesktopFile(std::string_view value);

  // The entry of a window's WM_CLASS: the first whose StartupWMClass is the
  // class; failing that, the first whose desktop id is the class or the
  // instance, ignoring ASCII case. "First" is in the order of the data
  // directories, then of the desktop ids.
  std::optional<Entry> entryOfWindowClass(std::string_view instance, std::string_view className);

  // The entry in the file at `path`, wherever it lies, its id
  // desktopIdOf(path): none when the file is no readable entry with a
  // [Desktop Entry] group, or is hidden. A Name is not required here.
  std::optional<Entry> entryAt(const std::filesystem::path& path);

  // The desktop id of the file at `path`, without ".desktop": its path,
  // made absolute textually (no symbolic link resolved), below the
  // "applications" directory of the first data directory holding it. None
  // for a path that does not end in ".desktop" or lies elsewhere.
  std::optional<std::string> desktopIdOf(std::string_view path) const;

 private:
  // What stat says of a file or directory, to notice a change. File times
  // may advance in coarse steps (a clock tick, or more on some file
  // systems), so a change made in the step of a stamp may leave it as it
  // was: a stamp younger than the settle time is never trusted.
  struct Stamp {
    bool exists = false;
    bool settled = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
  };
  Stamp stampOf(const std::filesystem::path& path) const;
  // Whether nothing changed from `recorded` to `current`.
  static bool stillHolds(const Stamp& recorded, const Stamp& current);

  // The entry files of one data directory, by desktop id, as last walked.
  struct Listing {
    std::filesystem::path applications;
    std::string canonicalApplications;  // as canonicalFilename writes it
    std::vector<std::pair<std::filesystem::path, Stamp>> directories{};  // walked, with stamps
    std::map<std::string, std::filesystem::path> files{};
    bool walked = false;
  };
  // What one entry file says, as last read. Looking for a window class
  // reads every entry, and most never mention StartupWMClass: those are
  // not parsed until an answer needs them (`parsed` false; then only
  // startupWMClass, none, is known).
  struct Reading {
    Stamp stamp;
    bool parsed = false;
    bool isEntry = false;  // read, and has a [Desktop Entry] group
    bool hidden = false;
    std::optional<std::string> name{}, fullName{}, startupWMClass{};
  };
  enum class Need { kStartupWMClass, kEverything };
  struct VisibleFile {
    std::string id;
    std::filesystem::path path;
  };

  bool changed(const Listing& listing) const;
  void walk(Listing& listing) const;
  static Reading read(const std::filesystem::path& path, Stamp stamp, Need need);

  // Walks again the data directories that changed.
  void refreshListings();
  // Forgets the readings made in another language.
  void refreshLanguage();
  std::optional<Entry> visibleApplication(std::string_view id);
  const Reading& readingOf(const std::filesystem::path& path, Need need = Need::kEverything);
  // The entry of a visible file, unless it is deleted or has no Name.
  std::optional<Entry> applicationOf(const VisibleFile& file);

  std::chrono::nanoseconds settleTime_;
  std::vector<Listing> listings_;
  std::vector<VisibleFile> visible_;  // every id once, in the order of precedence
  std::unordered_map<std::string, Reading> readings_;  // by path
  std::string language_;  // of the readings
  SequenceChecker sequence_;
};

// `path` made absolute and standardized textually, as GIO names files: no
// "." or empty components, ".." resolved without looking at the disk, so no
// symbolic link is followed.
std::string canonicalFilename(std::string_view path);

// The data directories as GLib names them (XDG_DATA_HOME, then
// XDG_DATA_DIRS), for the users of DesktopEntries; the class itself never
// asks GLib, so tests can give it trees of their own.
std::vector<std::filesystem::path> glibDataDirectories();

}  // namespace glimra
