#!/usr/bin/env bash
# Runs a command on an X server of its own whose screen has the given size,
# for the window tests that must hold on a small screen as well as on the
# one the other window tests share, and under a window manager (openbox)
# as well as on a bare server.
#   OnXScreen.sh [--window-manager[=CONFIG]] WIDTHxHEIGHT command [argument...]
# CONFIG is an openbox configuration file (its look: the size of its frames).
# The server picks a free display number and writes it once it takes
# connections; the window manager, when asked for, is started then, and the
# command once the manager has taken over the screen (it then says on the
# screen what it supports), with DISPLAY naming it. The server and the
# manager go when the command ends, and the command's status is the script's.
set -u -o pipefail
manager=0
config=()
if [[ $1 == --window-manager* ]]; then
  manager=1
  [[ $1 == --window-manager=* ]] && config=(--config-file "${1#--window-manager=}")
  shift
fi
size=$1
shift
command -v Xvfb >/dev/null || { echo "OnXScreen.sh: Xvfb is not installed (scripts/setup installs it)"; exit 1; }
exec {ready}< <(exec Xvfb -displayfd 1 -screen 0 "${size}x24" -nolisten tcp -noreset 2>/dev/null)
server=$!
managerPid=
stop() {
  [[ -n $managerPid ]] && { kill "$managerPid" 2>/dev/null; wait "$managerPid" 2>/dev/null; }
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
}
trap stop EXIT
if ! read -r -u "$ready" number; then
  echo "OnXScreen.sh: Xvfb could not start a ${size} screen"
  exit 1
fi
export DISPLAY=":$number"
if ((manager)); then
  for tool in openbox xprop; do
    command -v $tool >/dev/null || { echo "OnXScreen.sh: $tool is not installed (scripts/setup installs it)"; exit 1; }
  done
  # xprop prints the root's properties as they are now, then each one again
  # as it changes: the manager sets its list of what it supports once it
  # has taken over the screen.
  exec {watch}< <(exec timeout 60 xprop -root -spy 2>/dev/null)
  watcher=$!
  openbox "${config[@]}" >/dev/null 2>&1 &
  managerPid=$!
  taken=0
  while read -r -u "$watch" line; do
    if [[ $line == _NET_SUPPORTED\(ATOM\)*_NET_WM_STATE_FULLSCREEN* ]]; then
      taken=1
      break
    fi
  done
  kill "$watcher" 2>/dev/null
  exec {watch}<&-
  if ((!taken)); then
    echo "OnXScreen.sh: openbox did not take over the ${size} screen"
    exit 1
  fi
fi
"$@"
