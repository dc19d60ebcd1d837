/*
 * Feeds each key event to a shared voice chord monitor, whose detected modifier chords are written
 * as voiceChord events, and runs it through the common listening mode.
 */
#include "cli/voice_chords_mode.h"

#include "cli/listening_mode.h"
#include "listeners/voice_chord_monitor.h"

namespace glimra {

void runVoiceChordsMode(NDJSONEmitter& emitter, Platform& platform, UnfinishedFiles& unfinished) {
  auto monitor =
      std::make_shared<VoiceChordMonitor>([&emitter](const std::vector<std::string>& modifiers) {
        emitter.emit(voiceChordEvent(modifiers));
      });
  // Both callbacks capture the same monitor, so resetDetection clears the very state that
  // handleEvent builds.
  runListeningMode(
      {.listener = failures::Listener::voiceChord,
       .mask = VoiceChordMonitor::kEventMask,
       .handleEvent = [monitor](const KeyEvent& event) { monitor->handleEvent(event); },
       .resetDetection = [monitor] { monitor->reset(); }},
      emitter, platform, unfinished);
}

}  // namespace glimra
