/*
 * Builds a throwaway XDG directory tree for tests under the system temporary directory. The
 * constructor makes a unique root with mkdtemp, creates the fixed subdirectories and symlinks the
 * host's installed shared MIME database into it. The write helpers put desktop entries,
 * mimeapps.list, mimeinfo.cache and documents at fixed paths below that root. environment() and
 * dataDirectories() hand those same paths to a process, and the destructor deletes the whole tree.
 */
#include "support/private_xdg_data.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace glimra::testing {
namespace {

namespace fs = std::filesystem;

// Missing parent directories are created first, so nested names such as "sub/app" work. An
// existing file is truncated, and a failed flush throws so a test never runs against a
// half-written file.
void writeFile(const fs::path& path, std::string_view contents) {
  fs::create_directories(path.parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << contents;
  if (!file.flush()) throw std::runtime_error("cannot write " + path.string());
}

// The installed shared MIME database: "mime" below one of the system's data
// directories, as this process names them.
fs::path sharedMimeDatabase() {
  // If the variable is unset or empty, the search falls back to "/usr/local/share:/usr/share".
  // Empty segments (as in "a::b") are skipped, and the first directory holding mime/mime.cache
  // wins.
  const char* configured = std::getenv("XDG_DATA_DIRS");
  std::istringstream directories(configured && *configured ? configured
                                                           : "/usr/local/share:/usr/share");
  for (std::string directory; std::getline(directories, directory, ':');) {
    if (directory.empty()) continue;
    const fs::path mime = fs::path(directory) / "mime";
    std::error_code error;
    // The error_code overload makes an unreadable directory count as absent instead of throwing.
    if (fs::exists(mime / "mime.cache", error)) return mime;
  }
  throw std::runtime_error("no shared MIME database (install shared-mime-info)");
}

}  // namespace

PrivateXdgData::PrivateXdgData() {
  // mkdtemp rewrites the trailing XXXXXX in place in the string's buffer, which is why it gets
  // path.data() and root_ is assigned only afterwards.
  std::string path = (fs::temp_directory_path() / "glimra-xdg-XXXXXX").string();
  if (::mkdtemp(path.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = path;
  for (const char* directory : {"home-dir", "data/applications", "system/applications", "config",
                                "config-dirs", "documents", "mime-database"}) {
    fs::create_directories(root_ / directory);
  }
  // The link is named "mime", so root/mime-database, which is listed in XDG_DATA_DIRS, looks like
  // a data directory whose mime subdirectory is the system database.
  fs::create_directory_symlink(sharedMimeDatabase(), root_ / "mime-database" / "mime");
}

PrivateXdgData::~PrivateXdgData() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing. remove_all deletes the mime
  // symlink itself, not the system database it points to.
  fs::remove_all(root_, ignored);
}

fs::path PrivateXdgData::dataDirectory(DataDirectory directory) const {
  return root_ / (directory == DataDirectory::kUser ? "data" : "system");
}

fs::path PrivateXdgData::desktopEntryPath(std::string_view relativePath,
                                          DataDirectory directory) const {
  // For example, ("org.example.Editor", kUser) gives
  // root/data/applications/org.example.Editor.desktop.
  return dataDirectory(directory) / "applications" / (std::string(relativePath) + ".desktop");
}

fs::path PrivateXdgData::writeDesktopEntry(std::string_view relativePath, std::string_view keys,
                                           DataDirectory directory) const {
  const fs::path path = desktopEntryPath(relativePath, directory);
  // The keys are appended after the fixed lines without a separator, so each key line needs its
  // own trailing newline.
  writeFile(path, "[Desktop Entry]\nType=Application\nExec=/bin/true %U\n" + std::string(keys));
  return path;
}

void PrivateXdgData::writeMimeApps(std::string_view contents) const {
  writeFile(mimeAppsPath(), contents);
}

fs::path PrivateXdgData::mimeAppsPath() const { return root_ / "config" / "mimeapps.list"; }

void PrivateXdgData::writeMimeInfoCache(std::string_view contents, DataDirectory directory) const {
  writeFile(dataDirectory(directory) / "applications" / "mimeinfo.cache", contents);
}

fs::path PrivateXdgData::writeDocument(std::string_view name, std::string_view contents) const {
  const fs::path path = root_ / "documents" / name;
  writeFile(path, contents);
  return path;
}

std::vector<fs::path> PrivateXdgData::dataDirectories() const {
  // This is the same order as XDG_DATA_HOME followed by the two XDG_DATA_DIRS entries.
  return {root_ / "data", root_ / "system", root_ / "mime-database"};
}

EnvironmentChanges PrivateXdgData::environment() const {
  return {{"HOME", (root_ / "home-dir").string()},
          {"XDG_DATA_HOME", (root_ / "data").string()},
          {"XDG_DATA_DIRS", (root_ / "system").string() + ":" + (root_ / "mime-database").string()},
          {"XDG_CONFIG_HOME", (root_ / "config").string()},
          {"XDG_CONFIG_DIRS", (root_ / "config-dirs").string()},
          {"XDG_CURRENT_DESKTOP", std::nullopt}};
}

}  // namespace glimra::testing
