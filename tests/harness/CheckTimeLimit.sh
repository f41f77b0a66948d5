#!/usr/bin/env bash
# A test program whose test hangs must fail by its own time limit, naming the
# test that hung and telling where it waits and what it started, long before
# anything outside would stop it, and end what it started.
set -u
probe=$1
# Into a file: what the program left running would hold a pipe open.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
timeout 120 "$probe" --gtest_brief=1 --zelta_time_limit=2 >"$log" 2>&1
status=$?
output=$(cat "$log")
if [ $status -eq 124 ]; then
  echo "the hanging test ran on until stopped from outside"
  exit 1
fi
if [ $status -eq 0 ]; then
  echo "the hanging test passed"
  exit 1
fi
if ! grep -q '\[  TIMEOUT \] TimeLimitProbe.NeverFinishes' <<<"$output"; then
  echo "the failure does not name the test that hung:"
  echo "$output"
  exit 1
fi
if ! grep -q 'WaitForWhatNeverComes' <<<"$output"; then
  echo "the failure does not tell where the test waits:"
  echo "$output"
  exit 1
fi
if ! grep -q 'sleep 37' <<<"$output"; then
  echo "the failure does not list the program the test started:"
  echo "$output"
  exit 1
fi
# What the test started ends with the program: left behind, it would run on.
if pgrep -f '^sleep 37$' >/dev/null; then
  echo "the program the test started was left running"
  exit 1
fi
echo "named: $(grep -m1 TIMEOUT <<<"$output")"
