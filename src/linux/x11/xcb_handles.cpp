#include "linux/x11/xcb_handles.h"

#include <poll.h>
#include <sys/socket.h>
#include <xcb/xcbext.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace glimra::xcb {
namespace {

using Clock = std::chrono::steady_clock;

// A reply another thread has read into xcb's queue shows nothing on the
// descriptor, so waits look again at least this often.
constexpr auto kWaitSlice = std::chrono::milliseconds(5);

// What all connections of the process share. Never destroyed: a connect
// left behind may finish while the process exits.
struct SharedState {
  std::mutex mutex;
  // Abandoned connections, with the deadline each waited out.
  std::unordered_map<xcb_connection_t*, Duration> abandoned;
  // Connects that waited out their deadline and still wait for the server.
  int connectsLeftBehind = 0;
  // What each connection's server said of the extensions asked for (xcb
  // owns the replies, for the connection's life).
  std::map<std::pair<xcb_connection_t*, xcb_extension_t*>, const xcb_query_extension_reply_t*>
      extensions;
};

SharedState& shared() {
  static auto* state = new SharedState;
  return *state;
}

std::string seconds(Duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(duration).count()) + " s";
}

std::string describeConnectFailure(int error, const std::string& displayName) {
  const std::string quoted = "\"" + displayName + "\"";
  switch (error) {
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "Connecting to the X display " + quoted + " ran out of memory.";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return "The X display name " + quoted + " is not valid.";
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return "The X display " + quoted + " has no such screen.";
    default:
      return "Could not connect to the X display " + quoted + ".";
  }
}

// One connect, run on a thread of its own, since xcb_connect cannot be
// interrupted: against a stopped server it waits until the server goes on.
struct ConnectAttempt {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;        // guarded by mutex
  bool leftBehind = false;  // guarded by mutex: the caller stopped waiting
  Connection connection;    // guarded by mutex
  int screenNumber = 0;     // guarded by mutex
};

void runConnect(const std::shared_ptr<ConnectAttempt>& attempt, const std::string& displayName) {
  int screenNumber = 0;
  Connection connection(xcb_connect(displayName.c_str(), &screenNumber));
  std::unique_lock lock(attempt->mutex);
  attempt->done = true;
  if (!attempt->leftBehind) {
    attempt->connection = std::move(connection);
    attempt->screenNumber = screenNumber;
    attempt->finished.notify_one();
    return;
  }
  lock.unlock();
  connection.reset();
  const std::lock_guard sharedLock(shared().mutex);
  --shared().connectsLeftBehind;
}

