#pragma once

#include <string>
#include <vector>

namespace telvora::tool {

// `telvora vmap FILE|URL [--duration SECONDS]`: prints, as one JSON object,
// the ad breaks a VMAP document schedules, each with its offset as written
// and its position in seconds (null while it cannot be told: the end, or a
// share of content whose length --duration does not give), or why it cannot
// be scheduled.
int runVmapCommand(const std::vector<std::string>& args);

}  // namespace telvora::tool
