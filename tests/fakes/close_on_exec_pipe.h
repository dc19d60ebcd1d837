#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace glimra::testing {

// pipe2(ends, O_CLOEXEC | extraFlags) where the system has it (Linux); on
// macOS, which has no pipe2, pipe and then the flags on both ends. Only
// O_NONBLOCK is taken as an extra flag. 0 on success, as pipe2.
inline int openCloseOnExecPipe(int ends[2], int extraFlags = 0) {
#ifdef __linux__
  return ::pipe2(ends, O_CLOEXEC | extraFlags);
#else
  if (::pipe(ends) != 0) return -1;
  for (int i = 0; i < 2; ++i) {
    if (::fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0 ||
        ((extraFlags & O_NONBLOCK) != 0 && ::fcntl(ends[i], F_SETFL, O_NONBLOCK) != 0)) {
      ::close(ends[0]);
      ::close(ends[1]);
      return -1;
    }
  }
  return 0;
#endif
}

}  // namespace glimra::testing
