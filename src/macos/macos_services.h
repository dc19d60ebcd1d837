#pragma once

#include <memory>

#include "platform/accessibility_service.h"
#include "platform/application_registry.h"
#include "platform/capture_feedback_service.h"
#include "platform/key_event_tap.h"
#include "platform/permission_service.h"
#include "platform/process_service.h"
#include "platform/window_capture_service.h"
#include "platform/window_service.h"
#include "runtime/runtime.h"

namespace glimra::macos {

// The macOS services, one Objective-C++ file each. Their classes stay in
// those files, so this header is plain C++.
std::unique_ptr<Runtime> makeRunLoopRuntime();
std::unique_ptr<PermissionService> makePrivacyPermissionService();
std::unique_ptr<KeyEventTapFactory> makeEventTapFactory();
std::unique_ptr<ProcessService> makeKqueueProcessService();
std::unique_ptr<WindowService> makeWorkspaceWindowService();
std::unique_ptr<WindowCaptureService> makeScreenCaptureKitService();
std::unique_ptr<CaptureFeedbackService> makePanelFeedbackService();
std::unique_ptr<ApplicationRegistry> makeLaunchServicesRegistry();
std::unique_ptr<AccessibilityService> makeAXAccessibilityService();

}  // namespace glimra::macos
