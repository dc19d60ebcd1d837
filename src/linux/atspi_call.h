#pragma once

#include <atspi/atspi.h>

#include <chrono>
#include <optional>
#include <utility>

#include "platform/accessibility_service.h"

// Calls through libatspi and what their failures mean, as the core's
// statuses. Main thread only.

namespace glimra::atspi {

using Status = AccessibilityStatus;

// One libatspi call: when it started and the GError it may set.
class AtspiCall {
  using Clock = std::chrono::steady_clock;

 public:
  AtspiCall() = default;
  ~AtspiCall() {
    if (error_ != nullptr) g_error_free(error_);
  }
  AtspiCall(const AtspiCall&) = delete;
  AtspiCall& operator=(const AtspiCall&) = delete;

  GError** error() { return &error_; }
  bool reportedError() const { return error_ != nullptr; }
  // Whether it lasted the whole method-call timeout.
  bool waitedOutTimeout() const;

 private:
  GError* error_ = nullptr;
  const Clock::time_point started_ = Clock::now();
};

// The status that ended a query.
struct Failure {
  Status status;
};

// A value, or the failure that ended the query.
template <typename T>
class Fallible {
 public:
  Fallible(T value) : value_(std::move(value)) {}         // NOLINT: implicit by design
  Fallible(Failure failure) : status_(failure.status) {}  // NOLINT
  bool ok() const { return status_ == Status::kSuccess; }
  Status status() const { return status_; }
  Failure failure() const { return Failure{status_}; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  const T& value() const { return *value_; }

 private:
  Status status_ = Status::kSuccess;
  std::optional<T> value_;
};

// What went wrong with `accessible` or the bus, if anything, after a call
// that failed or answered suspiciously. libatspi reports many failures
// without a GError (a failed GetState is a set holding STATE_DEFUNCT, a
// failed ChildCount -1, a failed GetRole over a peer-to-peer connection the
// role it had), so the call's duration and two questions of our own decide:
// the bus gone kAPIDisabled, the application gone (as libatspi saw it, or
// as the bus daemon says) kInvalidElement, a call that lasted the whole
// method-call timeout kCannotComplete, and else whatever asking the element
// directly shows. Nothing means the element answers: the suspicious answer
// was a real one.
std::optional<Status> diagnose(AtspiAccessible* accessible, const AtspiCall& call);

// The failure diagnose finds, kFailure when the element seems fine.
Failure failureOf(AtspiAccessible* accessible, const AtspiCall& call);

}  // namespace glimra::atspi
