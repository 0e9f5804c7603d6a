#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, builds the example host
# program (examples/gst-player) against it as a project of its own, and plays
# a local on-demand stream with a pre-roll through it, in a window on a
# virtual X display.
#
#   play_example.sh BUILD_DIR EXAMPLE_DIR CMAKE CXX ORIGIN
#
# ORIGIN is telvora_test_origin: the stream and the ads, with real media.
set -euo pipefail
build=$1 example=$2 cmake=$3 cxx=$4 origin=$5
dir=$(mktemp -d)
origin_pid=
cleanup() {
  exec 3>&- || true
  if [[ -n $origin_pid ]]; then
    kill "$origin_pid" 2>/dev/null || true
    wait "$origin_pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

# The origin serves until its standard input closes: when this script ends,
# however it ends.
mkfifo "$dir/hold"
"$origin" "$dir/config.json" <"$dir/hold" >"$dir/url" &
origin_pid=$!
exec 3>"$dir/hold"

"$cmake" --install "$build" --prefix "$dir/prefix" >/dev/null
"$cmake" -S "$example" -B "$dir/example-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$dir/prefix" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
"$cmake" --build "$dir/example-build" >/dev/null
echo "[$SECONDS s] gst-player built against the installed tree"

for _ in $(seq 100); do
  [[ -s $dir/url ]] && break
  sleep 0.1
done
url=$(head -1 "$dir/url")
if [[ -z $url ]]; then
  echo "telvora_test_origin printed no URL" >&2
  exit 1
fi

status=0
timeout 60 xvfb-run -a "$dir/example-build/gst-player" "$url" "$dir/config.json" --seconds 12 \
  >"$dir/out" 2>&1 || status=$?
cat "$dir/out"
echo "[$SECONDS s] gst-player exited with $status"
if [[ $status != 0 ]]; then
  exit 1
fi

# The lines that must come, in this order.
expected=(
  "showing in a window"
  "pre-roll break started"
  "ad started (3.0 s)"
  "ad completed"
  "break ended"
  "content playing"
  "stopped after 12.0 s"
)
line=0
for text in "${expected[@]}"; do
  found=$(tail -n +"$((line + 1))" "$dir/out" | grep -nF -m1 "$text" | cut -d: -f1 || true)
  if [[ -z $found ]]; then
    echo "missing, or out of order: \"$text\"" >&2
    exit 1
  fi
  line=$((line + found))
done
# The content played on after the ad: some seconds of it.
position=$(sed -n 's/.*content position: \([0-9]*\)\..*/\1/p' "$dir/out")
if [[ -z $position || $position -lt 2 ]]; then
  echo "the content did not play on after the ad" >&2
  exit 1
fi
echo "gst-player played the stream and its pre-roll"
