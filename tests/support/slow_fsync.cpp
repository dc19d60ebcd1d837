// Preloaded into the helper by tests that must act while a capture is being
// written: fsync of a regular file (or, with GLIMRA_TEST_SLOW_FSYNC_ON set
// to "directory", of a directory, which comes after the file's rename) first
// creates the file GLIMRA_TEST_SLOW_FSYNC_MARKER, then sleeps
// GLIMRA_TEST_SLOW_FSYNC_MS milliseconds. Without the variables, fsync is
// untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

namespace {

bool isSlowed(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return false;
  const char* on = std::getenv("GLIMRA_TEST_SLOW_FSYNC_ON");
  const bool directories = on != nullptr && std::string_view(on) == "directory";
  return directories ? S_ISDIR(status.st_mode) : S_ISREG(status.st_mode);
}

void announce() {
  const char* marker = std::getenv("GLIMRA_TEST_SLOW_FSYNC_MARKER");
  if (marker == nullptr) return;
  const int fd = ::open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

}  // namespace

extern "C" int fsync(int fd) {
  using Fsync = int (*)(int);
  static const auto real = reinterpret_cast<Fsync>(::dlsym(RTLD_NEXT, "fsync"));
  const char* delay = std::getenv("GLIMRA_TEST_SLOW_FSYNC_MS");
  if (delay != nullptr && isSlowed(fd)) {
    announce();
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(delay)));
  }
  return real(fd);
}
