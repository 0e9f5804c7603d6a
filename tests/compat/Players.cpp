/*
 * Runs one real player on a URL as a child process with a time limit and turns what it printed
 * into a Decoded: frame lines, video and audio counts, and whether it played or why not. play()
 * picks the per-player function, which builds an argv, runs it through runProgram, parses stdout
 * (framemd5 text through readFrameMd5, or the GStreamer helper's own lines) and hands the run to
 * finish, which decides success. VLC runs twice: VLC remuxes into a file in a temporary folder,
 * then ffmpeg decodes that file. playerMissing and the three yes/no functions answer per-player
 * questions for the suite without running anything.
 */
#include "compat/Players.hpp"

#include "compat/ChildProcess.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>

namespace telvora::test {
namespace {

using namespace std::chrono_literals;

// Enough for the live shape (about 6 s of real time) on a loaded machine;
// an on-demand shape plays in under a second, so a player that hangs costs
// no more than this.
constexpr auto kPlayLimit = 25s;

// Splits on newlines and drops empty lines, so "a\n\nb\n" gives {"a", "b"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) result.push_back(line);
  return result;
}

// The last few lines of a player's log: why it failed.
std::string tail(const std::string& text, std::size_t count = 4) {
  const std::vector<std::string> all = lines(text);
  std::string result;
  for (std::size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i)
    result += (result.empty() ? "" : " | ") + all[i];
  return result;
}

std::string failureOf(const ProgramRun& run) {
  // Checked in this order, so a program that never started or timed out is not reported by its
  // exit code.
  if (!run.started) return "could not be run";
  if (run.timedOut) return "did not end in time; " + tail(run.err);
  return "exit " + std::to_string(run.exitCode) + "; " + tail(run.err);
}

// framemd5 output: "stream, dts, pts, duration, size, md5" per packet,
// after a header that names each stream's type ("#media_type 1: video").
// The streams are named by type and rank ("video1", "audio0") and listed
// one after the other, in the order of their names: mpv numbers them in
// the order they come up, which varies from run to run. `hashOnly` keeps
// the md5 alone of each line.
void readFrameMd5(const std::string& text, Decoded& decoded, bool hashOnly = false) {
  // std::map keeps the streams sorted by name, which gives the fixed "audio0, video0, video1"
  // order whatever index each stream had.
  std::map<std::string, std::string> names;  // index -> "video0"
  std::map<std::string, int> ranks;          // type -> streams of it so far
  std::map<std::string, std::vector<std::string>> streams;
  for (const std::string& line : lines(text)) {
    if (line.starts_with("#media_type ")) {
      const std::size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      // 12 is the length of "#media_type ", so for "#media_type 1: video" the index is "1" and the
      // type is "video".
      const std::string index = line.substr(12, colon - 12);
      const std::string type = line.substr(line.find_first_not_of(' ', colon + 1));
      // Ranks count in header order per type: the first video stream is "video0", the next
      // "video1".
      names[index] = type + std::to_string(ranks[type]++);
      continue;
    }
    if (line.starts_with("#")) continue;
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const auto name = names.find(line.substr(0, comma));
    // A packet whose index had no #media_type line keeps the raw index as its stream name.
    const std::string stream = name == names.end() ? line.substr(0, comma) : name->second;
    streams[stream].push_back(
        stream + " " + (hashOnly ? line.substr(line.rfind(',') + 1) : line.substr(comma + 1)));
  }
  for (const auto& [stream, frames] : streams) {
    (stream.starts_with("video") ? decoded.videoFrames : decoded.audioFrames) += frames.size();
    decoded.frames.insert(decoded.frames.end(), frames.begin(), frames.end());
  }
}

Decoded finish(const ProgramRun& run, Decoded decoded) {
  // Even a clean exit is a failure when no frame line was read, so a player that exits 0 on an
  // empty stream does not pass.
  decoded.played = run.started && !run.timedOut && run.exitCode == 0;
  if (!decoded.played) decoded.failure = failureOf(run);
  if (decoded.played && decoded.frames.empty()) {
    decoded.played = false;
    decoded.failure = "decoded nothing; " + tail(run.err);
  }
  return decoded;
}

std::string ffmpegHeaders(const HeaderFields& headers) {
  std::string text;
  for (const auto& [name, value] : headers)
    text += name + ": " + value + "\r\n";
  return text;
}

Decoded playFfmpeg(const std::string& url, const HeaderFields& headers) {
  // -rw_timeout is in microseconds, so 15000000 gives up on a stalled read after 15 s, within
  // kPlayLimit.
  std::vector<std::string> argv = {"ffmpeg", "-nostdin",    "-hide_banner", "-loglevel",
                                   "error",  "-rw_timeout", "15000000"};
  if (!headers.empty()) {
    // ffmpeg takes all header fields as one string, each line ending in CRLF.
    argv.insert(argv.end(), {"-headers", ffmpegHeaders(headers)});
  }
  // Both -map options select every video and every audio stream of the input; -xerror stops on the
  // first error and "-" writes the framemd5 text to stdout.
  argv.insert(argv.end(),
              {"-i", url, "-map", "0:v", "-map", "0:a", "-f", "framemd5", "-xerror", "-"});
  const ProgramRun run = runProgram(argv, kPlayLimit);
  Decoded decoded;
  readFrameMd5(run.out, decoded);
  // ffmpeg goes on past segments it cannot fetch; what it said counts.
  decoded = finish(run, std::move(decoded));
  // A run with exit 0 and frames still fails when stderr mentions a segment it could not open.
  if (decoded.played && run.err.find("Failed to open segment") != std::string::npos) {
    decoded.played = false;
    decoded.failure = "segments missing; " + tail(run.err);
  }
  return decoded;
}

Decoded playGstreamer(const std::string& url, const HeaderFields& headers) {
  std::vector<std::string> argv = {TELVORA_COMPAT_GST_FRAMES, url};
  for (const auto& [name, value] : headers)
    argv.insert(argv.end(), {"--header", name + ": " + value});
  const ProgramRun run = runProgram(argv, kPlayLimit);
  Decoded decoded;
  for (const std::string& line : lines(run.out)) {
    decoded.frames.push_back(line);
    if (line.starts_with("video ")) ++decoded.videoFrames;
    // The helper prints "audio SAMPLES MD5" once; stoull reads the sample count after "audio " and
    // stops at the space, so it is assigned, not added.
    if (line.starts_with("audio ")) decoded.audioFrames = std::stoull(line.substr(6));
  }
  return finish(run, std::move(decoded));
}

Decoded playMpv(const std::string& url, const HeaderFields& headers) {
  std::vector<std::string> argv = {"mpv",           "--no-config",    "--really-quiet", "--o=-",
                                   "--of=framemd5", "--ovc=rawvideo", "--oac=pcm_s16le"};
  std::string fields;
  // mpv takes the fields comma-separated in one option: {{"A","1"},{"B","2"}} gives "A: 1,B: 2".
  for (const auto& [name, value] : headers)
    fields += (fields.empty() ? "" : ",") + name + ": " + value;
  if (!fields.empty()) argv.push_back("--http-header-fields=" + fields);
  argv.push_back(url);
  const ProgramRun run = runProgram(argv, kPlayLimit);
  Decoded decoded;
  readFrameMd5(run.out, decoded);
  return finish(run, std::move(decoded));
}

// VLC refuses to run as root: it runs as nobody then, into a folder of its
// own that anyone may write.
Decoded playVlc(const std::string& url) {
  // mkdtemp replaces the XXXXXX in place, so the name must be a writable array.
  char folder[] = "/tmp/telvora-compat-vlc-XXXXXX";
  if (!::mkdtemp(folder)) {
    Decoded failed;
    failed.failure = "no temporary folder";
    return failed;
  }
  ::chmod(folder, 0777);
  const std::string file = std::string(folder) + "/out.ts";
  std::vector<std::string> argv;
  // Only as root is cvlc wrapped: setpriv drops to nobody/nogroup and env points HOME at the
  // temporary folder.
  if (::geteuid() == 0)
    argv = {"setpriv",
            "--reuid=nobody",
            "--regid=nogroup",
            "--clear-groups",
            "env",
            "HOME=" + std::string(folder)};
  // --sout #std writes VLC's remuxed MPEG-TS into out.ts; --adaptive-logic=highest keeps to the
  // top variant.
  argv.insert(argv.end(),
              {"cvlc", "-I", "dummy", "--play-and-exit", "-q", "--adaptive-logic=highest", url,
               "--sout", "#std{access=file,mux=ts,dst=" + file + "}"});
  const ProgramRun run = runProgram(argv, kPlayLimit);
  Decoded decoded;
  // The file is decoded only after VLC succeeded; otherwise frames stay empty and finish reports
  // VLC's own failure.
  if (run.started && !run.timedOut && run.exitCode == 0) {
    const ProgramRun decode =
        runProgram({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-i", file, "-map",
                    "0:v", "-f", "framemd5", "-"},
                   kPlayLimit);
    // Only the md5 of each video frame is kept, as the timestamps come from VLC's remux.
    readFrameMd5(decode.out, decoded, true);
  }
  // The folder is removed whether or not VLC or the decode succeeded.
  std::filesystem::remove_all(folder);
  return finish(run, std::move(decoded));
}

}  // namespace

