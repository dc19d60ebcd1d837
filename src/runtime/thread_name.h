#pragma once

#include <pthread.h>

#include <cstddef>
#include <string>

namespace glimra {

// Names the calling thread for debuggers and `ps -T`. Linux takes at most
// 15 bytes (a longer name is refused, so it is cut); macOS names only the
// calling thread and has no second argument.
inline void nameCurrentThread(const std::string& name) {
#ifdef __APPLE__
  pthread_setname_np(name.c_str());
#else
  constexpr std::size_t kMaxLength = 15;
  pthread_setname_np(pthread_self(), name.substr(0, kMaxLength).c_str());
#endif
}

}  // namespace glimra
