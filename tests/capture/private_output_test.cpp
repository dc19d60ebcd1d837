/*
 * Tests the private capture output: preparePrivateOutputDirectory creates or narrows a directory
 * to mode 0700, and writePrivatePNG stores bytes as glimra-<id>.png with mode 0600 and records
 * each written file in an UnfinishedFiles, whose removeAll deletes every recorded file whose token
 * was not passed to forget. Each test runs in a fresh mkdtemp directory under /tmp, which TearDown
 * removes recursively. Failures are checked by code and by message prefix, with the system error
 * text appended after it. One test forks a child that drops superuser rights so that directory
 * permissions apply to it.
 */
#include "capture/private_output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace glimra {
namespace {

namespace fs = std::filesystem;

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits; a failed stat is recorded as a test failure and yields the zeroed mode.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Binary mode returns bytes such as 0 and 255 unchanged; a file that cannot be opened yields an
// empty vector.
std::vector<std::uint8_t> contentsOf(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Bare file names in the directory iterator's unspecified order, which is why tests compare only
// against zero or one name.
std::vector<std::string> namesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

class PrivateOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the six X's in place, so the buffer must be writable, and the created
    // name is read back from it.
    char pattern[] = "/tmp/glimra-output-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
  // One tracker per test; tests call forget and removeAll on it directly.
  UnfinishedFiles unfinished_;
};

// 36 characters, so "glimra-" (7) + 36 + ".png" (4) gives the 47-character name checked below.
constexpr const char* kCaptureID = "0b7a5f4e-3c1d-4e2f-9a8b-7c6d5e4f3a2b";

TEST_F(PrivateOutputTest, CreatesMissingParentsPrivately) {
  // Two missing levels above the target, so intermediate directories must be created as well.
  const fs::path directory = root_ / "a" / "b" / "captures";
  EXPECT_EQ(preparePrivateOutputDirectory(directory), std::nullopt);
  EXPECT_TRUE(fs::is_directory(directory));
  EXPECT_EQ(modeOf(directory), 0700u);
}

TEST_F(PrivateOutputTest, NarrowsAnExistingDirectory) {
  const fs::path directory = root_ / "captures";
  // 0755 grants group and others read and search, which preparation must strip to 0700.
  fs::create_directory(directory);
  ::chmod(directory.c_str(), 0755);
  EXPECT_EQ(preparePrivateOutputDirectory(directory), std::nullopt);
  EXPECT_EQ(modeOf(directory), 0700u);
}

TEST_F(PrivateOutputTest, RefusesPathsThatCannotBeDirectories) {
  std::ofstream(root_ / "file") << "x";
  // Both a regular file and a path beneath it must fail, and both messages must carry the system's
  // "Not a directory" text.
  for (const fs::path& directory : {root_ / "file", root_ / "file" / "below"}) {
    const std::optional<GlimraFailure> failure = preparePrivateOutputDirectory(directory);
    ASSERT_TRUE(failure.has_value()) << directory;
    EXPECT_EQ(failure->code, "output_directory_unavailable");
    EXPECT_TRUE(failure->message.starts_with("Could not prepare the private capture directory: "))
        << failure->message;
    EXPECT_NE(failure->message.find("Not a directory"), std::string::npos) << failure->message;
  }
}

TEST_F(PrivateOutputTest, WritesTheExactBytesUnderTheCaptureName) {
  // Zero and 255 bytes would expose a text-mode or truncating write.
  const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0, 1, 2, 255};
  const Result<WrittenFile> file = writePrivatePNG(bytes, kCaptureID, root_, unfinished_);
  ASSERT_TRUE(file.ok()) << file.failure().message;

  EXPECT_EQ(file.value().name, std::string("glimra-") + kCaptureID + ".png");
  EXPECT_EQ(file.value().name.size(), 47u);
  EXPECT_EQ(file.value().path, (root_ / file.value().name).string());
  EXPECT_EQ(contentsOf(file.value().path), bytes);
  EXPECT_EQ(modeOf(file.value().path), 0600u);
  // Only the final name remains, so no temporary file is left once the write succeeds.
  EXPECT_EQ(namesIn(root_), std::vector<std::string>{file.value().name});
}

