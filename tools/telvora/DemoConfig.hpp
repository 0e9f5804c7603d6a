#pragma once

#include <string_view>

namespace telvora::tool {

// resources/examples/demo-config.json, compiled in. "{{ADS}}" stands for the
// ad server's address.
extern const std::string_view kDemoConfig;
// resources/examples/demo-real-config.json: the same demo cut to the length
// of the real media, for real playback.
extern const std::string_view kRealDemoConfig;

}  // namespace telvora::tool
