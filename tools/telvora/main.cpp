// The telvora command-line tool: checks of configuration documents for app
// developers, playlist and VAST inspection for stream engineers, and (with no
// arguments) the check of the bundled example; `telvora play` runs whole sessions.

#include "ConfigCommand.hpp"
#include "ManifestCommand.hpp"
#include "PlayCommand.hpp"
#include "TimelineCommand.hpp"
#include "VastCommand.hpp"
#include "VmapCommand.hpp"

#include <iostream>
#include <string>
#include <vector>

namespace {

// Written to stdout for help, which exits with 0, and to stderr after an unknown command, which
// exits with 2.
void usage(std::ostream& out) {
  out << "usage: telvora                     check the bundled example configuration\n"
         "       telvora play [--content URL --config FILE|URL | --live] [--speed X]\n"
         "                    [--for SECONDS] [--events FILE] [--actions LIST]\n"
         "                    [--player gst|sim] [--window] [--snapshots DIR]\n"
         "                    [--timeline FILE.svg]\n"
         "                                  play a whole session: the bundled demo (on demand,\n"
         "                                  or --live), or any stream and configuration. Played\n"
         "                                  for real (GStreamer, real time) where it can be,\n"
         "                                  with --window on the X display and --snapshots of\n"
         "                                  the screen as PNGs; simulated on a fast clock with\n"
         "                                  --player sim or --speed X. --actions scripts the\n"
         "                                  viewer: NAME@WHEN[=POS],... with pause, play, seek,\n"
         "                                  skip, close, stop, start, foreground; WHEN in\n"
         "                                  seconds, or +N after the next ad starts;\n"
         "                                  --timeline draws the session (as below)\n"
         "       telvora timeline EVENTS.jsonl|- [-o FILE.svg|-] [--title TEXT]\n"
         "                                  draw the session of play's --events lines as an\n"
         "                                  SVG picture on one time axis: content position,\n"
         "                                  breaks and their ads, views, taps, seeks, pauses\n"
         "                                  and beacons\n"
         "       telvora config FILE|URL    load a configuration document and print the\n"
         "                                  completed live and onDemand settings\n"
         "       telvora manifest FILE|URL [--scte35]\n"
         "                                  read an HLS playlist and print its kind, live or\n"
         "                                  on demand, total duration and cue points with\n"
         "                                  what marked them; --scte35 adds its SCTE-35\n"
         "                                  messages, decoded (JSON)\n"
         "       telvora vast FILE|URL [--target SECONDS]\n"
         "                                  cut a VAST response into its ads; with a target,\n"
         "                                  show the pick for a break of that length (JSON)\n"
         "       telvora vmap FILE|URL [--duration SECONDS]\n"
         "                                  read a VMAP schedule: each break's offset, its\n"
         "                                  position in content of that length, or why it\n"
         "                                  cannot be scheduled (JSON)\n";
}

}  // namespace

// Dispatches on the first argument and returns the chosen command's own result as the process exit
// status. With no arguments at all, it runs the check of the bundled example instead.
int main(int argc, char** argv) {
  // Drops argv[0], the program name, so args[0] is the command word.
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return telvora::tool::runExampleConfigCheck();

  const std::string& command = args[0];
  // Each runner receives only what follows the command word. For example, `telvora vast ads.xml
  // --target 30` passes {"ads.xml", "--target", "30"}.
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "config") return telvora::tool::runConfigCommand(rest);
  if (command == "manifest") return telvora::tool::runManifestCommand(rest);
  if (command == "vast") return telvora::tool::runVastCommand(rest);
  if (command == "vmap") return telvora::tool::runVmapCommand(rest);
  if (command == "play") return telvora::tool::runPlayCommand(rest);
  if (command == "timeline") return telvora::tool::runTimelineCommand(rest);
  // Three spellings are accepted for help. They are tested only after every real command name has
  // failed to match.
  if (command == "help" || command == "--help" || command == "-h") {
    usage(std::cout);
    return 0;
  }
  // The unknown word is echoed in quotes; for example `telvora --version` prints unknown command
  // '--version'. Full usage follows on stderr, and the exit status is 2, the same status the shown
  // commands use for bad arguments.
  std::cerr << "telvora: unknown command '" << command << "'\n";
  usage(std::cerr);
  return 2;
}
