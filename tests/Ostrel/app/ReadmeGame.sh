#!/usr/bin/env bash
# The README's way from a folder of scripts to a running game, taken from the
# README itself and run as a newcomer runs it: in a repository folder whose
# build/release is this build, with nothing in the environment that the
# README does not name (no display: offscreen; the sound output SDL finds by
# itself, none on a machine without a sound card), until the game ends
# itself. Once more where no sound output can be opened for certain (ALSA
# with a configuration that has no device): the block runs the game without
# sound and says so.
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

failures=0
fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}
: >"$work/alsa.conf"
# run NAME [VARIABLE=VALUE...]: the steps in a fresh repository folder and home.
run() {
  local name=$1
  shift
  rm -rf "$work/repository" "$work/home" "$work/runtime"
  mkdir -p "$work/repository/build" "$work/home" "$work/runtime"
  ln -s "$build" "$work/repository/build/release"
  # The key variable is exported empty, as a launcher that passes on a key
  # it was not given does: the game's package.key must still be taken. The
  # lock lives in a runtime folder of this run, so that other tests' games
  # running at the same time do not keep it from starting.
  (cd "$work/repository" && env -u SDL_VIDEODRIVER -u SDL_AUDIODRIVER -u DISPLAY -u WAYLAND_DISPLAY \
    -u ALSA_CONFIG_PATH HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" QUILLMERE_PACKAGE_KEY= "$@" \
    bash -e "$work/steps.sh") >"$work/out" 2>&1
  local status=$?
  local before=$failures
  [ "$status" -eq 0 ] || fail "$name: the steps ended with status $status"
  grep -q '"Hello" 640x360, running' "$work/out" || fail "$name: the game did not start"
  grep -q 'Hello: こんにちは' "$work/out" || fail "$name: the script did not reach its message box"
  if grep -q 'エラーが発生しました' "$work/out"; then fail "$name: the game ended with the error box"; fi
  # The example's settings are all taken: none is named as setting nothing.
  if grep -q 'Setting.ini line' "$work/out"; then fail "$name: a line of the example's Setting.ini sets nothing"; fi
  # The key the steps made is one a script's mountFile takes: 64 digits in
  # upper case.
  grep -qx '[0-9A-F]\{64\}' "$work/home/hello/game/package.key" ||
    fail "$name: the key in game/package.key is not 64 upper-case hexadecimal digits"
  # One line says that no output could be opened, not ALSA's own chatter.
  if grep -q '^ALSA lib' "$work/out"; then fail "$name: ALSA's messages are printed"; fi
  if [ "$name" = "no sound output" ]; then
    grep -q 'No sound output: the game runs without sound' "$work/out" ||
      fail "$name: it did not say it runs without sound"
  fi
  if [ "$failures" -ne "$before" ]; then
    echo "--- output ($name)"
    cat "$work/out"
  fi
}
run "nothing set"
run "no sound output" SDL_AUDIODRIVER=alsa ALSA_CONFIG_PATH="$work/alsa.conf"
if [ "$failures" -ne 0 ]; then
  echo "--- steps"
  cat "$work/steps.sh"
  exit 1
fi
echo "the README's game ran"
