#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace glimra {

// Why a platform call could not answer at all, as opposed to answering
// "none": the display is gone or did not answer in time, memory ran out.
// The description is the platform's own, for the message of a failure.
struct PlatformError {
  std::string description;
};

// The answer of a platform call that asks another process, or the error
// that kept it from answering.
template <typename T>
class [[nodiscard]] PlatformResult {
 public:
  template <typename U = T>
  requires std::constructible_from<T, U&&> &&
      (!std::same_as<std::remove_cvref_t<U>, PlatformResult>)PlatformResult(U&& value)
      : outcome_(std::in_place_index<0>, std::forward<U>(value)) {}
  PlatformResult(PlatformError error) : outcome_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return outcome_.index() == 0; }
  const T& value() const { return std::get<0>(outcome_); }
  T& value() { return std::get<0>(outcome_); }
  const PlatformError& error() const { return std::get<1>(outcome_); }

 private:
  std::variant<T, PlatformError> outcome_;
};

}  // namespace glimra
