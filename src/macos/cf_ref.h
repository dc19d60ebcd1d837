#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <utility>

namespace glimra::macos {

// Owns one CoreFoundation reference (a "Create" or "Copy" result) and
// releases it with CFRelease. A borrowed ("Get") reference stays a plain one.
template <typename T>
class CFRef {
 public:
  CFRef() = default;
  explicit CFRef(T owned) : ref_(owned) {}
  CFRef(const CFRef& other) : ref_(other.ref_) {
    if (ref_ != nullptr) CFRetain(ref_);
  }
  CFRef(CFRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  CFRef& operator=(CFRef other) noexcept {
    std::swap(ref_, other.ref_);
    return *this;
  }
  ~CFRef() {
    if (ref_ != nullptr) CFRelease(ref_);
  }

  T get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }

 private:
  T ref_ = nullptr;
};

}  // namespace glimra::macos
