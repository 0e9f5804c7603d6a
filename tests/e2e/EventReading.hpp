#pragma once

// What the whole-session tests share: a configuration from its two
// sections, and the events of a run by name.

#include <telvora/ConfigCoding.hpp>

#include "testkit/SessionRun.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace telvora::test {

using Json = nlohmann::ordered_json;

inline std::shared_ptr<Config> configOf(const std::string& live, const std::string& onDemand) {
  auto decoded =
      decodeConfig(R"({"default": {}, "live": )" + live + R"(, "onDemand": )" + onDemand + "}");
  EXPECT_TRUE(decoded) << decoded.detail();
  return decoded ? decoded.value() : nullptr;
}

// The events called `name`, in order.
inline std::vector<Json> named(const testkit::RunOutcome& outcome, const std::string& name) {
  std::vector<Json> found;
  std::copy_if(outcome.events.begin(), outcome.events.end(), std::back_inserter(found),
               [&name](const Json& event) { return event["event"] == name; });
  return found;
}

}  // namespace telvora::test
