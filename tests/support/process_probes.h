#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace glimra::testing {

// Whether this process has children, running or exited but not yet reaped.
// Meaningful only while no other test keeps a child across tests.
inline bool hasChildProcesses() {
  siginfo_t info{};
  return ::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0;
}

// How many descriptors this process has open, to spot leaks.
inline std::size_t openDescriptorCount() {
  auto entries = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// The fields of /proc/<pid>/stat after the command, which is in
// parentheses and may hold spaces: [0] is the state, [7] minflt, [11] utime
// and [12] stime (fields 3, 10, 14 and 15 counted from the pid). Empty when
// the process is gone.
inline std::vector<std::string> processStatFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  const std::string line{std::istreambuf_iterator<char>(stat), {}};
  const std::size_t commandEnd = line.rfind(')');
  if (commandEnd == std::string::npos) return {};
  std::istringstream fields(line.substr(commandEnd + 1));
  return {std::istream_iterator<std::string>(fields), {}};
}

}  // namespace glimra::testing
