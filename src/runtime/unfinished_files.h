#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace glimra {

// The files of this process that must not outlive it unfinished: a
// capture's temporary file while it is written, and the finished PNG until
// the host has been told of it. Every way the process ends (the parent's
// death, a terminating signal, a host that stopped reading, a normal exit)
// calls `removeAll` first.
//
// Any thread. Files are created and renamed under the lock `removeAll`
// takes, so a file is either recorded or never made, and once `removeAll`
// has run nothing new is made. The entry creates one registry for the
// process and never destroys it; tests make their own.
class UnfinishedFiles {
 public:
  using Token = std::uint64_t;

  UnfinishedFiles() = default;
  UnfinishedFiles(const UnfinishedFiles&) = delete;
  UnfinishedFiles& operator=(const UnfinishedFiles&) = delete;

  // Creates a new file from `pattern`, whose last six characters are
  // "XXXXXX" (mkostemp, close-on-exec), and records it. The descriptor, or
  // -1 with errno set; ECANCELED once the process is ending.
  int createTemporary(std::string& pattern, Token& token);

  // Renames the recorded file to `target`, which is recorded in its place.
  // False with errno set; the file then stays recorded under its old name.
  bool rename(Token token, const std::string& target);

  // The file is finished: it stays when the process ends.
  void forget(Token token);

  // Removes the file now and forgets it.
  void remove(Token token);

  // Removes every recorded file and refuses new ones: the process is
  // ending. Safe to call more than once and from several threads.
  void removeAll();

 private:
  std::mutex mutex_;
  std::map<Token, std::string> paths_;  // guarded by mutex_
  Token nextToken_ = 1;                 // guarded by mutex_
  bool ending_ = false;                 // guarded by mutex_
};

}  // namespace glimra
