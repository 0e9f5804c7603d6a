#!/usr/bin/env bash
# Runs `telvora vmap` the way an ad operations engineer does and checks what
# it prints and how it exits.
set -u
tool=$1
fixtures=$(realpath "$2")
source "$(dirname "$0")/expect.sh"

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

finish
