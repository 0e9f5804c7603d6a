/*
 * Parses the command's arguments, reads the event lines from a file or standard input through
 * readTimeline, and reports each skipped line and each left-out item on standard error. It then
 * writes the SVG that timelineSvg makes, either to the named file or to standard output.
 */
#include "TimelineCommand.hpp"

#include "Timeline.hpp"
#include "TimelineSvg.hpp"

#include "base/Utf8.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

namespace telvora::tool {
namespace {

int usage() {
  std::cerr << "usage: telvora timeline EVENTS.jsonl|- [-o FILE.svg|-] [--title TEXT]\n";
  return 2;
}

int fail(const std::string& message) {
  std::cerr << "telvora timeline: " << escapeInvalidUTF8(message) << "\n";
  return 1;
}

}  // namespace

int runTimelineCommand(const std::vector<std::string>& args) {
  std::optional<std::string> input;
  std::string output = "-";
  std::optional<std::string> title;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-o" || arg == "--title") {
      // Both options need a value that is not empty. A trailing "-o", or one followed by "", is
      // bad usage rather than a file with an empty name.
      if (i + 1 == args.size() || args[i + 1].empty()) return usage();
      if (arg == "-o") {
        output = args[++i];
      } else {
        title = args[++i];
      }
    } else if (!input && !arg.empty() && (arg == "-" || arg[0] != '-')) {
      input = arg;
    } else {
      return usage();
    }
  }
  if (!input) return usage();

  std::ifstream file;
  if (*input != "-") {
    std::error_code failure;
    // Checked before opening so a directory gets its own message. The error_code overload makes a
    // failed check return false instead of throwing, which leaves open below to report the cause.
    if (std::filesystem::is_directory(*input, failure)) return fail(*input + ": is a directory");
    file.open(*input, std::ios::binary);
    if (!file) return fail("cannot read " + *input + ": " + std::strerror(errno));
  }
  std::istream& in = *input == "-" ? std::cin : file;
  const Timeline timeline = readTimeline(in);
  const std::string name = *input == "-" ? "standard input" : *input;
  // badbit is set by a failing read, not by reaching the end, so a log that simply stops is not an
  // error here.
  if (in.bad()) return fail(name + ": a read failed");
  for (const Timeline::Problem& problem : timeline.problems)
    std::cerr << "telvora timeline: " << escapeInvalidUTF8(name) << ":" << problem.line << ": "
              << escapeInvalidUTF8(problem.message) << "; skipped\n";
  // problems may hold fewer entries than problemCount counts. Those not listed are told as one
  // total.
  if (timeline.problemCount > timeline.problems.size()) {
    std::cerr << "telvora timeline: " << escapeInvalidUTF8(name) << ": "
              << timeline.problemCount - timeline.problems.size() << " more lines skipped\n";
  }
  if (timeline.itemsDropped) {
    std::cerr << "telvora timeline: " << escapeInvalidUTF8(name) << ": " << timeline.itemsDropped
              << " items beyond the limit of their kind left out\n";
  }
  if (timeline.events == 0) {
    return fail(name +
                ": no session events (JSON lines with \"event\" and \"t\", as telvora "
                "play --events writes them)");
  }

  // Without --title, the title names the input's file name: "logs/run.jsonl" gives "Telvora
  // session: run.jsonl", and standard input gives "Telvora session: standard input".
  const std::string svg = timelineSvg(
      timeline,
      {title.value_or("Telvora session: " + std::filesystem::path(name).filename().string()),
       1200});
  if (output == "-") {
    std::cout << svg << std::flush;
    // The flush comes first so that a write error shows in the stream state tested here.
    return std::cout ? 0 : fail("cannot write the picture to standard output");
  }
  std::ofstream written(output, std::ios::binary | std::ios::trunc);
  if (!written) return fail("cannot write " + output + ": " + std::strerror(errno));
  written << svg;
  // close flushes what is still buffered, so a failure writing the end of the file only shows
  // after it.
  written.close();
  if (!written) return fail("cannot write " + output);
  return 0;
}

}  // namespace telvora::tool
