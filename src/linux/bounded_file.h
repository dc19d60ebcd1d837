#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace glimra {

// The contents of a small regular file named by another program (a desktop
// entry a window points at, say), or none. Opening never waits: a FIFO, a
// device or a directory is refused before anything is read, and so is a
// file larger than `maxBytes`, which is read no further than that.
std::optional<std::string> readSmallRegularFile(const std::filesystem::path& path,
                                                std::size_t maxBytes);

// Desktop entries, mimeapps.list and the like are a few kilobytes; this
// leaves room for the largest real ones.
constexpr std::size_t kMaxDesktopFileBytes = std::size_t{1} << 20;

}  // namespace glimra
