#pragma once

#include "cli/glimra_options.h"
#include "platform/platform.h"
#include "protocol/ndjson_emitter.h"
#include "runtime/unfinished_files.h"

namespace glimra {

// `--watch`: prepares the private capture directory, then captures the
// frontmost window on every Option chord until the parent process goes
// away. Throws a GlimraError ("output_directory_unavailable") before
// anything listens when the directory cannot be prepared; otherwise runs
// the main loop and does not return while it runs. Capture files are
// recorded in `unfinished` until reported.
void runWatchMode(const modes::Watch& mode, NDJSONEmitter& emitter, Platform& platform,
                  UnfinishedFiles& unfinished);

}  // namespace glimra
