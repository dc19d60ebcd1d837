#import <AppKit/AppKit.h>
#include <CoreServices/CoreServices.h>

#include <vector>

#include "macos/cf_ref.h"
#include "macos/macos_services.h"
#include "macos/ns_string.h"

namespace glimra::macos {
namespace {

// LSCopyApplicationURLsForURL is deprecated since macOS 12 in favour of
// NSWorkspace's URLsForApplicationsToOpenURL:, which takes no role mask; the
// listing needs the mask (every role for a file, viewers for the web).
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
std::optional<std::vector<RegistryElement>> applicationsFor(NSURL* url, LSRolesMask roles) {
  if (url == nil) return std::nullopt;
  CFRef<CFArrayRef> found(LSCopyApplicationURLsForURL((__bridge CFURLRef)url, roles));
#pragma clang diagnostic pop
  if (!found) return std::nullopt;
  std::vector<RegistryElement> elements;
  for (id element in (__bridge NSArray*)found.get()) {
    // Locations are file URLs; anything else has none, and is skipped.
    if (![element isKindOfClass:[NSURL class]] || ![element isFileURL]) {
      elements.push_back({});
      continue;
    }
    elements.push_back({utf8String([element path])});
  }
  return elements;
}

std::optional<std::string> stringValue(NSBundle* bundle, NSString* key) {
  id value = [bundle objectForInfoDictionaryKey:key];
  if (![value isKindOfClass:[NSString class]]) return std::nullopt;
  return utf8String(value);
}

// The applications LaunchServices registers for documents and addresses;
// an application is its bundle, a folder ending in ".app".
class LaunchServicesRegistry final : public ApplicationRegistry {
 public:
  std::string_view applicationPathSuffix() const override { return ".app"; }

  std::optional<std::vector<RegistryElement>> applicationsForFile(
      const std::filesystem::path& file) override {
    // The path's own bytes, whatever their encoding, name the file.
    return applicationsFor([NSURL fileURLWithFileSystemRepresentation:file.c_str()
                                                          isDirectory:NO
                                                        relativeToURL:nil],
                           kLSRolesAll);
  }

  std::optional<std::vector<RegistryElement>> viewersOfWebAddress(
      std::string_view webAddress) override {
    return applicationsFor([NSURL URLWithString:nsString(webAddress)], kLSRolesViewer);
  }

  // Textual: "." and ".." are resolved without following links, as
  // NSURL's standardizedURL does; NSURL's path drops a trailing separator.
  std::string standardizedPath(std::string_view applicationLocation) override {
    NSURL* url = [NSURL fileURLWithPath:nsString(applicationLocation)].standardizedURL;
    return utf8String(url.path).value_or(std::string(applicationLocation));
  }

  std::optional<ApplicationDescription> openApplication(
      std::string_view applicationLocation) override {
    NSBundle* bundle = [NSBundle bundleWithPath:nsString(applicationLocation)];
    if (bundle == nil) return std::nullopt;
    // Localized values where the bundle has them.
    return ApplicationDescription{.displayName = stringValue(bundle, @"CFBundleDisplayName"),
                                  .name = stringValue(bundle, @"CFBundleName"),
                                  .identifier = utf8String(bundle.bundleIdentifier)};
  }
};

}  // namespace

std::unique_ptr<ApplicationRegistry> makeLaunchServicesRegistry() {
  return std::make_unique<LaunchServicesRegistry>();
}

}  // namespace glimra::macos
