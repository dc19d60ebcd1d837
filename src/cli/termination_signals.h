#pragma once

#include <functional>

namespace glimra {

// SIGTERM, SIGINT and SIGHUP: the signals a process gets when it is asked
// to stop. A signal handler could do almost nothing safely, so the helper
// blocks them in every thread and one thread of its own waits for them.

// Blocks the signals in the calling thread. Call first thing in `main`,
// before any thread exists: threads inherit the block, so none of them can
// be ended by these signals behind the watcher's back.
void blockTerminationSignals();

// Starts the thread that waits for one of the signals, runs `beforeEnd`
// and then ends the process as the signal's default action would, so the
// parent sees the conventional status. When no thread can be had, unblocks
// the signals again in the calling thread and returns false.
bool watchTerminationSignals(std::function<void()> beforeEnd);

}  // namespace glimra
