#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

namespace glimra {

// Memory for a whole frame, or a stage of its encoding, which a capture
// takes fresh and gives back when it is done. Blocks of a few megabytes get
// a mapping of their own, aligned for transparent huge pages and advised to
// use them: filled 4 KiB page by page, the fresh memory of one capture of a
// 4K window costs some 30,000 page faults, more processor time than its
// encoding. Smaller blocks come from the heap.
// Under AddressSanitizer every block comes from the heap, where it checks
// what is read and written.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kLargeBlocksMapped = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kLargeBlocksMapped = false;
#else
inline constexpr bool kLargeBlocksMapped = true;
#endif
#else
inline constexpr bool kLargeBlocksMapped = true;
#endif

void* allocateLarge(std::size_t bytes);  // throws std::bad_alloc
void releaseLarge(void* memory, std::size_t bytes) noexcept;

// For containers of frame-sized contents.
template <typename T>
struct LargeAllocator {
  using value_type = T;

  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) noexcept {}

  T* allocate(std::size_t count) {
    if (count > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocateLarge(count * sizeof(T)));
  }
  void deallocate(T* memory, std::size_t count) noexcept {
    releaseLarge(memory, count * sizeof(T));
  }

  template <typename U>
  bool operator==(const LargeAllocator<U>&) const noexcept {
    return true;
  }
};

// `size` bytes that are not cleared, for buffers written whole before they
// are read.
class LargeBytes {
 public:
  LargeBytes() = default;
  explicit LargeBytes(std::size_t size)
      : bytes_(static_cast<std::uint8_t*>(allocateLarge(size))), size_(size) {}
  LargeBytes(LargeBytes&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
  }
  LargeBytes& operator=(LargeBytes&& other) noexcept {
    if (this != &other) {
      releaseLarge(bytes_, size_);
      bytes_ = other.bytes_;
      size_ = other.size_;
      other.bytes_ = nullptr;
      other.size_ = 0;
    }
    return *this;
  }
  LargeBytes(const LargeBytes&) = delete;
  LargeBytes& operator=(const LargeBytes&) = delete;
  ~LargeBytes() { releaseLarge(bytes_, size_); }

  std::uint8_t* get() const { return bytes_; }
  std::size_t size() const { return size_; }

 private:
  std::uint8_t* bytes_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace glimra
