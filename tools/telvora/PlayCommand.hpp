#pragma once

#include <string>
#include <vector>

namespace telvora::tool {

// `telvora play [--content URL --config FILE|URL] [--speed X] [--for SECONDS]
// [--events FILE]`: plays a whole session through the library (the local
// proxy, the simulated HLS player and the reference ad SDK) on a scaled
// clock, with a progress line and one line per event. Without --content it
// plays the bundled demo: a 3-minute on-demand stream and a configuration
// with a pre-roll and interval mid-rolls, served by the test kit's origin
// and ad server. --events writes every event as one JSON object per line.
// Returns 0 when on-demand content played to its end (or a --for session
// ran its time), 1 on failure, 2 on bad usage.
int runPlayCommand(const std::vector<std::string>& args);

}  // namespace telvora::tool
