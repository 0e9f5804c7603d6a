#!/usr/bin/env bash
# Runs `telvora timeline` the way someone looking back at a session does, and
# `telvora play --timeline`: the pictures are well-formed SVG, lines that
# cannot be read are named and skipped, and bad arguments are turned away.
set -u
tool=$1
fixtures=$(realpath "$2")
source "$(dirname "$0")/expect.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"; rm -f "${scratch[@]}"' EXIT
session=$fixtures/timeline/session.jsonl

# Whether FILE is a well-formed SVG document: xmllint where it is installed,
# else its first line, its root and its last line.
well_formed() {
  if command -v xmllint >/dev/null; then
    xmllint --noout "$1" 2>/dev/null &&
      [[ $(xmllint --xpath 'namespace-uri(/*)' "$1" 2>/dev/null) == http://www.w3.org/2000/svg ]]
  else
    [[ $(head -n 1 "$1") == '<?xml version="1.0" encoding="UTF-8"?>' ]] &&
      [[ $(sed -n 2p "$1") == '<svg xmlns="http://www.w3.org/2000/svg" '* ]] &&
      [[ $(tail -n 1 "$1") == '</svg>' ]]
  fi
}

# draws NAME EXIT STDERR-PATTERN SVG -- ARGS...: exits so, says so on
# standard error ("-": nothing), and SVG (a file, or "stdout") is well-formed.
draws() {
  local name=$1 code=$2 pattern=$3 svg=$4
  shift 5
  "$tool" "$@" >"$out" 2>"$err"
  local got=$?
  [[ $svg == stdout ]] && svg=$out
  if [[ $got -ne $code ]] || ! well_formed "$svg" ||
    { [[ $pattern == - ]] && [[ -s $err ]]; } ||
    { [[ $pattern != - ]] && ! grep -Eq -- "$pattern" "$err"; }; then
    echo "FAIL $name: exit $got (want $code)"
    echo "  stdout: $(head -c 300 "$out")"
    echo "  stderr: $(head -c 600 "$err")"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

# The fixture's four lines it cannot read, each named with its number.
skipped="session.jsonl:8: not JSON: .*; skipped"
draws "a session to a file" 0 "$skipped" "$work/session.svg" -- timeline "$session" -o "$work/session.svg"
for line in 19 20 45; do
  if ! grep -q "session.jsonl:$line: .*; skipped" "$err"; then
    echo "FAIL a session to a file: line $line not named"
    failures=$((failures + 1))
  fi
done
draws "to standard output" 0 "$skipped" stdout -- timeline "$session"
draws "to standard output with -o -" 0 "$skipped" stdout -- timeline "$session" -o - --title "a <b> & c"
draws "from standard input" 0 "standard input:8: not JSON" stdout -- timeline - <"$session"

# Text from the events is escaped; one that is not UTF-8 is a line skipped.
printf '%s\n' '{"t":1,"pos":0,"event":"breakStarted","source":"<cue>&","id":"\"x\u0001"}' \
  '{"t":2,"pos":0,"event":"error","message":"</svg><script>alert(1)</script>"}' >"$work/text.jsonl"
printf '{"t":3,"pos":0,"event":"error","message":"caf\x89"}\n' >>"$work/text.jsonl"
draws "untrusted text" 0 "text.jsonl:3: not JSON: .*\\\\x89" "$work/text.svg" -- \
  timeline "$work/text.jsonl" -o "$work/text.svg"

# A line longer than the reader takes is skipped, not read whole.
{
  echo '{"t":1,"pos":0,"event":"progress"}'
  head -c 3000000 /dev/zero | tr '\0' 'x'
  echo
  echo '{"t":2,"pos":1,"event":"progress"}'
} >"$work/long.jsonl"
draws "a line too long" 0 "long.jsonl:2: longer than 65536 bytes; skipped" "$work/long.svg" -- \
  timeline "$work/long.jsonl" -o "$work/long.svg"

printf 'garbage\n[1]\n' >"$work/none.jsonl"
expect "no events" 1 - "^telvora timeline: .*none.jsonl: no session events" -- timeline "$work/none.jsonl"
expect "missing file" 1 - "^telvora timeline: cannot read .*missing.jsonl: No such file" -- \
  timeline "$work/missing.jsonl"
expect "a directory" 1 - "^telvora timeline: .*: is a directory" -- timeline "$work"
expect "output cannot be written" 1 - "^telvora timeline: cannot write $work/no/such/dir.svg" -- \
  timeline "$session" -o "$work/no/such/dir.svg"
expect "no argument" 2 - "^usage: telvora timeline" -- timeline
expect "two inputs" 2 - "^usage: telvora timeline" -- timeline "$session" "$session"
expect "-o without a file" 2 - "^usage: telvora timeline" -- timeline "$session" -o
expect "unknown option" 2 - "^usage: telvora timeline" -- timeline "$session" --width 800

# A run of the bundled demo, simulated: the picture at its end, and the event
# lines (a position every second among them) drawn the same way.
"$tool" play --player sim --speed 50 --actions "pause@30,play@35,seek@60=100" \
  --events "$work/play.jsonl" --timeline "$work/play.svg" >"$out" 2>"$err"
got=$?
progress=$(grep -c '"event":"progress"' "$work/play.jsonl")
if [[ $got -ne 0 ]] || ! grep -q "^timeline: $work/play.svg$" "$out" || ! well_formed "$work/play.svg" ||
  [[ $progress -lt 100 ]]; then
  echo "FAIL play --timeline: exit $got (want 0), $progress progress lines"
  echo "  stdout: $(tail -c 400 "$out")"
  echo "  stderr: $(head -c 400 "$err")"
  failures=$((failures + 1))
else
  echo "ok   play --timeline"
fi
draws "the play run's events" 0 - "$work/again.svg" -- timeline "$work/play.jsonl" -o "$work/again.svg"
expect "play --timeline cannot be written" 1 - "^telvora play: cannot write $work/no/such.svg" -- \
  play --player sim --speed 50 --timeline "$work/no/such.svg"

finish