void abandon(xcb_connection_t* connection, Duration waited) {
  {
    const std::lock_guard lock(shared().mutex);
    shared().abandoned.emplace(connection, waited);
  }
  ::shutdown(xcb_get_file_descriptor(connection), SHUT_RDWR);
  // xcb sees the shut socket at its next read, which this thread makes
  // unless another one is reading already; either way the error shows at
  // once, not at some later request.
  for (int attempt = 0; attempt < 100 && xcb_connection_has_error(connection) == 0; ++attempt) {
    if (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      std::free(event);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// A round trip: once its reply is in, so is every earlier answer.
bool sync(xcb_connection_t* connection) {
  return awaitReply<xcb_get_input_focus_reply_t>(connection, xcb_get_input_focus(connection)) !=
         nullptr;
}

}  // namespace

void disconnect(xcb_connection_t* connection) {
  {
    const std::lock_guard lock(shared().mutex);
    shared().abandoned.erase(connection);
    std::erase_if(shared().extensions,
                  [connection](const auto& known) { return known.first.first == connection; });
  }
  xcb_disconnect(connection);
}

Connection connectToDisplay(int* screenNumber, std::string* failure) {
  const char* displayName = std::getenv("DISPLAY");
  if (displayName == nullptr || *displayName == '\0') {
    if (failure != nullptr) *failure = "DISPLAY is not set.";
    return nullptr;
  }
  return connectToNamedDisplay(displayName, screenNumber, failure);
}

Connection connectToNamedDisplay(const std::string& displayName, int* screenNumber,
                                 std::string* failure) {
  const auto fail = [&](std::string description) {
    if (failure != nullptr) *failure = std::move(description);
    return nullptr;
  };
  const std::string notAnswered = "The X display \"" + displayName + "\" did not answer within " +
                                  seconds(kConnectTimeout) + ".";
  {
    const std::lock_guard lock(shared().mutex);
    if (shared().connectsLeftBehind > 0) return fail(notAnswered);
  }

  auto attempt = std::make_shared<ConnectAttempt>();
  try {
    std::thread(runConnect, attempt, displayName).detach();
  } catch (const std::system_error& error) {
    return fail("Could not connect to the X display: " + std::string(error.what()));
  }
  std::unique_lock lock(attempt->mutex);
  if (!attempt->finished.wait_for(lock, kConnectTimeout, [&] { return attempt->done; })) {
    attempt->leftBehind = true;
    const std::lock_guard sharedLock(shared().mutex);
    ++shared().connectsLeftBehind;
    return fail(notAnswered);
  }
  Connection connection = std::move(attempt->connection);
  if (const int error = xcb_connection_has_error(connection.get()); error != 0) {
    return fail(describeConnectFailure(error, displayName));
  }
  if (screenNumber != nullptr) *screenNumber = attempt->screenNumber;
  return connection;
}

bool connectionBroken(xcb_connection_t* connection) {
  // An end of file among what it reads marks the connection broken.
  while (const Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
  }
  return xcb_connection_has_error(connection) != 0;
}

std::string describeFailure(xcb_connection_t* connection) {
  {
    const std::lock_guard lock(shared().mutex);
    const auto abandoned = shared().abandoned.find(connection);
    if (abandoned != shared().abandoned.end()) {
      return "The X display did not answer within " + seconds(abandoned->second) + ".";
    }
  }
  switch (xcb_connection_has_error(connection)) {
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "The X connection ran out of memory.";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED:
      return "A request was longer than the X server accepts.";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED:
      return "The X server does not offer an extension that was asked for.";
    case XCB_CONN_CLOSED_FDPASSING_FAILED:
      return "A file descriptor could not be passed to the X server.";
    default:
      return "The connection to the X display was lost.";
  }
}

void* awaitAnswer(xcb_connection_t* connection, unsigned int sequence, xcb_generic_error_t** error,
                  Duration timeout) {
  *error = nullptr;
  // The request may still sit in xcb's buffer, and no answer comes to a
  // request the server has not seen.
  xcb_flush(connection);
  const Clock::time_point deadline = Clock::now() + timeout;
  while (true) {
    void* reply = nullptr;
    // Also answers at once, with nothing, when the connection has failed.
    if (xcb_poll_for_reply(connection, sequence, &reply, error) != 0) return reply;
    const Duration left = deadline - Clock::now();
    if (left <= Duration::zero()) {
      abandon(connection, timeout);
      return nullptr;
    }
    pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
    const auto slice =
        std::chrono::ceil<std::chrono::milliseconds>(std::min<Duration>(left, kWaitSlice));
    ::poll(&readable, 1, static_cast<int>(slice.count()));
  }
}

bool requestSucceeded(xcb_connection_t* connection, xcb_void_cookie_t cookie, Error* error) {
  xcb_flush(connection);
  void* reply = nullptr;
  xcb_generic_error_t* received = nullptr;
  // The outcome is known once an answer to a later request has been read:
  // then it costs no round trip. Otherwise one brings it, since the server
  // answers in order.
  if (xcb_poll_for_reply(connection, cookie.sequence, &reply, &received) == 0) {
    if (!sync(connection)) return false;
    xcb_poll_for_reply(connection, cookie.sequence, &reply, &received);
  }
  Error owned(received);
  // A failed connection answers every request at once, with nothing.
  if (xcb_connection_has_error(connection) != 0) return false;
  const bool succeeded = owned == nullptr;
  if (error != nullptr) *error = std::move(owned);
  return succeeded;
}

void discardError(xcb_connection_t* connection, xcb_void_cookie_t cookie) {
  xcb_discard_reply(connection, cookie.sequence);
}

void learnExtensions(xcb_connection_t* connection,
                     std::initializer_list<xcb_extension_t*> extensions) {
  std::vector<xcb_extension_t*> unknown;
  {
    const std::lock_guard lock(shared().mutex);
    for (xcb_extension_t* extension : extensions) {
      if (!shared().extensions.contains({connection, extension})) unknown.push_back(extension);
    }
  }
  if (unknown.empty()) return;
  // Prefetching sends each QueryExtension; after one round trip all the
  // replies are in, and xcb_get_extension_data takes them without waiting.
  for (xcb_extension_t* extension : unknown) xcb_prefetch_extension_data(connection, extension);
  if (!sync(connection)) return;
  const std::lock_guard lock(shared().mutex);
  for (xcb_extension_t* extension : unknown) {
    if (const xcb_query_extension_reply_t* data = xcb_get_extension_data(connection, extension)) {
      shared().extensions.emplace(std::pair(connection, extension), data);
    }
  }
}

const xcb_query_extension_reply_t* extensionData(xcb_connection_t* connection,
                                                 xcb_extension_t* extension) {
  learnExtensions(connection, {extension});
  const std::lock_guard lock(shared().mutex);
  const auto known = shared().extensions.find({connection, extension});
  return known == shared().extensions.end() ? nullptr : known->second;
}

xcb_screen_t* screenOfDisplay(xcb_connection_t* connection, int screenNumber) {
  const xcb_setup_t* setup = xcb_get_setup(connection);
  if (setup == nullptr) return nullptr;  // the connection has failed
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
  for (int index = 0; screens.rem > 0; ++index, xcb_screen_next(&screens)) {
    if (index == screenNumber) return screens.data;
  }
  return nullptr;
}

std::optional<std::uint8_t> xinput22Opcode(xcb_connection_t* connection) {
  const xcb_query_extension_reply_t* extension = extensionData(connection, &xcb_input_id);
  if (extension == nullptr || !extension->present) return std::nullopt;

  // The server answers with the highest version it supports up to the one
  // asked for, and learns which version this client speaks: from 2.1 on,
  // raw events reach every client that selects them, even during a grab.
  const auto version = awaitReply<xcb_input_xi_query_version_reply_t>(
      connection, xcb_input_xi_query_version(connection, 2, 2));
  if (!version) return std::nullopt;
  if (version->major_version < 2 || (version->major_version == 2 && version->minor_version < 2)) {
    return std::nullopt;
  }
  return extension->major_opcode;
}

}  // namespace glimra::xcb
