#!/usr/bin/env bash
# Close signals reach the demo: one signal closes it cleanly through its
# window, and when a script never returns from a frame, a second signal ends
# it at once.
#   DemoSignals.sh path/to/zelta_demo dir-of-test-packages
set -u
demo=$1
packages=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# name | package | signals sent in order | exit status | text expected in the output
cases=(
  "one signal closes cleanly|$(dirname "$demo")/demo.qvt|TERM|0|the window was closed"
  "second signal ends a stuck frame|$packages/loops.qvt|INT TERM|143|"
)

for case in "${cases[@]}"; do
  IFS='|' read -r name package signals expected_status expected_text <<<"$case"
  out=$work/out
  : >"$out"
  "$demo" --fps 60 --frames 0 --package "$package" >"$out" 2>&1 &
  pid=$!
  # The demo prints its first line after the signals are in place.
  for _ in $(seq 600); do
    grep -q "virtual screen" "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  for signal in $signals; do
    kill -s "$signal" "$pid" 2>/dev/null
    # Two signals sent at once may both reach the handler before it runs;
    # wait until this one has been taken (the process no longer catches it).
    number=$(kill -l "$signal")
    for _ in $(seq 600); do
      caught=$(awk '/^SigCgt:/ {print $2}' "/proc/$pid/status" 2>/dev/null) || break
      [ -n "$caught" ] || break
      (( (16#$caught >> (number - 1)) & 1 )) || break
      sleep 0.1
    done
  done
  # A demo that ignores the signals is ended after a minute and fails.
  for _ in $(seq 600); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -s KILL "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  problems=""
  [ "$status" = "$expected_status" ] || problems+=" exit status $status, expected $expected_status;"
  if [ -n "$expected_text" ] && ! grep -qF "$expected_text" "$out"; then problems+=" missing: $expected_text;"; fi
  if [ -n "$problems" ]; then
    failures=$((failures + 1))
    echo "FAILED $name:$problems"
    echo "--- output ---"; cat "$out"; echo "--------------"
  else
    echo "ok $name"
  fi
done
exit $((failures > 0))
