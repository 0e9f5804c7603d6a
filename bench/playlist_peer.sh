#!/usr/bin/env bash
# The playlist analysis beside the usual JavaScript HLS reader (m3u8-parser,
# installed from the npm registry into the build tree) on the same
# 10,000-segment on-demand playlist, in the same run; with the analysis
# alone on that playlist and on the same segments dated by program dates,
# with date-range breaks and interstitials, beside the floor: one memchr
# pass over that text. Usage: bench/playlist_peer.sh [BUILD_DIR] (default
# build/release).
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

# The median of each benchmark, in microseconds (they all report in them),
# as "name median" lines.
medians=$("$build/bench/manifest_bench" \
  --benchmark_filter='(OnDemandPlaylist10000Segments|PlaylistAnalysis10000Segments|PlaylistAnalysis10000SegmentsWithInterstitialsAndDateRanges|FloorMemchrNewlines10000SegmentsWithInterstitialsAndDateRanges)$' \
  --benchmark_min_time=1 --benchmark_repetitions=5 --benchmark_report_aggregates_only=true |
  awk '/_median/ { name = $1; sub(/^BM_/, "", name); sub(/_median$/, "", name); print name, $2 }')
median() { awk -v name="$1" '$1 == name { print $2 }' <<<"$medians"; }
ours=$(median OnDemandPlaylist10000Segments)
analysis=$(median PlaylistAnalysis10000Segments)
dated=$(median PlaylistAnalysis10000SegmentsWithInterstitialsAndDateRanges)
floor=$(median FloorMemchrNewlines10000SegmentsWithInterstitialsAndDateRanges)
read -r theirs bytes segments < <(cd "$peer" && node "$OLDPWD/bench/playlist_peer.mjs" 200)

ms() { awk -v u="$1" 'BEGIN { printf "%9.3f ms", u / 1000 }'; }
row() { printf "%-58s %s\n" "$1" "$2"; }
echo
printf "%-58s %12s\n" "10,000 segments ($bytes bytes)" "median"
row "telvora: live/vod check, cue points, rewrite" "$(ms "$ours")"
row "telvora: the analysis alone" "$(ms "$analysis")"
row "m3u8-parser 7: one parse ($segments segments)" "$(printf "%9.3f ms" "$theirs")"
awk -v u="$ours" -v a="$analysis" -v t="$theirs" 'BEGIN {
  printf "telvora is %.1fx faster (goal: at least 40x); its analysis alone %.0fx\n", t * 1000 / u,
    t * 1000 / a }'
echo
printf "%-58s %12s\n" "The same, dated: program dates, date ranges, interstitials" "median"
row "telvora: the analysis alone" "$(ms "$dated")"
row "floor: one memchr pass over the same text" "$(ms "$floor")"
awk -v d="$dated" -v f="$floor" \
  'BEGIN { printf "the analysis takes %.2fx the floor (goal: at most 1.5x, and 0.1 ms)\n", d / f }'
