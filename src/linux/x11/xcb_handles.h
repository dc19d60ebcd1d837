#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace glimra::xcb {

struct FreeDeleter {
  void operator()(void* pointer) const { std::free(pointer); }
};

// A reply or error that xcb hands over ("transfer full"): freed with free().
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;
using Error = Reply<xcb_generic_error_t>;

// Disconnects, and forgets that the connection was abandoned.
void disconnect(xcb_connection_t* connection);

struct ConnectionDeleter {
  void operator()(xcb_connection_t* connection) const { disconnect(connection); }
};

// A connection to the X server, disconnected when released. xcb_connect
// always returns an object, even on failure, and it must be disconnected.
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// ---- Deadlines ----------------------------------------------------------
//
// A server that is stopped, or hung, never answers, and xcb waits for it
// without limit. Every wait here has a deadline instead. A local server
// answers a round trip in about 30 us and opens a connection in well under
// a millisecond; the deadlines leave room for a slow network link and a busy
// server, yet keep the main thread (which also hears the keys) and a
// capture (6 s in all) from stalling for long.
using Duration = std::chrono::steady_clock::duration;
// Opening a connection: xcb_connect reads the server's setup synchronously.
inline constexpr Duration kConnectTimeout = std::chrono::seconds(2);
// Any request's reply, and a checked request's answer.
inline constexpr Duration kReplyTimeout = std::chrono::seconds(1);
// A window's pixels: the largest frame read (2^28 pixels, 1 GiB) took
// 1.6 s from Xvfb with a plain GetImage; this leaves room for a busy machine.
inline constexpr Duration kImageReplyTimeout = std::chrono::seconds(4);

// Opens the display named by DISPLAY (or `displayName`) within
// kConnectTimeout; empty when no server answers there, with the reason in
// `failure` when given. `screenNumber` receives the default screen. A
// connect that waited out its deadline is left to finish on its own thread
// (xcb cannot interrupt it); until it has, the next ones fail at once.
Connection connectToDisplay(int* screenNumber = nullptr, std::string* failure = nullptr);
Connection connectToNamedDisplay(const std::string& displayName, int* screenNumber,
                                 std::string* failure = nullptr);

// Why a connection cannot be used, for an error's description: it was
// abandoned, the server went away, memory ran out, ...
std::string describeFailure(xcb_connection_t* connection);

// Waits at most `timeout` for the answer to request `sequence`: the reply,
// or null with the X error (if any) in `error`. A server that does not
// answer in time counts as gone: the connection is abandoned, its socket
// shut down, which wakes every other thread waiting on it, and xcb reports
// an error on it from then on, so each owner drops it and opens a new one.
void* awaitAnswer(xcb_connection_t* connection, unsigned int sequence, xcb_generic_error_t** error,
                  Duration timeout);

// The typed reply to `cookie`; null when the server answered with an error
// (handed to `error` when given), did not answer in time, or is gone.
template <typename T, typename Cookie>
Reply<T> awaitReply(xcb_connection_t* connection, Cookie cookie, Error* error = nullptr,
                    Duration timeout = kReplyTimeout) {
  xcb_generic_error_t* received = nullptr;
  Reply<T> reply(static_cast<T*>(awaitAnswer(connection, cookie.sequence, &received, timeout)));
  Error owned(received);
  if (error != nullptr) *error = std::move(owned);
  return reply;
}

// Whether a checked request without a reply succeeded; its X error, if any,
// goes to `error`. The server answers such a request only when it fails, so
// the answer to a later request is what shows that it did not: one already
// read costs nothing, else a round trip (within kReplyTimeout) brings one.
// False, with no error, when the connection has failed.
bool requestSucceeded(xcb_connection_t* connection, xcb_void_cookie_t cookie,
                      Error* error = nullptr);

// For a checked request whose failure changes nothing (freeing a
// resource, setting a property): costs no round trip, and its error,
// should one come, is dropped as it arrives, so nothing waits in the event
// queue of a connection that reads none. Sent with the next flush.
void discardError(xcb_connection_t* connection, xcb_void_cookie_t cookie);

// What the server said of an extension (present, major opcode); null when
// it did not answer. Asked once per connection, with a deadline, and kept:
// xcb_get_extension_data alone, and every first request of an extension,
// wait for that answer without one.
const xcb_query_extension_reply_t* extensionData(xcb_connection_t* connection,
                                                 xcb_extension_t* extension);
// Asks for all of `extensions` at once: one round trip for those not yet known.
void learnExtensions(xcb_connection_t* connection,
                     std::initializer_list<xcb_extension_t*> extensions);

// Whether the connection has broken, most often because its server went
// away. xcb learns of that only when it next reads or writes, so a
// connection idle since then still looks whole: this reads what has come
// in, which drops any events, for connections that select none.
bool connectionBroken(xcb_connection_t* connection);

// The screen with the given number, or null.
xcb_screen_t* screenOfDisplay(xcb_connection_t* connection, int screenNumber);

// The major opcode of XInput, which marks its events, when the server
// offers XInput 2.2 or later; empty otherwise.
std::optional<std::uint8_t> xinput22Opcode(xcb_connection_t* connection);

}  // namespace glimra::xcb
