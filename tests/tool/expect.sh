# shellcheck shell=bash
# Shared by the tool scripts that check what a command prints and how it
# exits: sourced after `tool` is set. Call `expect` or `expect_match` for
# each case, then `finish`.
failures=0
out=$(mktemp) err=$(mktemp)
scratch=("$out" "$err")  # a script adds its own scratch files
trap 'rm -f "${scratch[@]}"' EXIT

# matches FILE PATTERN: the extended regular expression, or "-" for an
# empty file.
matches() {
  if [[ $2 == - ]]; then [[ ! -s $1 ]]; else grep -Eq -- "$2" "$1"; fi
}

# verdict NAME EXIT-CODE GOOD: counts and prints the case's outcome.
verdict() {
  local name=$1 code=$2 good=$3
  if [[ $good == yes ]]; then
    echo "ok   $name"
    return
  fi
  echo "FAIL $name: exit $got (want $code)"
  echo "  stdout: $(head -c 400 "$out")"
  echo "  stderr: $(head -c 400 "$err")"
  failures=$((failures + 1))
}

# expect NAME EXIT-CODE STDOUT STDERR-PATTERN -- ARGS...  (STDOUT exact, "-" for empty)
expect() {
  local name=$1 code=$2 stdout=$3 stderr_pattern=$4 good=no
  shift 5
  "$tool" "$@" >"$out" 2>"$err"
  got=$?
  [[ $stdout == - ]] && stdout=""
  [[ $got -eq $code && $(cat "$out") == "$stdout" ]] && matches "$err" "$stderr_pattern" && good=yes
  verdict "$name" "$code" "$good"
}

# expect_match NAME EXIT-CODE STDOUT-PATTERN STDERR-PATTERN -- ARGS...
expect_match() {
  local name=$1 code=$2 stdout_pattern=$3 stderr_pattern=$4 good=no
  shift 5
  "$tool" "$@" >"$out" 2>"$err"
  got=$?
  [[ $got -eq $code ]] && matches "$out" "$stdout_pattern" && matches "$err" "$stderr_pattern" &&
    good=yes
  verdict "$name" "$code" "$good"
}

# Exits 1 when a case failed.
finish() {
  if [[ $failures -ne 0 ]]; then
    echo "$failures case(s) failed"
    exit 1
  fi
}
