#!/usr/bin/env bash
# Runs `telvora manifest` the way a stream engineer does and checks what it
# prints and how it exits.
set -u
tool=$1
fixtures=$(realpath "$2")/manifest
source "$(dirname "$0")/expect.sh"
segment=$(mktemp)
scratch+=("$segment")
printf '\x47\x40\x11\x10\x00\x42' >"$segment"
head -c 100000 /dev/zero >>"$segment"

expect "on demand with a break" 0 \
  '{"kind": "media", "videoType": "vod", "totalDuration": 50.0, "cuePoints": [{"timeStart": 40.0, "timeEnd": 10.0, "source": "cue-out"}]}' \
  - -- manifest "$fixtures/vod-cues.m3u8"
expect "live window inside a break" 0 \
  '{"kind": "media", "videoType": "live", "totalDuration": 18.0, "cuePoints": [{"timeStart": 30.0, "timeEnd": 0.0, "source": "cue-out"}]}' \
  - -- manifest "file://$fixtures/live-crlf.m3u8"
expect "live with date ranges and SCTE-35" 0 \
  '{"kind": "media", "videoType": "live", "totalDuration": 60.0, "cuePoints": [{"timeStart": 10.0, "timeEnd": -297.0, "source": "scte35"}, {"timeStart": 50.0, "timeEnd": 20.0, "source": "daterange"}]}' \
  - -- manifest "$fixtures/live-daterange.m3u8"
expect "a date range dated years off, and one that does not read" 0 \
  '{"kind": "media", "videoType": "live", "totalDuration": 40.0, "cuePoints": [{"timeStart": 30.0, "timeEnd": 10.0, "source": "daterange"}], "warning": "date range \"clock-off\": START-DATE lies 303091200 s after its segment'"'"'s date; placed at its segment"}' \
  - -- manifest "$fixtures/live-daterange-far.m3u8"
expect "interstitials, placed on the segments, with where the content resumes" 0 \
  '{"kind": "media", "videoType": "vod", "totalDuration": 60.0, "cuePoints": [], "interstitials": [{"id": "pre", "start": 0.0, "resume": 0.0, "duration": 10.0, "cue": ["PRE", "ONCE"], "restrict": null, "snap": null, "assetUri": "https://ads.example/pre/index.m3u8", "resumeOffset": null, "playoutLimit": null, "skipControl": null}, {"id": "mid1", "start": 18.0, "resume": 30.0, "duration": 14.0, "cue": null, "restrict": ["SKIP", "JUMP"], "snap": ["OUT", "IN"], "assetUri": "ads/mid1.m3u8", "resumeOffset": null, "playoutLimit": null, "skipControl": {"offset": 5.0, "duration": 4.0, "labelId": "skip-label"}}, {"id": "mid2", "start": 18.0, "resume": 32.0, "duration": null, "cue": null, "restrict": null, "snap": ["OUT"], "assetList": "https://ads.example/list.json?slot=2", "resumeOffset": 0.0, "playoutLimit": null, "skipControl": null}, {"id": "post", "start": 60.0, "resume": 60.0, "duration": 30.0, "cue": ["POST"], "restrict": null, "snap": null, "assetUri": "https://ads.example/post.m3u8", "resumeOffset": null, "playoutLimit": 10.0, "skipControl": null}]}' \
  - -- manifest "$fixtures/vod-interstitials.m3u8"
expect "the SCTE-35 messages decoded" 0 \
  "$(cat "$fixtures/live-daterange.scte35.json")" \
  - -- manifest "$fixtures/live-daterange.m3u8" --scte35
expect "master" 0 \
  '{"kind": "master", "videoType": null, "totalDuration": null, "cuePoints": null}' \
  - -- manifest "$fixtures/master.m3u8"
expect "media segment" 0 \
  '{"kind": "none", "videoType": null, "totalDuration": null, "cuePoints": null}' \
  - -- manifest "$segment"
expect "missing file" 1 - "^fileNotFound: cannot read .*missing\.m3u8$" -- manifest "$fixtures/missing.m3u8"
expect "no server" 1 - "^cannotConnect: " -- manifest "http://127.0.0.1:9/live.m3u8"
expect "no argument" 2 - "^usage: telvora manifest" -- manifest

finish
