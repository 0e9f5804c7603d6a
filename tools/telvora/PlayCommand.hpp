#pragma once

#include <string>
#include <vector>

namespace telvora::tool {

// `telvora play [--content URL --config FILE|URL | --live] [--speed X]
// [--for SECONDS] [--events FILE] [--timeline FILE.svg] [--actions LIST]`:
// plays a whole session through the library (the local proxy, the simulated
// HLS player and the reference ad SDK) on a scaled clock, with a progress
// line and one line per event. Without --content it plays the bundled demo: a 3-minute on-demand
// stream (with --live, a live stream) and a configuration with a pre-roll
// and interval mid-rolls, served by the test kit's origin and ad server.
// --events writes every event as one JSON object per line, each line
// flushed as it comes, so a program can follow the run; the tool keeps only
// counts, so a run of any length stays the same size.
// With --events or --timeline a "progress" line comes every second of
// session time, so the content's position is known all along. --timeline
// draws the session as an SVG picture at the end of the run (timelineSvg),
// from a bounded model built as the events come.
// --actions scripts the viewer and the host (testkit::parseActions).
// Returns 0 when on-demand content played to its end, a --for session ran
// its time, or the viewer closed an ad; 1 on failure, 2 on bad usage.
int runPlayCommand(const std::vector<std::string>& args);

}  // namespace telvora::tool
