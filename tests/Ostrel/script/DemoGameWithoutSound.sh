#!/usr/bin/env bash
# Runs the demo game the way scripts/demo does, on a display, where no sound
# output can be opened (ALSA with a configuration that has no device):
# demo/run-game must say so and run the game without sound, in its window,
# until a close signal ends it cleanly.
#   DemoGameWithoutSound.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
work=$(mktemp -d)
# A lock folder of its own, as in DemoGameSmoke.sh.
export XDG_RUNTIME_DIR=$work
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
: >"$work/alsa.conf"
out=$work/out
# There before the reader below looks: the program's shell may open it later.
: >"$out"
SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH=$work/alsa.conf bash "$1/demo/run-game" "$2" >"$out" 2>&1 &
pid=$!
fail() { echo "FAIL: $1"; cat "$out"; exit 1; }
# Reads the output as it comes until the game runs or the program's sound
# error comes (its box would wait for a player), bounded by the test's own
# time limit; the program ending first ends the read.
grep -q -m1 -e 'running' -e '^Zelta: no audio output' < <(tail -n +1 -f --pid="$pid" "$out")
grep -q '"Quillmere demo" 1280x720, running' "$out" || fail "the program did not start the demo game"
grep -q 'the sound output cannot be opened (.*no audio output.*): the demo runs without sound' "$out" || fail "run-game did not say it runs without sound"
kill -TERM "$pid"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
if grep -q 'エラーの詳細\|アプリケーションエラー\|XAudio2' "$out"; then fail "the demo stopped with an error"; fi
# It is said in one line, without the sound library's own messages.
if grep -q 'ALSA lib' "$out"; then fail "ALSA's messages are printed"; fi
echo "the demo game ran without sound and closed cleanly"
