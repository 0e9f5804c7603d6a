// Time of the usual JavaScript HLS reader (m3u8-parser) on the same
// 10,000-segment on-demand playlist manifest_bench reads: the median of
// RUNS full parses, in milliseconds. Usage: node playlist_peer.mjs RUNS
import { createRequire } from "node:module";
const require = createRequire(process.cwd() + "/");
const { Parser } = require("m3u8-parser");

// The same text as onDemandPlaylist() in manifest_bench.cpp.
function onDemandPlaylist() {
  let text =
    "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXT-X-PLAYLIST-TYPE:VOD\n" +
    "#EXT-X-MEDIA-SEQUENCE:0\n";
  for (let i = 0; i < 10000; ++i) {
    const inBreak = (i % 200) - 100;
    if (inBreak === 0) text += "#EXT-X-CUE-OUT:30\n";
    if (inBreak > 0 && inBreak < 5)
      text += "#EXT-X-CUE-OUT-CONT:ElapsedTime=" + 6 * inBreak + ",Duration=30\n";
    if (inBreak === 5) text += "#EXT-X-CUE-IN\n";
    text += "#EXTINF:6.000,\nhttps://cdn.example.com/vod/720p/segment" + i + ".ts\n";
  }
  return text + "#EXT-X-ENDLIST\n";
}

const text = onDemandPlaylist();
const runs = Number(process.argv[2] || 200);
const times = [];
let segments = 0;
for (let i = 0; i < runs + 20; ++i) {
  const started = process.hrtime.bigint();
  const parser = new Parser();
  parser.push(text);
  parser.end();
  const took = Number(process.hrtime.bigint() - started) / 1e6;
  segments = parser.manifest.segments.length;
  if (i >= 20) times.push(took);  // the first runs warm the JIT up
}
times.sort((a, b) => a - b);
console.log(`${times[Math.floor(times.length / 2)].toFixed(3)} ${text.length} ${segments}`);
