// The GIO application registry against a private tree of desktop entries
// and associations. GLib reads the XDG variables once per process and GIO
// lists the entries once, so main() writes the whole tree and names it in
// the environment before the first test; every test reads the same tree.
#include "linux/gio_application_registry.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "linux/desktop_entries.h"
#include "support/private_xdg_data.h"

namespace glimra {
namespace {

using testing::PrivateXdgData;
using DataDirectory = PrivateXdgData::DataDirectory;
namespace fs = std::filesystem;

// The tree every test reads, and the documents of the tests.
struct RegistryTree {
  // Owns the private tree; main keeps the RegistryTree alive until RUN_ALL_TESTS returns, so the
  // tree outlasts every test.
  PrivateXdgData data;
  fs::path editorA, editorB, browser, otherBrowser, systemEditor, viewer;
  fs::path fullName, localized, nameless, emptyName, vendorTool, broken, deleted, photoEditor;
  fs::path notes, picture, binary, photo, stray, fifo;

  RegistryTree() {
    editorA = data.writeDesktopEntry("editor-a", "Name=Editor A\n");
    editorB = data.writeDesktopEntry("editor-b", "Name=Editor B\n");
    browser = data.writeDesktopEntry("browser", "Name=Browser\n");
    otherBrowser = data.writeDesktopEntry("other-browser", "Name=Other Browser\n");
    viewer = data.writeDesktopEntry("viewer", "Name=Viewer\n");
    // A system entry that is reachable only through the mimeinfo.cache written below, not through
    // mimeapps.list.
    systemEditor = data.writeDesktopEntry(
        "sys-editor", "Name=System Editor\nMimeType=text/plain;\n", DataDirectory::kSystem);
    fullName = data.writeDesktopEntry("full", "Name=Short\nX-GNOME-FullName=Full Name\n");
    localized = data.writeDesktopEntry(
        "localized", "Name=Viewer\nName[fr]=Visionneuse\nX-GNOME-FullName[fr]=La Visionneuse\n");
    // An entry with no keys at all, for the "no name" case.
    nameless = data.writeDesktopEntry("nameless", "");
    emptyName = data.writeDesktopEntry("empty-name", "Name=\n");
    vendorTool = data.writeDesktopEntry("vendor/tool", "Name=Tool\n");
    deleted = data.writeDesktopEntry("deleted", "Name=Deleted\nHidden=true\n");
    photoEditor = data.writeDesktopEntry("photo-editor", "Name=Photo Editor\n");
    // Written directly rather than through writeDesktopEntry, so it lacks the group line and is no
    // valid entry.
    broken = data.root() / "data" / "applications" / "broken.desktop";
    std::ofstream(broken) << "Name=No group\n";
    stray = data.writeDocument("stray.desktop", "[Desktop Entry]\nType=Application\nName=Stray\n");
    // Outside the data directories, so GIO itself never reads it.
    fifo = data.root() / "documents" / "fifo.desktop";
    // A failure throws out of main before any test runs.
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");

    // text/plain's default is editor-b, which the first test expects ahead of the other handlers.
    // image/jpeg's default is the deleted entry, which must not appear at all.
    data.writeMimeApps(
        "[Default Applications]\n"
        "text/plain=editor-b.desktop\n"
        "image/jpeg=deleted.desktop\n"
        "[Added Associations]\n"
        "text/plain=editor-a.desktop;editor-b.desktop;browser.desktop;\n"
        "image/jpeg=deleted.desktop;photo-editor.desktop;\n"
        "image/png=viewer.desktop;vendor-tool.desktop;\n"
        "x-scheme-handler/https=browser.desktop;other-browser.desktop;\n");
    // The cache adds sys-editor for text/plain; the first test expects it after every association
    // from mimeapps.list.
    data.writeMimeInfoCache("[MIME Cache]\ntext/plain=sys-editor.desktop;\n");

    notes = data.writeDocument("notes.txt", "Meeting notes\n");
    photo = data.writeDocument("photo.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11));
    // No extension: the type comes from the contents, a PNG signature.
    picture = data.writeDocument("picture", std::string("\x89PNG\r\n\x1a\n", 8) + "\0\0\0\rIHDR");
    // Bytes under an unknown extension, for a content type that has no handlers.
    binary = data.writeDocument("blob.unknown-extension", std::string("\x01\x02\xFE\xFF\x00", 5));
  }

  // Sets or unsets each variable the tree names; an entry without a value removes that variable
  // from the environment.
  void nameInEnvironment() const {
    for (const auto& [name, value] : data.environment()) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }
};

// Set by main before RUN_ALL_TESTS and never reset; the tests only read through it.
RegistryTree* tree = nullptr;

// The expected lists hold elements built from each entry's path string.
RegistryElement at(const fs::path& path) { return RegistryElement{path.string()}; }

class GioApplicationRegistryTest : public ::testing::Test {
 protected:
  // A fresh registry for each test, over the same shared tree.
  GioApplicationRegistry registry_;
};

TEST_F(GioApplicationRegistryTest, AFilesHandlersComeDefaultFirstThenInGiosOrder) {
  // The default editor-b comes first, then the added associations in their listed order without
  // the default, then the cached system entry.
  EXPECT_EQ(registry_.applicationsForFile(tree->notes),
            (std::vector<RegistryElement>{at(tree->editorB), at(tree->editorA), at(tree->browser),
                                          at(tree->systemEditor)}));
}

TEST_F(GioApplicationRegistryTest, TheContentTypeComesFromTheContentsWhenTheNameSaysNothing) {
  // "picture" has no extension, so its handlers are those listed for image/png in mimeapps.list.
  EXPECT_EQ(registry_.applicationsForFile(tree->picture),
            (std::vector<RegistryElement>{at(tree->viewer), at(tree->vendorTool)}));
}

// GLib still names a default that mimeapps.list gives, though its entry is
// deleted (Hidden=true).
TEST_F(GioApplicationRegistryTest, ADeletedEntryIsNoHandlerNotEvenAsTheDefault) {
  // Only photo-editor remains: the deleted entry is dropped both as the default and as an added
  // association.
  EXPECT_EQ(registry_.applicationsForFile(tree->photo),
            (std::vector<RegistryElement>{at(tree->photoEditor)}));
}

TEST_F(GioApplicationRegistryTest, ATypeWithoutHandlersIsAnEmptyAnswer) {
  EXPECT_EQ(registry_.applicationsForFile(tree->binary), std::vector<RegistryElement>{});
}

TEST_F(GioApplicationRegistryTest, AFileThatDoesNotExistHasNoAnswer) {
  // A missing file gives nullopt, whereas an existing file of a type without handlers gives an
  // empty list.
  EXPECT_EQ(registry_.applicationsForFile(tree->data.root() / "documents" / "missing.txt"),
            std::nullopt);
}

TEST_F(GioApplicationRegistryTest, WebViewersAreTheHandlersOfTheScheme) {
  const std::vector<RegistryElement> browsers{at(tree->browser), at(tree->otherBrowser)};
  // The scheme matches ignoring case. An unknown scheme has an empty list, and text that is not an
  // address, the empty string included, has no answer.
  EXPECT_EQ(registry_.viewersOfWebAddress("https://www.example.com/"), browsers);
  EXPECT_EQ(registry_.viewersOfWebAddress("HTTPS://www.example.com/page?q=1"), browsers);
  EXPECT_EQ(registry_.viewersOfWebAddress("gopher://example.com/"), std::vector<RegistryElement>{});
  EXPECT_EQ(registry_.viewersOfWebAddress("not an address"), std::nullopt);
  EXPECT_EQ(registry_.viewersOfWebAddress(""), std::nullopt);
}

TEST_F(GioApplicationRegistryTest, PathsAreStandardizedTextually) {
  // Doubled slashes, '.', '..' and a trailing slash are resolved without touching the disk, and
  // '..' above the root stays at the root.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/share/applications/a.desktop", "/usr/share/applications/a.desktop"},
      {"/usr/share//applications/./a.desktop", "/usr/share/applications/a.desktop"},
      {"/usr/share/applications/kde/../a.desktop/", "/usr/share/applications/a.desktop"},
      {"/../a.desktop", "/a.desktop"},
      {"/opt/bad\xFF.desktop", "/opt/bad\xEF\xBF\xBD.desktop"},
  };
  for (const auto& [location, standardized] : cases) {
    EXPECT_EQ(registry_.standardizedPath(location), standardized) << location;
  }
}

struct OpenCase {
  const char* label;
  // A pointer to a RegistryTree member, so this table can be built without reading tree; the
  // member is reached only inside the loop.
  fs::path RegistryTree::*entry;
  std::optional<ApplicationDescription> description;
};

TEST_F(GioApplicationRegistryTest, OpeningReadsTheNamesAndTheDesktopId) {
  // As these cases fill it, ApplicationDescription holds the full name, the name and the desktop
  // id. The full name stays nullopt without X-GNOME-FullName, an empty Name stays an empty string,
  // and an entry outside the data directories has no id.
  const OpenCase cases[] = {
      {"display name and name", &RegistryTree::fullName,
       ApplicationDescription{"Full Name", "Short", "full"}},
      {"name only", &RegistryTree::editorA,
       ApplicationDescription{std::nullopt, "Editor A", "editor-a"}},
      {"no name", &RegistryTree::nameless,
       ApplicationDescription{std::nullopt, std::nullopt, "nameless"}},
      {"an empty name", &RegistryTree::emptyName,
       ApplicationDescription{std::nullopt, "", "empty-name"}},
      {"in a subdirectory", &RegistryTree::vendorTool,
       ApplicationDescription{std::nullopt, "Tool", "vendor-tool"}},
      {"in a system directory", &RegistryTree::systemEditor,
       ApplicationDescription{std::nullopt, "System Editor", "sys-editor"}},
      {"outside the data directories", &RegistryTree::stray,
       ApplicationDescription{std::nullopt, "Stray", std::nullopt}},
      {"not a desktop entry", &RegistryTree::broken, std::nullopt},
      {"deleted (Hidden=true)", &RegistryTree::deleted, std::nullopt},
      {"a FIFO, which would wait for a writer", &RegistryTree::fifo, std::nullopt},
      {"not there", &RegistryTree::notes, std::nullopt},
  };
  const fs::path missing = tree->data.root() / "data" / "applications" / "missing.desktop";
  for (const OpenCase& c : cases) {
    EXPECT_EQ(registry_.openApplication((tree->*c.entry).string()), c.description) << c.label;
  }
  // A .desktop path inside the data directories with no file behind it also gives nullopt.
  EXPECT_EQ(registry_.openApplication(missing.string()), std::nullopt);
}

TEST_F(GioApplicationRegistryTest, NamesAreInTheUsersLanguage) {
  // Copies LANGUAGE by value, because the setenv calls below may invalidate the pointer that
  // getenv returned.
  const char* previous = std::getenv("LANGUAGE");
  const std::optional<std::string> saved =
      previous ? std::optional<std::string>(previous) : std::nullopt;
  ::setenv("LANGUAGE", "fr", 1);
  const std::optional<ApplicationDescription> french =
      registry_.openApplication(tree->localized.string());
  ::setenv("LANGUAGE", "C", 1);
  const std::optional<ApplicationDescription> untranslated =
      registry_.openApplication(tree->localized.string());
  // Restored before the expectations run, so a failing check cannot leave French set for later
  // tests.
  saved ? ::setenv("LANGUAGE", saved->c_str(), 1) : ::unsetenv("LANGUAGE");

  EXPECT_EQ(french, (ApplicationDescription{"La Visionneuse", "Visionneuse", "localized"}));
  // In C the French X-GNOME-FullName does not apply, and the entry has no untranslated full name,
  // so the display name is nullopt.
  EXPECT_EQ(untranslated, (ApplicationDescription{std::nullopt, "Viewer", "localized"}));
}

// The registry's identifiers come from DesktopEntries, given the data
// directories GLib names; they are the ids GIO gives.
TEST_F(GioApplicationRegistryTest, TheDesktopIdIsTheOneGioGives) {
  const DesktopEntries entries(glibDataDirectories());
  int compared = 0;
  for (const char* contentType : {"text/plain", "image/png", "x-scheme-handler/https"}) {
    // Owns the list and its app infos: the deleter unrefs every element and then frees the list,
    // even when an ASSERT returns early.
    const std::unique_ptr<GList, void (*)(GList*)> handlers(
        g_app_info_get_all_for_type(contentType),
        [](GList* list) { g_list_free_full(list, g_object_unref); });
    for (GList* item = handlers.get(); item != nullptr; item = item->next) {
      const char* filename = g_desktop_app_info_get_filename(G_DESKTOP_APP_INFO(item->data));
      ASSERT_NE(filename, nullptr);
      const std::optional<std::string> id = entries.desktopIdOf(filename);
      ASSERT_TRUE(id.has_value()) << filename;
      // GIO's id keeps the .desktop suffix that desktopIdOf drops.
      EXPECT_EQ(*id + ".desktop", g_app_info_get_id(G_APP_INFO(item->data)));
      ++compared;
    }
  }
  // text/plain gives 4 (editor-a, editor-b, browser and sys-editor), image/png 2 and https 2, so 4
  // + 2 + 2 = 8.
  EXPECT_EQ(compared, 8);  // every entry with an association
}

TEST_F(GioApplicationRegistryTest, TheApplicationPathSuffixIsThatOfDesktopEntries) {
  EXPECT_EQ(registry_.applicationPathSuffix(), ".desktop");
}

}  // namespace
}  // namespace glimra

// InitGoogleTest first takes its own flags out of argv. The tree is then written and named in the
// environment before RUN_ALL_TESTS, so the first GLib call in any test sees it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  glimra::RegistryTree registryTree;
  registryTree.nameInEnvironment();
  // Published only after the environment names the tree; the object lives on main's stack until
  // RUN_ALL_TESTS returns.
  glimra::tree = &registryTree;
  return RUN_ALL_TESTS();
}
