#pragma once

namespace glimra {

// Standard error belongs to the protocol, and standard output is the
// protocol: from the first call on, every message of GLib and of the
// libraries that log through it (GIO, GSettings, libatspi's "dbind") is
// dropped, whichever way it is logged (g_log, structured logging,
// g_print, g_printerr). A fatal message still ends the process, as GLib
// does after any handler, only without a word. Idempotent; any thread.
void silenceGLibMessages();

}  // namespace glimra
