/*
 * Keeps a locked map from tokens to the paths of unfinished files, so each can be renamed,
 * released or deleted, and all deleted when the process ends; after removeAll, creates and renames
 * fail with ECANCELED.
 */
#include "runtime/unfinished_files.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace glimra {

int UnfinishedFiles::createTemporary(std::string& pattern, Token& token) {
  const std::lock_guard lock(mutex_);
  if (ending_) {
    errno = ECANCELED;
    return -1;
  }
  // mkostemp replaces the six X's in pattern in place, so the caller's string then names the file;
  // it is recorded only once it exists.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  // Tokens start at 1 and only grow, so none is reused.
  token = nextToken_++;
  paths_.emplace(token, pattern);
  return fd;
}

bool UnfinishedFiles::rename(Token token, const std::string& target) {
  const std::lock_guard lock(mutex_);
  const auto recorded = paths_.find(token);
  if (ending_ || recorded == paths_.end()) {
    errno = ECANCELED;
    return false;
  }
  if (std::rename(recorded->second.c_str(), target.c_str()) != 0) return false;
  recorded->second = target;
  return true;
}

void UnfinishedFiles::forget(Token token) {
  const std::lock_guard lock(mutex_);
  paths_.erase(token);
}

void UnfinishedFiles::remove(Token token) {
  const std::lock_guard lock(mutex_);
  const auto recorded = paths_.find(token);
  if (recorded == paths_.end()) return;
  ::unlink(recorded->second.c_str());
  paths_.erase(recorded);
}

void UnfinishedFiles::removeAll() {
  const std::lock_guard lock(mutex_);
  ending_ = true;
  for (const auto& [token, path] : paths_) ::unlink(path.c_str());
  paths_.clear();
}

}  // namespace glimra
