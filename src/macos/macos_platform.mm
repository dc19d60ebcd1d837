#include "macos/macos_services.h"
#include "platform/platform.h"

namespace glimra {

Platform makePlatform() {
  Platform platform;
  platform.runtime = macos::makeRunLoopRuntime();
  platform.permissions = macos::makePrivacyPermissionService();
  platform.keyEventTaps = macos::makeEventTapFactory();
  platform.processes = macos::makeKqueueProcessService();
  platform.windows = macos::makeWorkspaceWindowService();
  platform.windowCapture = macos::makeScreenCaptureKitService();
  platform.captureFeedback = macos::makePanelFeedbackService();
  platform.applicationRegistry = macos::makeLaunchServicesRegistry();
  platform.accessibility = macos::makeAXAccessibilityService();
  return platform;
}

}  // namespace glimra
