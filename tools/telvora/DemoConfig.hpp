#pragma once

#include <string_view>

namespace telvora::tool {

// resources/examples/demo-config.json, compiled in. "{{ADS}}" stands for the
// ad server's address.
extern const std::string_view kDemoConfig;

}  // namespace telvora::tool
