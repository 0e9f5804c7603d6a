#!/usr/bin/env bash
# The playlist analysis beside the usual JavaScript HLS reader (m3u8-parser,
# installed from the npm registry into the build tree) on the same
# 10,000-segment on-demand playlist, in the same run. Usage:
# bench/playlist_peer.sh [BUILD_DIR] (default build/release).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

if [ ! -x "$build/bench/manifest_bench" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELVORA_BUILD_BENCH=ON \
    -DTELVORA_BUILD_TESTS=OFF -DTELVORA_INSTALL=OFF >/dev/null
  cmake --build "$build" --target manifest_bench -j "$(nproc)"
fi
peer="$build/bench-peer"
if [ ! -d "$peer/node_modules/m3u8-parser" ]; then
  command -v npm >/dev/null || { echo "bench/playlist_peer.sh: needs node and npm" >&2; exit 1; }
  mkdir -p "$peer"
  (cd "$peer" && npm install --no-audit --no-fund --silent m3u8-parser@7 >/dev/null)
fi

ours=$("$build/bench/manifest_bench" --benchmark_filter='OnDemandPlaylist10000Segments$' \
  --benchmark_min_time=1 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true |
  awk '/_median/ { print $2 }')
read -r theirs bytes segments < <(cd "$peer" && node "$OLDPWD/bench/playlist_peer.mjs" 200)
echo
printf "%-44s %12s\n" "10,000 segments ($bytes bytes)" "median"
printf "%-44s %9.3f ms\n" "telvora: live/vod check, cue points, rewrite" "$(awk -v u="$ours" 'BEGIN { print u / 1000 }')"
printf "%-44s %9.3f ms  (%s segments)\n" "m3u8-parser 7: one parse" "$theirs" "$segments"
awk -v u="$ours" -v t="$theirs" 'BEGIN { printf "telvora is %.1fx faster (goal: at least 40x)\n", t * 1000 / u }'
