/*
 * Makes the helper an accessory application, builds the key listener and the parent monitor,
 * starts the monitor before the listener, and then blocks the main thread in the main loop.
 */
#include "cli/listening_mode.h"

#include "cli/parent_process_monitor.h"

namespace glimra {

void runListeningMode(KeyListenerProfile profile, NDJSONEmitter& emitter, Platform& platform,
                      UnfinishedFiles& unfinished) {
  // No Dock icon, but the capture flash may still show.
  platform.processes->becomeAccessoryApplication();
  MainLoop& mainLoop = platform.runtime->mainLoop();
  const std::shared_ptr<KeyListener> listener = KeyListener::create(
      std::move(profile), emitter, mainLoop, *platform.permissions, *platform.keyEventTaps);
  const std::shared_ptr<ParentProcessMonitor> parentMonitor =
      ParentProcessMonitor::create(*platform.processes, *platform.runtime, unfinished);

  parentMonitor->start();
  listener->start();
  mainLoop.run();
}

}  // namespace glimra
