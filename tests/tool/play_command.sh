#!/usr/bin/env bash
# Runs `telvora play` the way a stream engineer does: a scripted viewer on
# the bundled demo, and the scripts it turns away.
set -u
tool=$1
failures=0
out=$(mktemp) err=$(mktemp) events=$(mktemp)
trap 'rm -f "$out" "$err" "$events"' EXIT

fail() {
  echo "FAIL $1"
  echo "  stdout: $(tail -c 600 "$out")"
  echo "  stderr: $(head -c 400 "$err")"
  failures=$((failures + 1))
}

# rejects NAME STDERR-PATTERN -- ARGS...: exit 2, nothing played.
rejects() {
  local name=$1 pattern=$2
  shift 3
  "$tool" play "$@" >"$out" 2>"$err"
  local got=$?
  if [[ $got -ne 2 || -s $out ]] || ! grep -Eq -- "$pattern" "$err"; then
    fail "$name: exit $got (want 2)"
  else
    echo "ok   $name"
  fi
}

rejects "unknown action" '^telvora play: --actions: "jump@5": no action "jump"' -- --actions "pause@1,jump@5"
rejects "seek without a position" '^telvora play: --actions: "seek@9": seek needs a position' -- --actions seek@9
rejects "argument on pause" '"pause@5=3": pause takes no =3' -- --actions pause@5=3
rejects "bad time" '"play@soon": the time "soon"' -- --actions play@soon
rejects "times out of order" '"pause@50": comes after "play@58"' -- --actions play@58,pause@50
rejects "empty script" '--actions: no actions' -- --actions ""
rejects "live without --for" 'give it --for' -- --live

# A skip tap on the pre-roll, which has no skip button, then a close on its
# second ad: the host stops the session and the run ends, with no error.
"$tool" play --speed 20 --actions "skip@+1, close@+2" --events "$events" >"$out" 2>"$err"
got=$?
if [[ $got -ne 0 ]] || ! grep -q "the viewer closed an ad; the host stopped the session" "$out"; then
  fail "scripted viewer: exit $got (want 0)"
else
  echo "ok   scripted viewer"
fi

# The event lines, in order, without ticks, progress lines, views, debug records,
# playlists and beacons (they are answered in their own time).
road=$(grep -Ev '"event":"(timedEvent|debugInfo|progress|viewShown|viewRemoved|playlist|beacon)"' "$events" |
  sed -E 's/^\{"t":[0-9.]+,"pos":[0-9.]+,//; s/"url":"http:\/\/localhost:[0-9]+\//"url":"PROXY\//')
expected='"event":"prepared","url":"PROXY/demo/master.m3u8"}
"event":"contentPaused"}
"event":"breakStarted","preroll":true,"targetDuration":20.0,"source":"preroll"}
"event":"adStarted","duration":8.0}
"event":"action","action":"skip","text":"skip@+1"}
"event":"tapIgnored","action":"skip","reason":"no skip button"}
"event":"adCompleted"}
"event":"adStarted","duration":7.0}
"event":"action","action":"close","text":"close@+2"}
"event":"adClosed"}
"event":"closeCallback"}'
if [[ ${road:0:${#expected}} != "$expected" ]] || [[ $(tail -n 1 "$events") != *'"event":"sessionEnded"}' ]]; then
  echo "FAIL event lines:"
  echo "$road" | sed 's/^/  /'
  failures=$((failures + 1))
else
  echo "ok   event lines"
fi

# Each ad's impression reached the ad server and the line says so.
impressions=$(grep -c '"event":"beacon","kind":"impression","status":204,"attempt":1' "$events")
if [[ $impressions -ne 2 ]]; then
  echo "FAIL beacon lines: $impressions impressions answered 204 (want 2)"
  failures=$((failures + 1))
else
  echo "ok   beacon lines"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures case(s) failed"
  exit 1
fi
