#include <CoreGraphics/CoreGraphics.h>

#include "macos/macos_services.h"

namespace glimra::macos {
namespace {

// Input Monitoring and Screen Recording as the privacy database (TCC) holds
// them for this executable's identity (the bundle identifier of its
// embedded Info.plist, and its code signature). The requests show the
// system's prompt only while the user has not decided; afterwards only
// System Settings changes the answer.
class PrivacyPermissionService final : public PermissionService {
 public:
  bool preflightListenEventAccess() override { return CGPreflightListenEventAccess(); }
  bool preflightScreenCaptureAccess() override { return CGPreflightScreenCaptureAccess(); }
  bool requestListenEventAccess() override { return CGRequestListenEventAccess(); }
  bool requestScreenCaptureAccess() override { return CGRequestScreenCaptureAccess(); }
};

}  // namespace

std::unique_ptr<PermissionService> makePrivacyPermissionService() {
  return std::make_unique<PrivacyPermissionService>();
}

}  // namespace glimra::macos
