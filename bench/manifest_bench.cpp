// Cost of what the proxy path does with every body it serves: the live/vod
// check, the cue-point analysis and the URI rewrite (every URI of the
// playlist turned to the proxy by its origin), on a large on-demand playlist
// and on a media segment (which must cost next to nothing).
#include "playlist/ManifestParser.hpp"
#include "playlist/PlaylistUris.hpp"
#include "proxy/Request.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>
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

// 10,000 segments of 6 s with a 30 s break every 200 segments, marked by a
// CUE-OUT, four CUE-OUT-CONTs and a CUE-IN.
Bytes onDemandPlaylist() {
  std::string text =
      "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-PLAYLIST-TYPE:VOD\n"
      "#EXT-X-MEDIA-SEQUENCE:0\n";
  for (int i = 0; i < 10000; ++i) {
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
  const auto date = [](int seconds) {
    char text[40];
    std::snprintf(text, sizeof text, "2026-12-12T%02d:%02d:%02d.000Z", 10 + seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    return std::string(text);
  };
  constexpr const char* kOut =
      "0xFC302F000000000000FFFFF014054800008F7FEFFE7369C02EFE0052CCF500000000000A00084355454900"
      "00013562DBA30A";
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