TEST_F(PrivateOutputTest, FileIsPrivateWhateverTheUmask) {
  // umask is process-wide, so it is restored before any assertion; with umask 0 the file must
  // still end up 0600.
  const mode_t previous = ::umask(0);
  const Result<WrittenFile> file =
      writePrivatePNG(std::vector<std::uint8_t>(10), kCaptureID, root_, unfinished_);
  ::umask(previous);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(modeOf(file.value().path), 0600u);
}

// Each failure leaves nothing behind: no file under the capture name and no
// temporary file beside it.
TEST_F(PrivateOutputTest, FailedWritesLeaveNothingBehind) {
  const std::vector<std::uint8_t> bytes(1000, 7);

  // The directory went away after start-up.
  const Result<WrittenFile> missing =
      writePrivatePNG(bytes, kCaptureID, root_ / "gone", unfinished_);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.failure().code, "output_write_failed");
  EXPECT_TRUE(missing.failure().message.starts_with("Could not write the captured PNG: "));
  EXPECT_NE(missing.failure().message.find("No such file or directory"), std::string::npos);

  // The final step fails after the data is written: the name is taken by a
  // directory that is not empty, so the rename cannot replace it.
  const fs::path blocked = root_ / (std::string("glimra-") + kCaptureID + ".png");
  // A directory that is not empty holds the final name; afterwards only it remains, with its
  // contents intact, so the written temporary file was removed.
  fs::create_directories(blocked / "inside");
  const Result<WrittenFile> renamed = writePrivatePNG(bytes, kCaptureID, root_, unfinished_);
  ASSERT_FALSE(renamed.ok());
  EXPECT_EQ(renamed.failure().code, "output_write_failed");
  EXPECT_EQ(namesIn(root_), std::vector<std::string>{blocked.filename().string()});
  EXPECT_TRUE(fs::is_directory(blocked / "inside"));
}

TEST_F(PrivateOutputTest, AWrittenFileGoesWithTheProcessUntilItIsForgotten) {
  const std::vector<std::uint8_t> bytes(100, 7);
  const Result<WrittenFile> first = writePrivatePNG(bytes, kCaptureID, root_, unfinished_);
  const Result<WrittenFile> second = writePrivatePNG(bytes, "second", root_, unfinished_);
  ASSERT_TRUE(first.ok() && second.ok());
  // The first file is forgotten, so removeAll deletes only the second.
  unfinished_.forget(first.value().token);  // reported

  unfinished_.removeAll();
  EXPECT_EQ(namesIn(root_), std::vector<std::string>{first.value().name});
}

TEST_F(PrivateOutputTest, AnEndingProcessWritesNothingMore) {
  // removeAll before any write puts the tracker in its ending state; the later write fails and
  // creates nothing.
  unfinished_.removeAll();
  const Result<WrittenFile> file =
      writePrivatePNG(std::vector<std::uint8_t>(10), kCaptureID, root_, unfinished_);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.failure().code, "output_write_failed");
  EXPECT_TRUE(namesIn(root_).empty());
}

// The message of a write made by a child process that permissions bind:
// a superuser's child gives up its privileges first.
std::string messageOfUnprivilegedWrite(const fs::path& directory) {
  int channel[2];
  EXPECT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // For the superuser setuid sets the real, effective and saved ids.
    if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(2);
    // A separate tracker in the child, which leaves through _exit and so runs no destructors or
    // atexit handlers.
    UnfinishedFiles unfinished;
    const Result<WrittenFile> file =
        writePrivatePNG(std::vector<std::uint8_t>(10), kCaptureID, directory, unfinished);
    const std::string message = file.ok() ? "written" : file.failure().message;
    (void)!::write(channel[1], message.data(), message.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string message;
  char buffer[256];
  // Reads until end of file, which arrives when the child exits; this only happens because the
  // parent closed its own write end first.
  for (ssize_t count; (count = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
    message.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Exit code 2 means setuid failed; that, a signal or any other status fails here.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  return message;
}

// 0500 leaves the owner read and search but no write permission; the superuser would bypass that,
// hence the unprivileged child. Mode 0700 is restored before namesIn and TearDown need it.
TEST_F(PrivateOutputTest, WriteFailsInADirectoryThatIsNotWritable) {
  ::chmod(root_.c_str(), 0500);
  const std::string message = messageOfUnprivilegedWrite(root_);
  ::chmod(root_.c_str(), 0700);
  EXPECT_TRUE(message.starts_with("Could not write the captured PNG: Permission denied"))
      << message;
  EXPECT_TRUE(namesIn(root_).empty());
}

}  // namespace
}  // namespace glimra
