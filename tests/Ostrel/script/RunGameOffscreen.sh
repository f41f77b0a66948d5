#!/usr/bin/env bash
# demo/run-game without a display, on a build folder whose game program is a
# stand-in: the game is closed (SIGTERM, once) 5 seconds after it says it
# runs, however long its start took, and everything it prints reaches
# run-game's output, what it prints as it closes included; a game that ends
# by itself ends run-game with its status.
#   RunGameOffscreen.sh SOURCE_DIR
set -uo pipefail
source=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
mkdir -p "$work/build/demo/game" "$work/build/src/Product/Ostrel/Source/program"
stand_in=$work/build/src/Product/Ostrel/Source/program/quillmere_Trial
unset DISPLAY WAYLAND_DISPLAY SDL_VIDEODRIVER
export SDL_AUDIODRIVER=dummy

ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# name | stand-in's start (s) | how it goes on | exit status | text expected in the output
cases=(
  "a slow start runs its 5 seconds|8|runs|0|closed by TERM once, after [5-9][0-9]{3} ms"
  "a start that fails ends run-game|0|fails|3|no game here"
)
for case in "${cases[@]}"; do
  IFS='|' read -r name start way expected_status expected_text <<<"$case"
  # Until its handler is in place, a TERM ends the stand-in at once, as it
  # would end the game before its close signals are in place.
  cat >"$stand_in" <<STANDIN
#!/usr/bin/env bash
$(declare -f ms)
sleep $start
if [ $way = fails ]; then echo "no game here"; exit 3; fi
terms=0
trap 'terms=\$((terms + 1))' TERM
echo 'quillmere_Trial: "stand-in" 1280x720, running'
since=\$(ms)
while [ \$terms -eq 0 ]; do sleep 0.1; done
sleep 1
echo "closed by TERM \$([ \$terms -eq 1 ] && echo once || echo "\$terms times"), after \$((\$(ms) - since - 1000)) ms"
STANDIN
  chmod +x "$stand_in"
  out=$(timeout -s KILL 60 bash "$source/demo/run-game" "$work/build" 2>&1)
  status=$?
  if [ "$status" -ne "$expected_status" ] || ! grep -Eq "$expected_text" <<<"$out"; then
    echo "FAIL: $name: exit status $status (expected $expected_status), output:"
    echo "$out"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "run-game closed each game as it should"
exit $((failures > 0))
