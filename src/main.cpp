#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <csignal>
#include <string>
#include <vector>

#include "cli/helper_entry.h"
#include "cli/termination_signals.h"
#include "platform/platform.h"
#include "protocol/ndjson_emitter.h"
#include "runtime/unfinished_files.h"

namespace {

// The way out of the process from here: the files a capture had not
// finished or reported go first (the signal watcher and the parent monitor
// remove them too; the inspection's deadline ends a mode that makes none),
// then _exit, which skips static destructors that could race worker threads.
// Everything has been written by then, since nothing is buffered.
[[noreturn]] void endProcess(glimra::UnfinishedFiles& unfinished, int status) {
  unfinished.removeAll();
  _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so that all of them inherit the block.
  glimra::blockTerminationSignals();

  // Both live until the process ends and are never destroyed.
  auto& unfinished = *new glimra::UnfinishedFiles();
  // The one writer of both streams, created first so that even a
  // command-line failure becomes an event. A reader that has closed the
  // event stream is gone, and with it any point in going on.
  auto& emitter = *new glimra::NDJSONEmitter(STDOUT_FILENO, STDERR_FILENO, [&unfinished] {
    endProcess(unfinished, glimra::kExitSuccess);
  });
  glimra::watchTerminationSignals([&unfinished] { unfinished.removeAll(); });

  // A write to a closed pipe fails with EPIPE, which the emitter handles,
  // instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);

  // A capture's buffers live for one capture. Those of 2 MiB or more have
  // mappings of their own (base/large_memory.h); from 256 KiB glibc maps
  // the rest too, so a listening helper returns to its small size between
  // captures. glibc would otherwise raise this threshold after the first
  // free and keep them. macOS's allocator has its own policy for large blocks.
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif

  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  endProcess(unfinished, glimra::runHelper(arguments, emitter, glimra::makePlatform, unfinished));
}
