/*
 * Resolves desktop entry files below each data directory's "applications" directory, by id, by a
 * path or window class a window gives, or by any path, into an id, path, localized name and full
 * name. Every query refreshes first: a change of languages drops all readings, and a listing whose
 * recorded directory stamps no longer hold is walked again, after which the visible files are
 * rebuilt with the earlier directory winning each id. Files are read lazily through readingOf,
 * whose cached Reading is reused only while the file's stamp (device, inode, size, times) matches
 * one taken after the file had settled.
 */
#include "linux/desktop_entries.h"

#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <tuple>
#include <unordered_set>
#include <utility>

#include "base/utf8.h"
#include "linux/bounded_file.h"
#include "linux/glib_handles.h"

namespace glimra {
namespace {

namespace fs = std::filesystem;

constexpr char kEntryGroup[] = "Desktop Entry";
constexpr std::string_view kSuffix = DesktopEntries::kSuffix;

// Strips ".desktop" only when something precedes it: "editor.desktop" gives "editor", while
// ".desktop" stays as it is.
std::string withoutDesktopSuffix(std::string_view id) {
  if (id.size() > kSuffix.size() && id.ends_with(kSuffix)) id.remove_suffix(kSuffix.size());
  return std::string(id);
}

// The desktop id of the file at `relative` below an "applications"
// directory: without ".desktop", '/' written as '-'; none for a file that
// is no entry.
std::optional<std::string> idOfRelativePath(std::string_view relative) {
  // Example: "kde/editor.desktop" gives "kde-editor"; a bare ".desktop" or "notes.txt" gives none.
  if (relative.size() <= kSuffix.size() || !relative.ends_with(kSuffix)) return std::nullopt;
  std::string id(relative.substr(0, relative.size() - kSuffix.size()));
  std::replace(id.begin(), id.end(), '/', '-');
  return id;
}

// The desktop id of the standardized `path` if it is an entry file below
// the standardized `applications`.
std::optional<std::string> idBelow(std::string_view path, const std::string& applications) {
  // The byte after the directory must be '/', so neither "/usr/share/applications2/x.desktop" nor
  // the directory itself counts as below "/usr/share/applications".
  if (!path.starts_with(applications) || path.size() <= applications.size() ||
      path[applications.size()] != '/') {
    return std::nullopt;
  }
  return idOfRelativePath(path.substr(applications.size() + 1));
}

std::chrono::nanoseconds sinceEpoch(const timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::optional<std::string> localeString(GKeyFile* file, const char* key) {
  // A value that is not valid UTF-8 counts as no value.
  const glib::Text value(g_key_file_get_locale_string(file, kEntryGroup, key, nullptr, nullptr));
  if (!value) return std::nullopt;
  return makeValidUTF8(value.get());
}

// The languages GKeyFile reads names in, as one key.
std::string currentLanguages() {
  // Each name is followed by ':', so "de_DE", "de", "C" give "de_DE:de:C:"; only equality with the
  // previous key matters.
  std::string languages;
  for (const gchar* const* name = g_get_language_names(); *name != nullptr; ++name) {
    languages.append(*name).push_back(':');
  }
  return languages;
}

}  // namespace

DesktopEntries::DesktopEntries(std::vector<fs::path> dataDirectories,
                               std::chrono::nanoseconds settleTime)
    : settleTime_(settleTime) {
  // Order is kept: an earlier directory's file wins an id in refreshListings and desktopIdOf. The
  // canonical form is computed once, here.
  for (fs::path& directory : dataDirectories) {
    fs::path applications = std::move(directory) / "applications";
    std::string canonical = canonicalFilename(applications.string());
    listings_.push_back(Listing{.applications = std::move(applications),
                                .canonicalApplications = std::move(canonical)});
  }
}

DesktopEntries::Stamp DesktopEntries::stampOf(const fs::path& path) const {
  struct stat status {};
  // A missing path stamps as settled, so its absence can be reused at the next comparison.
  if (::stat(path.c_str(), &status) != 0) return Stamp{.exists = false, .settled = true};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto latest = std::max(sinceEpoch(status.st_mtim), sinceEpoch(status.st_ctim));
  // Settled when the later of mtime and ctime is at least settleTime_ old: with a 2 s settle time,
  // a file changed 1 s ago is not settled.
  return Stamp{.exists = true,
               .settled = now - latest >= settleTime_,
               .device = status.st_dev,
               .inode = status.st_ino,
               .size = status.st_size,
               .modified = status.st_mtim,
               .changed = status.st_ctim};
}

bool DesktopEntries::stillHolds(const Stamp& recorded, const Stamp& current) {
  // An unsettled stamp never holds, so whatever it guards is read again on each query until the
  // path has been quiet for settleTime_.
  return recorded.settled && recorded.exists == current.exists &&
         recorded.device == current.device && recorded.inode == current.inode &&
         recorded.size == current.size && sameTime(recorded.modified, current.modified) &&
         sameTime(recorded.changed, current.changed);
}

bool DesktopEntries::changed(const Listing& listing) const {
  // Only directory stamps are compared: a file edited in place leaves the listing standing, and
  // its reading is checked by its own stamp in readingOf.
  if (!listing.walked) return true;
  return std::any_of(listing.directories.begin(), listing.directories.end(),
                     [this](const auto& directory) {
                       return !stillHolds(directory.second, stampOf(directory.first));
                     });
}

void DesktopEntries::walk(Listing& listing) const {
  // Each directory is stamped before its contents are listed, so a change
  // made meanwhile shows at the next comparison.
  listing.directories.assign({{listing.applications, stampOf(listing.applications)}});
  std::vector<VisibleFile> found;
  std::error_code walkError;
  // A directory denied to us is skipped; any other iteration error ends the walk with the files
  // found so far.
  for (auto entry = fs::recursive_directory_iterator(
           listing.applications, fs::directory_options::skip_permission_denied, walkError);
       !walkError && entry != fs::recursive_directory_iterator(); entry.increment(walkError)) {
    std::error_code typeError;
    // The iterator does not follow directory links, so a linked directory is neither entered nor
    // stamped; is_regular_file below then rejects it.
    if (entry->is_directory(typeError) && !entry->is_symlink(typeError)) {
      listing.directories.emplace_back(entry->path(), stampOf(entry->path()));
      continue;
    }
    const std::string relative = entry->path().lexically_relative(listing.applications).string();
    std::optional<std::string> id = idOfRelativePath(relative);
    // is_regular_file follows links, so a link to an entry file counts, under the link's own path.
    if (!id || !entry->is_regular_file(typeError)) continue;
    found.push_back({std::move(*id), entry->path()});
  }
  // "a/b.desktop" and "a-b.desktop" share an id; the order decides, not the walk.
  std::sort(found.begin(), found.end(), [](const VisibleFile& a, const VisibleFile& b) {
    return std::tie(a.id, a.path) < std::tie(b.id, b.path);
  });
  listing.files.clear();
  for (VisibleFile& file : found) listing.files.emplace(std::move(file.id), std::move(file.path));
  listing.walked = true;
}

DesktopEntries::Reading DesktopEntries::read(const fs::path& path, Stamp stamp, Need need) {
  Reading reading{.stamp = stamp};
  const std::optional<std::string> contents = readSmallRegularFile(path, kMaxDesktopFileBytes);
  // The StartupWMClass prefilter: a file whose text lacks the key stays unparsed and no entry,
  // costing no parse; a full request rereads it.
  if (need == Need::kStartupWMClass && contents &&
      contents->find("StartupWMClass") == std::string::npos) {
    return reading;
  }
  // From here the reading counts as parsed even for a missing, oversize or non-entry file, so it
  // is not read again until its stamp changes.
  reading.parsed = true;
  if (!contents) return reading;
  // Without G_KEY_FILE_KEEP_TRANSLATIONS only the current languages' names
  // are kept: readings belong to one language.
  const glib::KeyFile file(g_key_file_new());
  if (!g_key_file_load_from_data(file.get(), contents->data(), contents->size(), G_KEY_FILE_NONE,
                                 nullptr) ||
      !g_key_file_has_group(file.get(), kEntryGroup)) {
    return reading;
  }
  reading.isEntry = true;
  reading.hidden = g_key_file_get_boolean(file.get(), kEntryGroup, "Hidden", nullptr);
  reading.name = localeString(file.get(), "Name");
  reading.fullName = localeString(file.get(), "X-GNOME-FullName");
  const glib::Text startupClass(
      g_key_file_get_string(file.get(), kEntryGroup, "StartupWMClass", nullptr));
  if (startupClass) reading.startupWMClass = startupClass.get();
  return reading;
}

void DesktopEntries::refreshListings() {
  bool walked = false;
  for (Listing& listing : listings_) {
    // Only listings whose directories changed are walked again; with none, visible_ and the
    // readings stay as they are.
    if (!changed(listing)) continue;
    walk(listing);
    walked = true;
  }
  if (!walked) return;
  visible_.clear();
  std::unordered_set<std::string> seen;
  for (const Listing& listing : listings_) {
    for (const auto& [id, path] : listing.files) {
      // The first listing holding an id supplies its file, so a user directory ahead of the system
      // ones overrides them.
      if (seen.insert(id).second) visible_.push_back({id, path});
    }
  }
  // Readings of files no longer visible would only take room.
  std::unordered_set<std::string> paths;
  for (const VisibleFile& file : visible_) paths.insert(file.path.string());
  // Keyed by path string, this also drops readings entryAt made for files outside every listing
  // and for shadowed files.
  std::erase_if(readings_, [&](const auto& reading) { return !paths.contains(reading.first); });
}

void DesktopEntries::refreshLanguage() {
  std::string language = currentLanguages();
  if (language == language_) return;
  // Readings hold names in one set of languages, so a change drops them all.
  readings_.clear();
  language_ = std::move(language);
}

const DesktopEntries::Reading& DesktopEntries::readingOf(const fs::path& path, Need need) {
  // Taken before any read, so a change made during the read fails stillHolds next time.
  const Stamp stamp = stampOf(path);
  const auto known = readings_.find(path.string());
  // A reading from the StartupWMClass prefilter serves only that need; a full request needs a
  // parsed one.
  if (known != readings_.end() && stillHolds(known->second.stamp, stamp) &&
      (known->second.parsed || need == Need::kStartupWMClass)) {
    return known->second;
  }
  return readings_.insert_or_assign(path.string(), read(path, stamp, need)).first->second;
}

std::optional<DesktopEntries::Entry> DesktopEntries::applicationOf(const VisibleFile& file) {
  const Reading& reading = readingOf(file.path);
  if (!reading.isEntry || reading.hidden || !reading.name) return std::nullopt;
  return Entry{makeValidUTF8(file.id), file.path, reading.name, reading.fullName};
}

std::optional<DesktopEntries::Entry> DesktopEntries::visibleApplication(std::string_view id) {
  const std::string bareId = withoutDesktopSuffix(id);
  for (const VisibleFile& file : visible_) {
    // The first visible file with the id decides even when hidden, so a Hidden entry in an earlier
    // directory hides the application.
    if (file.id == bareId) return applicationOf(file);
  }
  return std::nullopt;
}

std::optional<DesktopEntries::Entry> DesktopEntries::entryWithId(std::string_view id) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  refreshLanguage();
  refreshListings();
  return visibleApplication(id);
}

std::optional<DesktopEntries::Entry> DesktopEntries::entryOfKdeDesktopFile(std::string_view value) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  // A value that is no absolute path is taken as a desktop id, with or without ".desktop".
  if (value.empty() || value.front() != '/') return entryWithId(value);
  refreshLanguage();
  refreshListings();
  // Only a file the walk found is read, never one the window names
  // elsewhere; the application is then that of its id, which an earlier
  // directory may hide or delete.
  const std::string path = canonicalFilename(std::string(value));
  for (const Listing& listing : listings_) {
    const std::optional<std::string> id = idBelow(path, listing.canonicalApplications);
    if (!id) continue;
    const auto file = listing.files.find(*id);
    // The walk must have given this very file the id; a file that lost its id to another, or that
    // the walk never found, gives none.
    if (file == listing.files.end() || canonicalFilename(file->second.string()) != path) {
      return std::nullopt;
    }
    return visibleApplication(*id);
  }
  return std::nullopt;
}

