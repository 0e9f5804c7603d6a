// Cost of what the proxy path does with every body it serves: the live/vod
// check, the cue-point analysis and the URI rewrite (every URI of the
// playlist turned to the proxy by its origin), on a large on-demand playlist
// and on a media segment (which must cost next to nothing). Beside them, the
// playlist analysis alone, with and without the dated tags packagers add
// (program dates, date ranges, interstitials), and the floor it is measured
// against: one memchr pass over the same text.
#include "playlist/ManifestParser.hpp"
#include "playlist/PlaylistUris.hpp"
#include "proxy/Request.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

namespace {

using telvora::Bytes;
using telvora::ManifestParser;

// The proxy's rewrite of a body served from https://cdn.example.com.
class Rewrite {
 public:
  Bytes operator()(const Bytes& body) const {
    return telvora::hls::rewriteUris(
        body, [this](std::string_view uri) { return request_.throughProxy(uri); });
  }

 private:
  telvora::ServedOrigins origins_{"https://cdn.example.com", "localhost:8080"};
  telvora::Request request_{{"GET", "/vod/index.m3u8", {}}, origins_};
};

// The date `seconds` after 2026-12-12T00:00:00Z, within that day.
std::string programDate(int seconds) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-12-12T%02d:%02d:%02d.000Z", seconds / 3600,
                seconds / 60 % 60, seconds % 60);
  return std::string(text);
}

// A splice_insert that opens a 30 s break, in hex.
constexpr const char* kOut =
    "0xFC302F000000000000FFFFF014054800008F7FEFFE7369C02EFE0052CCF500000000000A00084355454900"
    "00013562DBA30A";

// The tags a packager that dates its segments writes before segment `i` of
// 6 s: its EXT-X-PROGRAM-DATE-TIME; every 400 segments a 30 s break of its
// own, marked by two SCTE-35 date ranges (an opening one with SCTE35-OUT, a
// closing one of its ID with SCTE35-IN and END-DATE); every 250 segments an
// interstitial, some of them an asset list, snapped, played once or
// resumed at once; and a pre-roll and a post-roll interstitial.
std::string datedTags(int i) {
  std::string text = "#EXT-X-PROGRAM-DATE-TIME:" + programDate(6 * i) + "\n";
  const std::string id = "ID=\"splice-" + std::to_string(i / 400) + "\"";
  if (i % 400 == 350)
    text += "#EXT-X-DATERANGE:" + id + ",START-DATE=\"" + programDate(6 * i) +
            "\",PLANNED-DURATION=30,SCTE35-OUT=" + kOut + "\n";
  if (i % 400 == 355)
    text += "#EXT-X-DATERANGE:" + id + ",START-DATE=\"" + programDate(6 * (i - 5)) +
            "\",END-DATE=\"" + programDate(6 * i) + "\",SCTE35-IN=0xFC\n";
  const auto interstitial = [&](const std::string& name, int at, const std::string& attributes) {
    text += "#EXT-X-DATERANGE:ID=\"" + name +
            "\",CLASS=\"com.apple.hls.interstitial\",START-DATE=\"" + programDate(at) + "\"," +
            attributes + "\n";
  };
  if (i == 0)
    interstitial("preroll", 0,
                 "X-ASSET-LIST=\"https://ads.example.com/list?slot=pre\",CUE=\"PRE,ONCE\"");
  if (i % 250 == 50) {
    const int slot = i / 250;
    const std::string asset =
        slot % 3 == 0
            ? "X-ASSET-LIST=\"https://ads.example.com/list?slot=" + std::to_string(slot)
            : "X-ASSET-URI=\"https://ads.example.com/ad-" + std::to_string(slot) + "/index.m3u8";
    std::string attributes = asset + "\",DURATION=15,X-RESUME-OFFSET=0";
    if (slot % 2 == 0) attributes += ",X-SNAP=\"OUT,IN\"";
    if (slot % 4 == 1) attributes += ",CUE=\"ONCE\",X-RESTRICT=\"SKIP,JUMP\"";
    interstitial("slot-" + std::to_string(slot), 6 * i + 2, attributes);
  }
  if (i == 9999)
    interstitial("postroll", 6 * i,
                 "X-ASSET-URI=\"https://ads.example.com/post/index.m3u8\",CUE=\"POST\"");
  return text;
}

// 10,000 segments of 6 s with a 30 s break every 200 segments, marked by a
// CUE-OUT, four CUE-OUT-CONTs and a CUE-IN; `dated`: with datedTags() too.
Bytes onDemandPlaylist(bool dated = false) {
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-PLAYLIST-TYPE:VOD\n"
      "#EXT-X-MEDIA-SEQUENCE:0\n";
  for (int i = 0; i < 10000; ++i) {
    if (dated) text += datedTags(i);
    const int inBreak = i % 200 - 100;
    if (inBreak == 0) text += "#EXT-X-CUE-OUT:30\n";
    if (inBreak > 0 && inBreak < 5)
      text += "#EXT-X-CUE-OUT-CONT:ElapsedTime=" + std::to_string(6 * inBreak) + ",Duration=30\n";
    if (inBreak == 5) text += "#EXT-X-CUE-IN\n";
    text +=
        "#EXTINF:6.000,\nhttps://cdn.example.com/vod/720p/segment" + std::to_string(i) + ".ts\n";
  }
  text += "#EXT-X-ENDLIST\n";
  return std::make_shared<const std::string>(std::move(text));
}

