/*
 * Parses the arguments, builds the platform and runs exactly one mode, chosen by visiting the
 * parsed mode variant. Any exception on that path, including a parse failure rethrown as
 * GlimraError or one from the platform factory, is caught in runHelper and handed to
 * reportFailure, which writes one error event and picks the exit status. Modes run on the calling
 * thread, and the listening modes return only if their main loop does.
 */
#include "cli/helper_entry.h"

#include <stdexcept>
#include <type_traits>

#include "cli/focused_text_target_mode.h"
#include "cli/glimra_options.h"
#include "cli/list_open_with_mode.h"
#include "cli/voice_chords_mode.h"
#include "cli/watch_mode.h"
#include "protocol/failure_catalog.h"
#include "protocol/timestamp.h"

namespace glimra {
namespace {

// Reports the two preflight answers as they stand, without the request calls that
// runRequestPermissions makes.
void runCheckPermissions(PermissionService& permissions, NDJSONEmitter& emitter) {
  const bool inputMonitoring = permissions.preflightListenEventAccess();
  const bool screenRecording = permissions.preflightScreenCaptureAccess();
  emitter.emitPermissions(inputMonitoring, screenRecording);
}

void runRequestPermissions(PermissionService& permissions, NDJSONEmitter& emitter) {
  // All four calls, always, in this order: a request may change what the
  // later preflight sees.
  const bool listenRequest = permissions.requestListenEventAccess();
  const bool captureRequest = permissions.requestScreenCaptureAccess();
  const bool listenPreflight = permissions.preflightListenEventAccess();
  const bool capturePreflight = permissions.preflightScreenCaptureAccess();
  // A permission counts as granted when either its request or its later preflight said so; for
  // example, a false request followed by a true preflight reports true.
  emitter.emitPermissions(listenRequest || listenPreflight, captureRequest || capturePreflight);
}

void runMode(const GlimraMode& mode, Platform& platform, NDJSONEmitter& emitter,
             UnfinishedFiles& unfinished) {
  std::visit(
      [&](const auto& chosen) {
        using Mode = std::decay_t<decltype(chosen)>;
        if constexpr (std::is_same_v<Mode, modes::CheckPermissions>) {
          runCheckPermissions(*platform.permissions, emitter);
        } else if constexpr (std::is_same_v<Mode, modes::RequestPermissions>) {
          runRequestPermissions(*platform.permissions, emitter);
        } else if constexpr (std::is_same_v<Mode, modes::ListOpenWith>) {
          runListOpenWithMode(chosen, emitter, *platform.applicationRegistry);
        } else if constexpr (std::is_same_v<Mode, modes::FocusedTextTarget>) {
          runFocusedTextTargetMode(chosen.pid, emitter, *platform.accessibility,
                                   *platform.runtime, *platform.processes);
        } else if constexpr (std::is_same_v<Mode, modes::Watch>) {
          runWatchMode(chosen, emitter, platform, unfinished);
        } else {
          // Any new GlimraMode alternative left unhandled above fails to compile here, instead of
          // falling through into voice chords.
          static_assert(std::is_same_v<Mode, modes::VoiceChords>);
          runVoiceChordsMode(emitter, platform, unfinished);
        }
      },
      mode);
}

}  // namespace

int runHelper(std::span<const std::string> arguments, NDJSONEmitter& emitter,
              const PlatformFactory& makePlatform, UnfinishedFiles& unfinished) {
  try {
    Result<GlimraOptions> options = GlimraOptions::parse(arguments);
    // Thrown so that a parse failure takes the same catch path as a GlimraError from a mode, and
    // so ends with status kExitUsage.
    if (!options.ok()) throw GlimraError(options.failure());
    // Built only after parsing succeeds, so bad arguments never construct the platform.
    Platform platform = makePlatform();
    runMode(options.value().mode, platform, emitter, unfinished);
    return kExitSuccess;
  } catch (...) {
    return reportFailure(std::current_exception(), emitter);
  }
}

int reportFailure(std::exception_ptr failure, NDJSONEmitter& emitter) {
  // Taken once, before the failure is sorted, so every branch stamps its event with the same time.
  const std::string capturedAt = currentTimestamp();
  try {
    std::rethrow_exception(failure);
  } catch (const GlimraError& error) {
    emitter.emitError(error.failure(), capturedAt);
    // Only a GlimraError returns here; the other two branches fall through to kExitFailure.
    return kExitUsage;
  } catch (const std::exception& error) {
    emitter.emitError(failures::helperFailed(error.what()), capturedAt);
  } catch (...) {
    emitter.emitError(failures::helperFailed("An unknown error occurred."), capturedAt);
  }
  return kExitFailure;
}

}  // namespace glimra