std::optional<DesktopEntries::Entry> DesktopEntries::entryOfWindowClass(
    std::string_view instance, std::string_view className) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  refreshLanguage();
  refreshListings();
  if (!className.empty()) {
    for (const VisibleFile& file : visible_) {
      // First pass: an exact StartupWMClass match, read through the prefilter; a match that is
      // hidden or nameless is passed over.
      if (readingOf(file.path, Need::kStartupWMClass).startupWMClass != className) continue;
      if (std::optional<Entry> entry = applicationOf(file)) return entry;
    }
  }
  for (const VisibleFile& file : visible_) {
    // Second pass: the id equal, ignoring ASCII case, to the class or else the instance. Files are
    // the outer loop, so an earlier file matching only the instance beats a later one matching the
    // class.
    for (const std::string_view name : {className, instance}) {
      if (name.empty() || g_ascii_strcasecmp(file.id.c_str(), std::string(name).c_str()) != 0) {
        continue;
      }
      if (std::optional<Entry> entry = applicationOf(file)) return entry;
    }
  }
  return std::nullopt;
}

std::optional<DesktopEntries::Entry> DesktopEntries::entryAt(const fs::path& path) {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  refreshLanguage();
  // Any path is read, found by the walk or not, and listings are not refreshed; the name may be
  // absent here, unlike in applicationOf.
  const Reading& reading = readingOf(path);
  if (!reading.isEntry || reading.hidden) return std::nullopt;
  return Entry{desktopIdOf(path.string()), path, reading.name, reading.fullName};
}

std::optional<std::string> DesktopEntries::desktopIdOf(std::string_view path) const {
  GLIMRA_CHECK_SEQUENCE(sequence_);
  const std::string canonical = canonicalFilename(std::string(path));
  for (const Listing& listing : listings_) {
    // The first listing whose directory contains the path gives the id; none when it lies outside
    // all of them.
    if (std::optional<std::string> id = idBelow(canonical, listing.canonicalApplications)) {
      return makeValidUTF8(*id);
    }
  }
  return std::nullopt;
}

std::string canonicalFilename(std::string_view path) {
  // Lexical only: a relative path is taken against the working directory and "." and ".." are
  // removed; links are not resolved.
  const glib::Text canonical(g_canonicalize_filename(std::string(path).c_str(), nullptr));
  return canonical.get();
}

std::vector<fs::path> glibDataDirectories() {
  // The user's data directory comes first, so its entries win over the system ones.
  std::vector<fs::path> directories{g_get_user_data_dir()};
  for (const gchar* const* directory = g_get_system_data_dirs(); *directory != nullptr;
       ++directory) {
    directories.emplace_back(*directory);
  }
  return directories;
}

}  // namespace glimra
