#!/usr/bin/env bash
# Runs `telvora play --events` the way a program that follows a session
# does: a line for each playlist the session reads, lines that can be read
# while the session runs, and text that is not UTF-8 written escaped instead
# of stopping the tool.
set -u
tool=$1
file_origin=$2
failures=0
work=$(mktemp -d)
origin_pid=
cleanup() {
  exec 3>&- 2>/dev/null  # the origin's standard input: it ends
  [[ -n $origin_pid ]] && wait "$origin_pid"
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL $1"
  echo "  stdout: $(tail -c 600 "$work/out")"
  echo "  stderr: $(head -c 400 "$work/err")"
  echo "  events: $(head -c 600 "$work/events")"
  failures=$((failures + 1))
}

# The origin's files. A stream whose media playlist marks two breaks, asked
# for with a query; a master whose variant's URI has the byte 0x89; a media
# playlist with 0x89 in a comment and a segment title; and a configuration
# answer with 0x89 in a string.
www=$work/www
mkdir -p "$www/cues" "$www/bytes"
printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nindex.m3u8?token=a1\n' >"$www/cues/master.m3u8"
printf '%s\n' '#EXTM3U' '#EXT-X-TARGETDURATION:6' '#EXTINF:6.0,' 0.ts '#EXT-X-CUE-OUT:6' \
  '#EXTINF:6.0,' 1.ts '#EXT-X-CUE-IN' '#EXTINF:6.0,' 2.ts '#EXT-X-CUE-OUT:6' '#EXTINF:6.0,' 3.ts \
  '#EXT-X-CUE-IN' '#EXTINF:6.0,' 4.ts '#EXT-X-ENDLIST' >"$www/cues/index.m3u8"
printf '#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=800000\nind\x89ex.m3u8\n' >"$www/bytes/master.m3u8"
printf '#EXTM3U\n#EXT-X-TARGETDURATION:6\n# caf\x89\n#EXTINF:6.0,t\x89tle\n0.ts\n#EXT-X-ENDLIST\n' \
  >"$www/bytes/titles.m3u8"
for segment in cues/{0..4}.ts bytes/0.ts; do head -c 2048 /dev/zero >"$www/$segment"; done
echo '{"data": {"default": {}, "live": {}, "onDemand": {}}}' >"$work/config.json"
printf '{"data": {"default": {"vastUrl": "\x89"}, "live": {}, "onDemand": {}}}' >"$www/config.json"

mkfifo "$work/hold"
"$file_origin" "$www" <"$work/hold" >"$work/origin" &
origin_pid=$!
exec 3>"$work/hold"
for _ in $(seq 50); do
  [[ -s $work/origin ]] && break
  sleep 0.1
done
origin=$(head -n 1 "$work/origin")
if [[ $origin != http://127.0.0.1:* ]]; then
  echo "FAIL the file origin did not start"
  exit 1
fi

# Each row: name | content path | configuration | exit | pattern of the
# printed lines | the playlist lines ("path kind videoType cuePoints", joined
# by ";") | pattern of the error event's message ("-": no error event).
cases=(
  "a stream with cue tags|/cues/master.m3u8|$work/config.json|0|the content played to its end|/cues/master.m3u8 master null 0;/cues/index.m3u8?token=a1 media vod 2|-"
  "a variant URI with 0x89|/bytes/master.m3u8|$work/config.json|1|error: playlist .*: \"ind\\\\x89ex\.m3u8\" does not make a URL|/bytes/master.m3u8 master null 0|\"ind\\\\x89ex\.m3u8\" does not make a URL"
  "playlist lines with 0x89|/bytes/titles.m3u8|$work/config.json|0|the content played to its end|/bytes/titles.m3u8 media vod 0|-"
  "a configuration answer with 0x89|/cues/master.m3u8|$origin/config.json|1|error: decodeFailed: .*ill-formed UTF-8 byte; last read: '\"\\\\x89'||ill-formed UTF-8 byte; last read: '\"\\\\x89'"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name content config code printed playlists message <<<"$row"
  "$tool" play --player sim --speed 50 --content "$origin$content" --config "$config" \
    --events "$work/events" >"$work/out" 2>"$work/err"
  got=$?
  seen=$(jq -r 'select(.event == "playlist") | "\(.path) \(.kind) \(.videoType) \(.cuePoints)"' \
    "$work/events" 2>&1 | paste -sd ';')
  said=$(jq -r 'select(.event == "error") | .message' "$work/events" 2>&1)
  # Each line JSON, no byte 0x89 left raw, and the lines and messages wanted.
  if [[ $got -ne $code ]] || ! grep -Eq -- "$printed" "$work/out" ||
    ! jq -e . "$work/events" >/dev/null 2>&1 || LC_ALL=C grep -q $'\x89' "$work/events" ||
    [[ $seen != "$playlists" ]] ||
    { [[ $message == - ]] && [[ -n $said ]]; } ||
    { [[ $message != - ]] && ! grep -Eq -- "$message" <<<"$said"; }; then
    fail "$name: exit $got (want $code); playlist lines: $seen"
  else
    echo "ok   $name"
  fi
done

# A live session followed as it runs: its first lines, the playlists
# included, are in the file, whole, while the tool still plays. At real
# speed they are a few hundred bytes: a buffered file would show nothing
# yet, and then a whole buffer (8 KiB) at once, cut mid-line.
rm -f "$work/events"
"$tool" play --live --player sim --speed 1 --for 600 --events "$work/events" \
  >"$work/out" 2>"$work/err" &
player_pid=$!
for _ in $(seq 300); do
  grep -q '"event":"playlist".*"kind":"media"' "$work/events" 2>/dev/null && break
  sleep 0.1
done
if ! kill -0 "$player_pid" 2>/dev/null; then
  fail "a live session followed: the tool ended first"
elif ! grep -q '"event":"playlist","path":"/demo/index.m3u8","kind":"media","videoType":"live"' \
  "$work/events" || [[ $(head -n 1 "$work/events") != *'"event":"prepared"'* ]] ||
  [[ $(stat -c %s "$work/events") -ge 4096 ]] ||
  [[ $(tail -c 1 "$work/events" | od -An -c) != *'\n'* ]]; then
  fail "a live session followed: no whole lines while it runs"
else
  echo "ok   a live session followed"
fi
kill "$player_pid" 2>/dev/null
wait "$player_pid" 2>/dev/null

if [[ $failures -ne 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
