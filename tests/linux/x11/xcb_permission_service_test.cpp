/*
 * Checks XcbPermissionService against the DISPLAY environment that ScopedDisplay sets for the
 * lifetime of each test, with PrivateXServer supplying a real X server where one is needed. Input
 * listening and screen capture are both granted when a server answers on that display, and both
 * are denied otherwise, in the preflight form and in the request form. The last two tests show
 * that the answer is worked out again on each call: a grant turns into a denial once the server
 * stops, and a denial turns into a grant once a server starts.
 */
#include "linux/x11/xcb_permission_service.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/private_x_server.h"
#include "support/scoped_display.h"

namespace glimra {
namespace {

using testing::ScopedDisplay;

TEST(XcbPermissionServiceTest, GrantsBothOnAnXServerWithXInput) {
  const auto server = testing::PrivateXServer::start();
  const ScopedDisplay display(server->display().c_str());
  XcbPermissionService permissions;
  EXPECT_TRUE(permissions.preflightListenEventAccess());
  EXPECT_TRUE(permissions.preflightScreenCaptureAccess());
  EXPECT_TRUE(permissions.requestListenEventAccess());
  EXPECT_TRUE(permissions.requestScreenCaptureAccess());
}

TEST(XcbPermissionServiceTest, DeniesBothWithoutADisplay) {
  // Four displays that cannot work: DISPLAY unset, an empty name, a display number with no server,
  // and a name that does not parse as a display. Each must deny all four queries, and here the
  // requests are asked before any preflight.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", ":4095", "nonsense"}) {
    const ScopedDisplay display(unusable);
    XcbPermissionService permissions;
    EXPECT_FALSE(permissions.requestListenEventAccess()) << (unusable ? unusable : "unset");
    EXPECT_FALSE(permissions.requestScreenCaptureAccess());
    EXPECT_FALSE(permissions.preflightListenEventAccess());
    EXPECT_FALSE(permissions.preflightScreenCaptureAccess());
  }
}

TEST(XcbPermissionServiceTest, DeniesBothOnceTheServerIsGone) {
  // A number no other test's server takes once this one is gone: the
  // service would connect to that one.
  auto server = testing::PrivateXServer::start({.displayNumber = testing::spareDisplayNumber()});
  const ScopedDisplay display(server->display().c_str());
  XcbPermissionService permissions;
  ASSERT_TRUE(permissions.preflightListenEventAccess());
  // The server stops after a grant has been seen, so the next queries must reach the display again
  // instead of reusing that grant.
  server.reset();
  EXPECT_FALSE(permissions.preflightScreenCaptureAccess());
  EXPECT_FALSE(permissions.preflightListenEventAccess());
}

TEST(XcbPermissionServiceTest, GrantsOnceAServerAnswersOnTheDisplayItLacked) {
  const int number = testing::spareDisplayNumber();
  const std::string name = ":" + std::to_string(number);
  const ScopedDisplay display(name.c_str());
  XcbPermissionService permissions;
  EXPECT_FALSE(permissions.preflightListenEventAccess());

  const auto server = testing::PrivateXServer::start({.displayNumber = number});
  EXPECT_TRUE(permissions.preflightListenEventAccess());
  EXPECT_TRUE(permissions.preflightScreenCaptureAccess());
}

}  // namespace
}  // namespace glimra
