# Shared by the tool scripts that check a command's whole output: sourced
# after `tool` is set. Call `expect` for each case, then `finish`.
failures=0
out=$(mktemp) err=$(mktemp)
scratch=("$out" "$err")  # a script adds its own scratch files
trap 'rm -f "${scratch[@]}"' EXIT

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

# Exits 1 when a case failed.
finish() {
  if [[ $failures -ne 0 ]]; then
    echo "$failures case(s) failed"
    exit 1
  fi
}