std::string_view playerName(Player player) {
  switch (player) {
    case Player::ffmpeg:
      return "ffmpeg";
    case Player::gstreamer:
      return "gstreamer";
    case Player::mpv:
      return "mpv";
    case Player::vlc:
      return "vlc";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

std::string Decoded::summary() const {
  if (!played) return "fails (" + failure + ")";
  return std::to_string(videoFrames) + " video, " + std::to_string(audioFrames) + " audio";
}

std::optional<std::string> playerMissing(Player player) {
  switch (player) {
    case Player::ffmpeg:
      if (!programExists("ffmpeg")) return "no ffmpeg on PATH (scripts/bootstrap installs it)";
      return std::nullopt;
    case Player::gstreamer:
      if (!programExists(TELVORA_COMPAT_GST_FRAMES)) return "compat_gst_frames was not built";
      return std::nullopt;
    case Player::mpv:
      if (!programExists("mpv")) return "no mpv on PATH (make compat installs it)";
      return std::nullopt;
    case Player::vlc:
      if (!programExists("cvlc")) return "no cvlc on PATH (make compat installs it)";
      // VLC's output is decoded by ffmpeg, so both programs are needed.
      if (!programExists("ffmpeg")) return "no ffmpeg on PATH to decode VLC's output";
      return std::nullopt;
  }
  return "unknown player";
}

bool sendsHeaderFields(Player player) {
  return player == Player::ffmpeg || player == Player::mpv;
}

bool keepsDomainCookies(Player player) {
  return player != Player::ffmpeg && player != Player::mpv;
}

bool takesGzip(Player player) {
  return player != Player::gstreamer;
}

Decoded play(Player player, const std::string& url, const HeaderFields& headers) {
  switch (player) {
    case Player::ffmpeg:
      return playFfmpeg(url, headers);
    case Player::gstreamer:
      return playGstreamer(url, headers);
    case Player::mpv:
      return playMpv(url, headers);
    case Player::vlc:
      // VLC is given no header fields.
      return playVlc(url);
  }
  // A default Decoded: played is false and failure is empty.
  return {};
}

}  // namespace telvora::test
