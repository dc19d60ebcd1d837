#pragma once

#import <AppKit/AppKit.h>

#include "macos/ns_string.h"
#include "platform/window_service.h"

namespace glimra::macos {

// An application as the core sees it; the handle is its process id, which
// the window service's icon lookup asks NSRunningApplication for again.
inline RunningApplication runningApplicationFrom(NSRunningApplication* application) {
  return {.processIdentifier = application.processIdentifier,
          .isTerminated = static_cast<bool>(application.isTerminated),
          .bundleIdentifier = utf8String(application.bundleIdentifier),
          .localizedName = utf8String(application.localizedName),
          .handle = static_cast<std::uint64_t>(application.processIdentifier)};
}

}  // namespace glimra::macos
