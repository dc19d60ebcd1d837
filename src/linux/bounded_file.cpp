#include "linux/bounded_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace glimra {

std::optional<std::string> readSmallRegularFile(const std::filesystem::path& path,
                                                std::size_t maxBytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> contents;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      static_cast<std::uint64_t>(status.st_size) <= maxBytes) {
    // One byte more than fstat said tells a file that grew meanwhile.
    const auto size = static_cast<std::size_t>(status.st_size);
    std::string buffer(size + 1, '\0');
    std::size_t length = 0;
    while (length < buffer.size()) {
      const ssize_t got = ::read(fd, buffer.data() + length, buffer.size() - length);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      length += static_cast<std::size_t>(got);
    }
    if (length <= size) {
      buffer.resize(length);
      contents = std::move(buffer);
    }
  }
  ::close(fd);
  return contents;
}

}  // namespace glimra
