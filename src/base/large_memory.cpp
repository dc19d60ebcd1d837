#include "base/large_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace glimra {
namespace {

// The huge page size of x86-64 and of arm64 with 4 KiB pages; where pages
// are larger the advice is simply not taken.
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mappedSize(std::size_t bytes) { return (bytes + kHugePage - 1) & ~(kHugePage - 1); }

bool mapsOwnBlock(std::size_t bytes) { return kLargeBlocksMapped && bytes >= kHugePage; }

// A mapping of `size` bytes (a multiple of kHugePage) that starts on a huge
// page boundary: a larger one with its ends cut off.
void* mapAligned(std::size_t size) {
  void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  const std::uintptr_t end = start + size + kHugePage;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  return reinterpret_cast<void*>(aligned);
}

}  // namespace

void* allocateLarge(std::size_t bytes) {
  if (!mapsOwnBlock(bytes)) return ::operator new(bytes);
  if (bytes > static_cast<std::size_t>(-1) - 2 * kHugePage) throw std::bad_alloc();
  void* memory = mapAligned(mappedSize(bytes));
#ifdef MADV_HUGEPAGE
  // Advice only: where huge pages are off, the block has ordinary pages.
  ::madvise(memory, mappedSize(bytes), MADV_HUGEPAGE);
#endif
  return memory;
}

void releaseLarge(void* memory, std::size_t bytes) noexcept {
  if (memory == nullptr) return;
  if (!mapsOwnBlock(bytes)) {
    ::operator delete(memory);
    return;
  }
  ::munmap(memory, mappedSize(bytes));
}

}  // namespace glimra
