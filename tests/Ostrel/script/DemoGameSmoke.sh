#!/usr/bin/env bash
# Runs the demo game as the README's first command does where there is no
# display, with nothing set: scripts/demo as written, in a copy of the
# repository whose installing and building are already done (its setup and
# cmake do nothing, and its build/release is this build). demo/run-game runs
# it offscreen, without sound where no sound output can be opened, saying
# so; quillmere_Trial must start, run the demo's main.nut frame after frame
# without a script error, and end cleanly when demo/run-game closes it. Left
# running, it would be ended by the bound on the run.
#   DemoGameSmoke.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A lock folder of its own: another copy of the program running on this
# machine (another test, another checkout) must not make this one the second
# instance.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$XDG_RUNTIME_DIR" "$work/repository/scripts" "$work/repository/demo" "$work/repository/build" "$work/bin"
cp "$source/scripts/demo" "$work/repository/scripts/demo"
cp "$source/demo/run-game" "$work/repository/demo/run-game"
printf '#!/bin/sh\nexit 0\n' >"$work/repository/scripts/setup"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
ln -s "$build" "$work/repository/build/release"
unset SDL_VIDEODRIVER SDL_AUDIODRIVER DISPLAY WAYLAND_DISPLAY
out=$(PATH="$work/bin:$PATH" timeout -s KILL 120 bash "$work/repository/scripts/demo" 2>&1)
status=$?
fail() { echo "FAIL: $1"; echo "$out"; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
grep -q '"Quillmere demo" 1280x720, running' <<<"$out" || fail "the program did not start the demo game"
if grep -q 'エラーの詳細\|アプリケーションエラー' <<<"$out"; then fail "the demo script failed"; fi
# Nothing the demo loads is said to be at fault: no font it never named
# stands in, no file is missing or unreadable, no save is refused.
if grep -q 'no font is named\|was not found\|cannot be read\|is not shown\|cannot be saved\|answers -' <<<"$out"; then
  fail "the demo said its own content is at fault"
fi
# Where the engine cannot open a sound output here, the demo says it runs
# without sound.
if ! "$build/demo/zelta_sound_check" >/dev/null 2>&1; then
  grep -q 'the demo runs without sound' <<<"$out" || fail "it ran without sound and did not say so"
fi
echo "demo game ran and closed cleanly"
