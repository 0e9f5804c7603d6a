#pragma once

#include <string>
#include <vector>

namespace telvora::tool {

// `telvora timeline EVENTS.jsonl|- [-o FILE.svg|-] [--title TEXT]`: draws
// the session the event lines of `telvora play --events` tell (readTimeline)
// as an SVG picture (timelineSvg), into FILE.svg, or to standard output
// without -o or with "-o -". The lines are read a piece at a time, so a file
// of any size is read in bounded memory. A line that cannot be read (not
// JSON, no "event" or "t", a time going back) is skipped and named on
// standard error with its line number, and the rest is drawn: a log cut
// short mid-line still gives its picture. Returns 0 when the picture is
// written; 1 when the input cannot be read or holds no event, or the picture
// cannot be written; 2 on bad usage.
int runTimelineCommand(const std::vector<std::string>& args);

}  // namespace telvora::tool
