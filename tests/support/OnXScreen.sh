#!/usr/bin/env bash
# Runs a command on an X server of its own whose screen has the given size,
# for the window tests that must hold on a small screen as well as on the
# one the other window tests share.
#   OnXScreen.sh WIDTHxHEIGHT command [argument...]
# The server picks a free display number and writes it once it takes
# connections; the command starts then, with DISPLAY naming it. The server
# goes when the command ends, and the command's status is the script's.
set -u -o pipefail
size=$1
shift
command -v Xvfb >/dev/null || { echo "OnXScreen.sh: Xvfb is not installed (scripts/setup installs it)"; exit 1; }
exec {ready}< <(exec Xvfb -displayfd 1 -screen 0 "${size}x24" -nolisten tcp -noreset 2>/dev/null)
server=$!
stop() { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
trap stop EXIT
if ! read -r -u "$ready" number; then
  echo "OnXScreen.sh: Xvfb could not start a ${size} screen"
  exit 1
fi
DISPLAY=":$number" "$@"
