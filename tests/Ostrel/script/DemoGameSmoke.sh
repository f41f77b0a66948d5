#!/usr/bin/env bash
# Runs the demo game the way scripts/demo does where there is no display, with
# nothing set: demo/run-game runs it offscreen, and quillmere_Trial must
# start, run the demo's main.nut frame after frame without a script error,
# and end cleanly when demo/run-game closes it. Left running, it would be
# ended by the bound on the run.
#   DemoGameSmoke.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
# A lock folder of its own: another copy of the program running on this
# machine (another test, another checkout) must not make this one the second
# instance.
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
out=$(env -u SDL_VIDEODRIVER -u DISPLAY -u WAYLAND_DISPLAY timeout -s KILL 120 bash "$1/demo/run-game" "$2" 2>&1)
status=$?
fail() { echo "FAIL: $1"; echo "$out"; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q '"Quillmere demo" 1280x720, running' <<<"$out" || fail "the program did not start the demo game"
if grep -q 'エラーの詳細\|アプリケーションエラー' <<<"$out"; then fail "the demo script failed"; fi
echo "demo game ran and closed cleanly"