// A live window of 1,000 segments of 6 s on a PROGRAM-DATE-TIME timeline,
// with 20 breaks of 30 s marked only by EXT-X-DATERANGE tags carrying
// SCTE-35 (an opening range with SCTE35-OUT and PLANNED-DURATION, a closing
// one of the same ID with SCTE35-IN and END-DATE).
Bytes liveDateRangePlaylist() {
  const auto date = [](int seconds) { return programDate(10 * 3600 + seconds); };
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:6\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:5000\n";
  for (int i = 0; i < 1000; ++i) {
    text += "#EXT-X-PROGRAM-DATE-TIME:" + date(6 * i) + "\n";
    const std::string id = "ID=\"splice-" + std::to_string(i / 50) + "\"";
    if (i % 50 == 10)
      text += "#EXT-X-DATERANGE:" + id + ",START-DATE=\"" + date(6 * i) +
              "\",PLANNED-DURATION=30,SCTE35-OUT=" + kOut + "\n";
    if (i % 50 == 15)
      text += "#EXT-X-DATERANGE:" + id + ",START-DATE=\"" + date(6 * (i - 5)) + "\",END-DATE=\"" +
              date(6 * i) + "\",SCTE35-IN=0xFC\n";
    text += "#EXTINF:6.000,\nhttps://cdn.example.com/live/720p/segment" + std::to_string(5000 + i) +
            ".ts\n";
  }
  return std::make_shared<const std::string>(std::move(text));
}

// 2 MB of transport-stream-like bytes.
Bytes mediaSegment() {
  std::string bytes(2 << 20, '\0');
  std::mt19937 random(7);
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = i % 188 == 0 ? '\x47' : static_cast<char>(random());
  return std::make_shared<const std::string>(std::move(bytes));
}

void analyse(benchmark::State& state, const Bytes& body) {
  ManifestParser parser;
  const Rewrite rewrite;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ManifestParser::checkVideoType(*body));
    parser.setPlayListData(body);
    benchmark::DoNotOptimize(parser.cuePoints());
    benchmark::DoNotOptimize(rewrite(body));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body->size()));
}

void BM_OnDemandPlaylist10000Segments(benchmark::State& state) {
  analyse(state, onDemandPlaylist());
}
BENCHMARK(BM_OnDemandPlaylist10000Segments)->Unit(benchmark::kMicrosecond);

void BM_LivePlaylist1000SegmentsWith20DateRangeBreaks(benchmark::State& state) {
  analyse(state, liveDateRangePlaylist());
}
BENCHMARK(BM_LivePlaylist1000SegmentsWith20DateRangeBreaks)->Unit(benchmark::kMicrosecond);

void BM_MediaSegment2MB(benchmark::State& state) {
  analyse(state, mediaSegment());
}
BENCHMARK(BM_MediaSegment2MB)->Unit(benchmark::kNanosecond);

// The analysis alone (ManifestParser::setPlayListData), as the session runs
// it on every media playlist of the video; counters say what it found.
void analyseOnly(benchmark::State& state, const Bytes& body) {
  ManifestParser parser;
  for (auto _ : state) {
    parser.setPlayListData(body);
    benchmark::DoNotOptimize(parser.cuePoints());
    benchmark::DoNotOptimize(parser.interstitials());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body->size()));
  state.counters["breaks"] =
      static_cast<double>(parser.cuePoints() ? parser.cuePoints()->size() : 0);
  state.counters["interstitials"] = static_cast<double>(parser.interstitials().size());
}

void BM_PlaylistAnalysis10000Segments(benchmark::State& state) {
  analyseOnly(state, onDemandPlaylist());
}
BENCHMARK(BM_PlaylistAnalysis10000Segments)->Unit(benchmark::kMicrosecond);

void BM_PlaylistAnalysis10000SegmentsWithInterstitialsAndDateRanges(benchmark::State& state) {
  analyseOnly(state, onDemandPlaylist(true));
}
BENCHMARK(BM_PlaylistAnalysis10000SegmentsWithInterstitialsAndDateRanges)
    ->Unit(benchmark::kMicrosecond);

// The floor: reading the same bytes once, line by line, with memchr.
void floorNewlines(benchmark::State& state, const Bytes& body) {
  for (auto _ : state) {
    std::size_t lines = 0;
    const char* at = body->data();
    const char* const end = at + body->size();
    while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
      ++lines;
      at = static_cast<const char*>(found) + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body->size()));
}

void BM_FloorMemchrNewlines10000Segments(benchmark::State& state) {
  floorNewlines(state, onDemandPlaylist());
}
BENCHMARK(BM_FloorMemchrNewlines10000Segments)->Unit(benchmark::kMicrosecond);

void BM_FloorMemchrNewlines10000SegmentsWithInterstitialsAndDateRanges(benchmark::State& state) {
  floorNewlines(state, onDemandPlaylist(true));
}
BENCHMARK(BM_FloorMemchrNewlines10000SegmentsWithInterstitialsAndDateRanges)
    ->Unit(benchmark::kMicrosecond);

void BM_MasterPlaylistRewrite(benchmark::State& state) {
  std::string text = "#EXTM3U\n";
  for (int i = 0; i < 8; ++i)
    text += "#EXT-X-STREAM-INF:BANDWIDTH=" + std::to_string(400000 * (i + 1)) +
            "\nhttps://cdn.example.com/live/" + std::to_string(i) + "/index.m3u8\n";
  const Bytes body = std::make_shared<const std::string>(text);
  const Rewrite rewrite;
  for (auto _ : state)
    benchmark::DoNotOptimize(rewrite(body));
}
BENCHMARK(BM_MasterPlaylistRewrite)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
