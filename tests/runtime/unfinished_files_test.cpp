/*
 * Tests UnfinishedFiles, which records the temporary files it creates under tokens so that they
 * can later be renamed, forgotten or removed. removeAll deletes each still-recorded file under its
 * latest name, and after it no new file is created or renamed. Each test works in its own mkdtemp
 * directory, removed in TearDown.
 */
#include "runtime/unfinished_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace glimra {
namespace {

namespace fs = std::filesystem;

class UnfinishedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/glimra-unfinished-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  // A new recorded file in root_, closed.
  std::string create(UnfinishedFiles::Token& token) {
    // createTemporary fills in the XXXXXX of this string in place, so it holds the real file name
    // when returned.
    std::string pattern = (root_ / "capture.png.XXXXXX").string();
    const int fd = files_.createTemporary(pattern, token);
    // The descriptor is closed right away; the file stays recorded under the token.
    EXPECT_GE(fd, 0);
    ::close(fd);
    return pattern;
  }

  fs::path root_;
  UnfinishedFiles files_;
};

TEST_F(UnfinishedFilesTest, RemoveAllTakesEveryRecordedFileUnderItsCurrentName) {
  UnfinishedFiles::Token renamed = 0;
  UnfinishedFiles::Token forgotten = 0;
  UnfinishedFiles::Token plain = 0;
  create(renamed);
  const std::string kept = create(forgotten);
  const std::string temporary = create(plain);
  const std::string target = (root_ / "capture.png").string();
  // After a successful rename the record follows the file to its new name.
  ASSERT_TRUE(files_.rename(renamed, target));
  // forget drops the record without touching the file.
  files_.forget(forgotten);

  files_.removeAll();
  EXPECT_FALSE(fs::exists(target));
  EXPECT_FALSE(fs::exists(temporary));
  // Only the forgotten file survives removeAll.
  EXPECT_TRUE(fs::exists(kept));
}

TEST_F(UnfinishedFilesTest, RemoveTakesOneFileNow) {
  UnfinishedFiles::Token token = 0;
  const std::string path = create(token);
  files_.remove(token);
  EXPECT_FALSE(fs::exists(path));
  // A second remove of the same token must do nothing and must not fail.
  files_.remove(token);  // already gone: nothing happens
}

TEST_F(UnfinishedFilesTest, OnceEndingNothingNewIsMadeOrRenamed) {
  UnfinishedFiles::Token token = 0;
  create(token);
  files_.removeAll();

  std::string pattern = (root_ / "late.XXXXXX").string();
  UnfinishedFiles::Token late = 0;
  // After removeAll, createTemporary makes no file and reports -1 with errno ECANCELED.
  EXPECT_EQ(files_.createTemporary(pattern, late), -1);
  EXPECT_EQ(errno, ECANCELED);
  EXPECT_FALSE(files_.rename(token, (root_ / "late.png").string()));
  EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(UnfinishedFilesTest, AFailedRenameKeepsTheFileRecordedUnderItsOldName) {
  UnfinishedFiles::Token token = 0;
  const std::string path = create(token);
  // The parent directory does not exist, so the rename fails with ENOENT and the record keeps the
  // old name, which is why removeAll still deletes the file at that path.
  EXPECT_FALSE(files_.rename(token, (root_ / "missing" / "capture.png").string()));
  EXPECT_EQ(errno, ENOENT);
  files_.removeAll();
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
}  // namespace glimra
