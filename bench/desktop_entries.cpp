// Desktop-entry lookups as a chord makes them: by desktop id (a GTK
// application's window) and by window class (every other toolkit's), on
// a fresh DesktopEntries (the first chord of a process, and every
// one-shot run) and on a warm one (later chords). The entries are written
// like real ones: a Name and a Comment in many languages, a few actions.
// Prints the median and minimum of each in milliseconds.
// Usage: desktop_entries [entries] [runs]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "linux/desktop_entries.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using glimra::DesktopEntries;

namespace {

constexpr const char* kLanguages[] = {"ar", "bg", "ca", "cs", "da", "de", "el",    "es",   "et",
                                      "eu", "fi", "fr", "gl", "he", "hu", "id",    "it",   "ja",
                                      "ko", "lt", "nb", "nl", "pl", "pt", "pt_BR", "ro",   "ru",
                                      "sk", "sl", "sr", "sv", "tr", "uk", "zh_CN", "zh_TW"};

void writeEntry(const fs::path& path, int index) {
  std::ofstream file(path);
  file << "[Desktop Entry]\nType=Application\nName=Application " << index << "\nExec=app" << index
       << " %U\nIcon=app" << index << "\n";
  for (const char* language : kLanguages) {
    file << "Name[" << language << "]=Application " << index << " (" << language << ")\n"
         << "Comment[" << language << "]=Does the things application " << index
         << " does, translated into " << language << " at some length\n";
  }
  // One entry in ten says which window class it has, as real ones do.
  if (index % 10 == 0) file << "StartupWMClass=App" << index << "Window\n";
  for (const char* action : {"new-window", "preferences"}) {
    file << "\n[Desktop Action " << action << "]\nName=" << action << "\nExec=app" << index << " --"
         << action << "\n";
    for (const char* language : kLanguages) {
      file << "Name[" << language << "]=" << action << " (" << language << ")\n";
    }
  }
}

double milliseconds(const std::function<void()>& work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void report(const char* label, std::vector<double> figures) {
  std::sort(figures.begin(), figures.end());
  std::printf("%-42s median %8.3f ms   min %8.3f ms\n", label, figures[figures.size() / 2],
              figures.front());
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 300;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  std::string root = (fs::temp_directory_path() / "glimra-entries-XXXXXX").string();
  if (::mkdtemp(root.data()) == nullptr) return 1;
  fs::create_directories(fs::path(root) / "applications");
  std::uintmax_t bytes = 0;
  for (int index = 0; index < entries; ++index) {
    const fs::path path =
        fs::path(root) / "applications" / ("org.example.App" + std::to_string(index) + ".desktop");
    writeEntry(path, index);
    bytes += fs::file_size(path);
  }
  std::printf("%d entries, %ju bytes each on average, %d runs\n", entries,
              bytes / std::max(entries, 1), runs);
  // Stamps younger than the settle time are never trusted; the files are new.
  const std::chrono::nanoseconds settled{0};
  const std::string lastId = "org.example.App" + std::to_string(entries - 1);
  const std::string lastClass = "App" + std::to_string((entries - 1) / 10 * 10) + "Window";

  std::vector<double> firstId, warmId, firstClass, warmClass, firstMiss, warmMiss;
  for (int run = 0; run < runs; ++run) {
    DesktopEntries byId({root}, settled);
    firstId.push_back(milliseconds([&] { byId.entryWithId(lastId); }));
    warmId.push_back(milliseconds([&] { byId.entryWithId(lastId); }));
    DesktopEntries byClass({root}, settled);
    firstClass.push_back(milliseconds([&] { byClass.entryOfWindowClass("app", lastClass); }));
    warmClass.push_back(milliseconds([&] { byClass.entryOfWindowClass("app", lastClass); }));
    DesktopEntries byMiss({root}, settled);
    firstMiss.push_back(milliseconds([&] { byMiss.entryOfWindowClass("xterm", "XTerm"); }));
    warmMiss.push_back(milliseconds([&] { byMiss.entryOfWindowClass("xterm", "XTerm"); }));
  }
  report("by desktop id, first lookup", firstId);
  report("by desktop id, later lookups", warmId);
  report("by StartupWMClass, first lookup", firstClass);
  report("by StartupWMClass, later lookups", warmClass);
  report("class without an entry, first lookup", firstMiss);
  report("class without an entry, later lookups", warmMiss);
  fs::remove_all(root);
  return 0;
}
