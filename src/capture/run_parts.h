#pragma once

#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace glimra {

// How many parts `bytes` of image work are shared among: one per processor,
// at most eight, each with at least 1 MiB, since a thread costs more than
// a smaller part saves.
inline int partCount(std::size_t bytes) {
  constexpr std::size_t kMinBytesPerPart = std::size_t{1} << 20;
  constexpr unsigned kMaxParts = 8;
  const std::size_t processors = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxParts);
  return static_cast<int>(std::clamp<std::size_t>(bytes / kMinBytesPerPart, 1, processors));
}

// Runs `work(part)` for parts 0 to parts - 1 at once, each on a thread of
// its own; the calling thread takes part 0, and any part no thread can be
// had for.
template <typename Work>
void runParts(int parts, const Work& work) {
  std::vector<std::thread> workers;
  workers.reserve(parts);
  for (int part = 1; part < parts; ++part) {
    try {
      workers.emplace_back(work, part);
    } catch (const std::system_error&) {
      work(part);
    }
  }
  work(0);
  for (std::thread& worker : workers) worker.join();
}

}  // namespace glimra
