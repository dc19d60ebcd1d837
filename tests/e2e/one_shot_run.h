#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/helper_process.h"

namespace glimra::testing {

// Runs a one-shot mode of the helper to its end and returns the one event
// it writes. A test failure unless that event comes within `timeout`, no
// other follows, nothing reaches standard error, the output fits the event
// schema and the exit status is 0.
inline nlohmann::json onlyEventOfRun(const std::vector<std::string>& arguments,
                                     const EnvironmentChanges& environment,
                                     std::chrono::milliseconds timeout) {
  RunningHelper helper(arguments, environment);
  const std::optional<nlohmann::json> event = helper.nextEvent(timeout);
  EXPECT_TRUE(event) << "no event within " << timeout.count()
                     << " ms; stderr: " << helper.standardError();
  EXPECT_FALSE(helper.nextEvent(timeout)) << "more than one event";
  EXPECT_EQ(helper.process().wait(), 0);
  EXPECT_EQ(helper.standardError(), "");
  EXPECT_EQ(eventSchemaProblems(helper.output()), "");
  return event.value_or(nlohmann::json());
}

}  // namespace glimra::testing
