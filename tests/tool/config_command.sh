#!/usr/bin/env bash
# Runs `telvora config` the way an app developer does and checks what it
# prints and how it exits.
set -u
tool=$1
fixtures=$2
source "$(dirname "$0")/expect.sh"
latin1=$(mktemp)
scratch+=("$latin1")
printf '{"data": {"default": {"vastUrl": "caf\xe9"}}}' >"$latin1"

completed='^\{"live": \{"prerollPods":1,"maxPrerollTime":30,"midrollPods":3,.*"breakingAdsMode":"default",.*"slots":\[\{"time":60,"maxPods":2,"maxDuration":30\},.*\}, "onDemand": \{"prerollPods":2,.*"breakingAdsMode":"os",.*\}\}$'

expect_match "bundled example" 0 "$completed" "bundled example" --
expect_match "file path" 0 "$completed" - -- config "$fixtures/config/valid.json"
expect_match "file URL" 0 "$completed" - -- config "file://$fixtures/config/valid.json?cb=1"
expect_match "relative path" 0 "$completed" - -- config "$(realpath --relative-to=. "$fixtures/config/valid.json")"
expect_match "wrong type" 1 - "^decodeFailed: data\.live\.prerollPods: expected an integer, got a string$" -- config "$fixtures/config/wrong-type.json"
expect_match "missing file" 1 - "^fileNotFound: .*missing\.json" -- config "$fixtures/config/missing.json"
expect_match "text that is not UTF-8" 1 - "ill-formed UTF-8 byte; last read: '\"caf\\\\xe9" -- config "$latin1"
expect_match "no server" 1 - "^unknownError: " -- config "http://127.0.0.1:9/config"
expect_match "no argument" 2 - "usage" -- config
expect_match "unknown command" 2 - "unknown command" -- frobnicate

finish
