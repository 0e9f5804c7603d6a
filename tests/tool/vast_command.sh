#!/usr/bin/env bash
# Runs `telvora vast` the way an ad-operations engineer does and checks what
# it prints and how it exits.
set -u
tool=$1
fixtures=$(realpath "$2")/vast
source "$(dirname "$0")/expect.sh"

id='"id":"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"'
expect_match "three ads" 0 \
  "^\{\"ads\":\[\{\"duration\":15,$id,\"length\":[0-9]+\},\{\"duration\":90,$id,\"length\":[0-9]+\},\{\"duration\":3,$id,\"length\":[0-9]+\}\]\}$" \
  - -- vast "$fixtures/three-ads.xml"
expect_match "pick for 17 seconds" 0 \
  "\"target\":17.0,\"order\":\[\{\"duration\":15,$id\},\{\"duration\":30,$id\},\{\"duration\":20,$id\},\{\"duration\":15,$id\}\],\"document\":\"<\?xml version=.*<VAST .*<Ad>.*</Ad></VAST>\"\}$" \
  - -- vast "file://$fixtures/forms.xml" --target 17
expect_match "no ads" 0 '^\{"ads":\[\]\}$' - -- vast /dev/null
expect_match "missing file" 1 - "^fileNotFound: " -- vast "$fixtures/missing.xml"
expect_match "no server" 1 - "^unknownError: " -- vast "http://127.0.0.1:9/vast"
expect_match "bad target" 2 - "^usage: telvora vast" -- vast "$fixtures/forms.xml" --target soon

finish
