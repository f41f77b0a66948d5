#!/usr/bin/env bash
# The README's way from a folder of scripts to a running game, taken from the
# README itself and run as a newcomer runs it: in a repository folder whose
# build/release is this build, offscreen, until the game ends itself.
#   ReadmeGame.sh README.md BUILD_FOLDER
set -u
readme=$1
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The first sh block of the section "Make a game".
awk '/^## / { section = $0 }
     section == "## Make a game" && /^```sh$/ { inside = 1; next }
     inside && /^```$/ { exit }
     inside { print }' "$readme" >"$work/steps.sh"
if [ ! -s "$work/steps.sh" ]; then
  echo "FAIL: no sh block in the section \"Make a game\" of $readme"
  exit 1
fi

mkdir -p "$work/repository/build" "$work/home" "$work/runtime"
ln -s "$build" "$work/repository/build/release"
# The key variable is exported empty, as a launcher that passes on a key it
# was not given does: the game's package.key must still be taken. The lock
# lives in a runtime folder of this run, so that other tests' games running
# at the same time do not keep it from starting.
(cd "$work/repository" && HOME=$work/home XDG_RUNTIME_DIR=$work/runtime QUILLMERE_PACKAGE_KEY= \
  bash -e "$work/steps.sh") >"$work/out" 2>&1
status=$?

failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
[ "$status" -eq 0 ] || fail "the steps ended with status $status"
grep -q '"Hello" 640x360, running' "$work/out" || fail "the game did not start"
grep -q 'Hello: こんにちは' "$work/out" || fail "the script did not reach its message box"
if grep -q 'エラーが発生しました' "$work/out"; then fail "the game ended with the error box"; fi
if [ "$failures" -ne 0 ]; then
  echo "--- steps"
  cat "$work/steps.sh"
  echo "--- output"
  cat "$work/out"
  exit 1
fi
echo "the README's game ran"
