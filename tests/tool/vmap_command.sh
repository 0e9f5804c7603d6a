#!/usr/bin/env bash
# Runs `telvora vmap` the way an ad operations engineer does and checks what
# it prints and how it exits.
set -u
tool=$1
fixtures=$(realpath "$2")
failures=0
out=$(mktemp) err=$(mktemp) segment=$(mktemp)
trap 'rm -f "$out" "$err" "$segment"' EXIT
printf '\x47\x40\x11\x10\x00\x42' >"$segment"
head -c 100000 /dev/zero >>"$segment"

# expect NAME EXIT-CODE STDOUT STDERR-PATTERN -- ARGS...  (STDOUT exact, "-" for empty)
expect() {
  local name=$1 code=$2 stdout=$3 stderr_pattern=$4
  shift 5
  "$tool" "$@" >"$out" 2>"$err"
  local got=$? printed
  printed=$(cat "$out")
  [[ $stdout == - ]] && stdout=""
  if [[ $got -ne $code || $printed != "$stdout" ]] ||
    { [[ $stderr_pattern == - ]] && [[ -s $err ]]; } ||
    { [[ $stderr_pattern != - ]] && ! grep -Eq -- "$stderr_pattern" "$err"; }; then
    echo "FAIL $name: exit $got (want $code)"
    echo "  stdout: $(head -c 400 "$out")"
    echo "  stderr: $(head -c 400 "$err")"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect "a schedule of every form, one break that cannot be placed" 0 \
  '{"breaks":[{"id":"preroll","offset":"start","position":0.0,"type":"linear","source":"adTagURI"},{"id":"mid-1","offset":"00:05:00.000","position":300.0,"type":"linear","source":"vastAdData"},{"id":"mid-2","offset":"50%","position":null,"type":"linear","source":"adTagURI"},{"id":"broken","offset":"half time","position":null,"type":"linear","source":"adTagURI","error":"timeOffset \"half time\" is not start, end, hh:mm:ss(.mmm), n% or #n"},{"id":"postroll","offset":"end","position":null,"type":"linear","source":"adTagURI"}]}' \
  - -- vmap "$fixtures/vmap/schedule.xml"
expect "the same, with the content's length" 0 \
  '{"breaks":[{"id":"preroll","offset":"start","position":0.0,"type":"linear","source":"adTagURI"},{"id":"mid-1","offset":"00:05:00.000","position":300.0,"type":"linear","source":"vastAdData"},{"id":"mid-2","offset":"50%","position":600.0,"type":"linear","source":"adTagURI"},{"id":"broken","offset":"half time","position":null,"type":"linear","source":"adTagURI","error":"timeOffset \"half time\" is not start, end, hh:mm:ss(.mmm), n% or #n"},{"id":"postroll","offset":"end","position":1200.0,"type":"linear","source":"adTagURI"}]}' \
  - -- vmap "file://$fixtures/vmap/schedule.xml" --duration 1200
expect "a playlist is no schedule" 1 - "^notXml: " -- vmap "$fixtures/manifest/master.m3u8"
expect "a VAST response is no schedule" 1 - "^notVmap: the root element is <VAST>" -- vmap "$fixtures/vast/three-ads.xml"
expect "missing file" 1 - "^fileNotFound: " -- vmap "$fixtures/vmap/missing.xml"
expect "a length that is no number" 2 - "^usage: telvora vmap" -- vmap "$fixtures/vmap/schedule.xml" --duration soon
expect "no argument" 2 - "^usage: telvora vmap" -- vmap

if [[ $failures -ne 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
