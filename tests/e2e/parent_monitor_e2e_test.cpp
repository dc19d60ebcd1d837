// The helper lives only as long as the process that started it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/helper_process.h"
#include "support/private_x_server.h"

namespace glimra {
namespace {

using namespace std::chrono_literals;
using testing::awaitExitStatus;
using testing::HelperUnderIntermediateParent;
using testing::ScopedSubreaper;

TEST(ParentMonitorTest, TheHelperEndsQuietlyWithStatusZeroWhenItsParentEnds) {
  const auto server = testing::PrivateXServer::start();
  const ScopedSubreaper subreaper;
  HelperUnderIntermediateParent helper(
      {.arguments = {"--voice-chords"}, .environment = {{"DISPLAY", server->display()}}});

  // Listening: the first line is `ready`.
  std::string output;
  while (output.find('\n') == std::string::npos) {
    char byte;
    ASSERT_EQ(::read(helper.outputFd(), &byte, 1), 1) << output;
    output += byte;
  }
  EXPECT_EQ(output, "{\"type\":\"ready\"}\n");

  helper.endParent();
  EXPECT_EQ(awaitExitStatus(helper.helperPid(), 10s), 0);
  std::string rest;
  EXPECT_TRUE(testing::readUntilEnd(helper.outputFd(), rest, 5s));
  EXPECT_EQ(rest, "") << "nothing on either stream after the parent ends";
}

TEST(ParentMonitorTest, AHelperWhoseParentIsInitEndsAtOnceAndSilently) {
  HelperUnderIntermediateParent helper(
      {.arguments = {"--voice-chords"}, .environment = {{"DISPLAY", std::nullopt}}, .orphaned = true});
  if (helper.parentAtStart() != 1) {
    GTEST_SKIP() << "orphans here go to a subreaper (pid " << helper.parentAtStart()
                 << "), not to init";
  }
  // It is init's child now: its end shows as the end of its output.
  std::string output;
  EXPECT_TRUE(testing::readUntilEnd(helper.outputFd(), output, 10s));
  EXPECT_EQ(output, "");
}

}  // namespace
}  // namespace glimra
