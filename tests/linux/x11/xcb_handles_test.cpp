#include "linux/x11/xcb_handles.h"

#include <gtest/gtest.h>
#include <xcb/bigreq.h>

#include <chrono>
#include <future>
#include <string>

#include "support/eventually.h"
#include "support/private_x_server.h"
#include "support/scoped_display.h"

namespace glimra {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::PrivateXServer;
using testing::ScopedDisplay;

// What a wait may take beyond its deadline: the slices, the shutdown, a
// loaded machine. A hang shows as far more.
constexpr auto kSlack = 1500ms;

class XcbDeadlineTest : public ::testing::Test {
 protected:
  XcbDeadlineTest() : server_(PrivateXServer::start()), display_(server_->display().c_str()) {}

  std::unique_ptr<PrivateXServer> server_;
  ScopedDisplay display_;
};

TEST_F(XcbDeadlineTest, AConnectToAFrozenServerFailsInTimeAndOneLeftBehindHoldsOffTheNext) {
  server_->freeze();
  std::string failure;
  Clock::time_point start = Clock::now();
  EXPECT_FALSE(xcb::connectToDisplay(nullptr, &failure));
  EXPECT_LT(Clock::now() - start, xcb::kConnectTimeout + kSlack);
  const std::string expected =
      "The X display \"" + server_->display() + "\" did not answer within 2 s.";
  EXPECT_EQ(failure, expected);

  // The first connect still waits for the server, so this one does not start.
  start = Clock::now();
  EXPECT_FALSE(xcb::connectToDisplay(nullptr, &failure));
  EXPECT_LT(Clock::now() - start, 500ms);
  EXPECT_EQ(failure, expected);

  // Once the server goes on, the connect left behind ends and new ones work.
  server_->resume();
  EXPECT_TRUE(testing::eventually([] { return xcb::connectToDisplay() != nullptr; }));
}

TEST_F(XcbDeadlineTest, ARoundTripToAFrozenServerAbandonsTheConnectionForEveryThread) {
  xcb::Connection connection = xcb::connectToDisplay();
  ASSERT_TRUE(connection);
  xcb_connection_t* c = connection.get();
  ASSERT_TRUE(xcb::awaitReply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c)));

  server_->freeze();
  // Another thread waits on the same connection with a far later deadline.
  std::future<bool> patient = std::async(std::launch::async, [c] {
    return xcb::awaitReply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c), nullptr, 60s) !=
           nullptr;
  });
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(xcb::awaitReply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c)));
  EXPECT_LT(Clock::now() - start, xcb::kReplyTimeout + kSlack);
  ASSERT_EQ(patient.wait_for(kSlack), std::future_status::ready) << "the other wait goes on";
  EXPECT_FALSE(patient.get());

  EXPECT_NE(xcb_connection_has_error(c), 0);
  EXPECT_EQ(xcb::describeFailure(c), "The X display did not answer within 1 s.");
  // Later requests on it fail at once, checked ones and extension queries too.
  const Clock::time_point later = Clock::now();
  EXPECT_FALSE(xcb::requestSucceeded(c, xcb_map_window_checked(c, 1)));
  EXPECT_EQ(xcb::extensionData(c, &xcb_big_requests_id), nullptr);
  EXPECT_LT(Clock::now() - later, 100ms);
}

TEST_F(XcbDeadlineTest, ACheckedRequestReportsItsErrorAfterOneRoundTrip) {
  xcb::Connection connection = xcb::connectToDisplay();
  ASSERT_TRUE(connection);
  xcb_connection_t* c = connection.get();
  xcb::Error error;
  EXPECT_FALSE(xcb::requestSucceeded(c, xcb_map_window_checked(c, 0x7fffffu), &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_code, XCB_WINDOW);
  const xcb_window_t root = xcb::screenOfDisplay(c, 0)->root;
  EXPECT_TRUE(xcb::requestSucceeded(c, xcb_map_window_checked(c, root), &error));
  EXPECT_FALSE(error);
  EXPECT_EQ(xcb_connection_has_error(c), 0);
}

TEST_F(XcbDeadlineTest, OutcomesAndExtensionsAlreadyKnownNeedNoRoundTrip) {
  xcb::Connection connection = xcb::connectToDisplay();
  ASSERT_TRUE(connection);
  xcb_connection_t* c = connection.get();
  const xcb_window_t root = xcb::screenOfDisplay(c, 0)->root;
  const xcb_void_cookie_t failing = xcb_map_window_checked(c, 0x7fffffu);
  const xcb_void_cookie_t succeeding = xcb_map_window_checked(c, root);
  // The answer to a later request shows how both ended.
  ASSERT_TRUE(xcb::awaitReply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c)));
  ASSERT_NE(xcb::extensionData(c, &xcb_big_requests_id), nullptr);

  // A round trip now would wait out its deadline and abandon the connection.
  server_->freeze();
  const Clock::time_point start = Clock::now();
  xcb::Error error;
  EXPECT_FALSE(xcb::requestSucceeded(c, failing, &error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->error_code, XCB_WINDOW);
  EXPECT_TRUE(xcb::requestSucceeded(c, succeeding, &error));
  EXPECT_FALSE(error);
  const xcb_query_extension_reply_t* bigRequests = xcb::extensionData(c, &xcb_big_requests_id);
  ASSERT_NE(bigRequests, nullptr);
  EXPECT_TRUE(bigRequests->present);
  EXPECT_LT(Clock::now() - start, 100ms);
  EXPECT_EQ(xcb_connection_has_error(c), 0);
  server_->resume();
}

TEST_F(XcbDeadlineTest, AServerThatIsGoneIsDescribedAsLost) {
  xcb::Connection connection = xcb::connectToDisplay();
  ASSERT_TRUE(connection);
  server_.reset();
  xcb_connection_t* c = connection.get();
  EXPECT_FALSE(xcb::awaitReply<xcb_get_input_focus_reply_t>(c, xcb_get_input_focus(c)));
  EXPECT_EQ(xcb::describeFailure(c), "The connection to the X display was lost.");
}

}  // namespace
}  // namespace glimra
