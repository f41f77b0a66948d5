#!/usr/bin/env bash
# The demo game keeps its progress as its script says: it saves the script
# state into its save folder as it starts (and every 10 s), and the next start
# carries on from it. Run on a copy of the demo's game folder, offscreen,
# closed by a TERM signal once its save is written; after each run a game of
# the test's own reads the save back and shows the progress in a message box
# (offscreen: on the standard error).
#   DemoGameSaves.sh BUILD_DIR PACKAGE_KEY
set -uo pipefail
build=$1
key=$2
program=$build/src/Product/Ostrel/Source/program/quillmere_Trial
work=$(mktemp -d)
# A lock folder of its own, as in DemoGameSmoke.sh.
export XDG_RUNTIME_DIR=$work
pid=
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $1"; cat "$work/out"; exit 1; }

mkdir -p "$work/demo" "$work/reader/system" "$work/reader/script/media/script" "$work/reader/game"
cp "$build"/demo/game/*.qvt "$work/demo/"
printf '[Init]\nSCREEN_WIDTH=320\nSCREEN_HEIGHT=180\nWINDOW_NAME="reader"\nCODE_PAGE="UTF8"\n[App]\nSAVE_PATH="file:///save"\n' \
  >"$work/reader/system/Setting.ini"
cat >"$work/reader/script/media/script/main.nut" <<'NUT'
local app = SQApp("reader")
function read() {
    local file = SQFile("saved")
    if (file.open(GetSavePathRoot() + "demo-progress.sav", 0, 0) != 0) return "no save"
    local loaded = DeserializeRootTable("saved", null, null, null)
    if (loaded != 0) return "a save that does not load (" + loaded + ")"
    return "starts " + ::progress.starts
}
app.showMessageBox("progress", read(), 0)
app.exit()
while (true) Suspend()
NUT
"$build/tools/qvtpack" create --key "$key" "$work/reader/game/system.qvt" "$work/reader/system" >/dev/null &&
  "$build/tools/qvtpack" create --key "$key" "$work/reader/game/script.qvt" "$work/reader/script" >/dev/null ||
  { echo "FAIL: the reader's packages"; exit 1; }

for run in 1 2; do
  (cd "$work/demo" && exec "$program" --nodlg) >"$work/out" 2>&1 &
  pid=$!
  # Waits for this start's save (a new file replaces the last one); the
  # program ending first ends the wait, and a save that never comes fails
  # after two minutes.
  before=$(stat -c %i "$work/demo/save/demo-progress.sav" 2>/dev/null)
  for ((step = 0; step < 1200; step++)); do
    kill -0 "$pid" 2>/dev/null || break
    now=$(stat -c %i "$work/demo/save/demo-progress.sav" 2>/dev/null)
    [ -n "$now" ] && [ "$now" != "$before" ] && break
    sleep 0.1
  done
  grep -q '"Quillmere demo" 1280x720, running' "$work/out" || fail "run $run: the demo did not start"
  kill -TERM "$pid"
  wait "$pid"
  status=$?
  pid=
  [ "$status" -eq 0 ] || fail "run $run: exit status $status"
  rm -rf "$work/reader/game/save"
  [ -d "$work/demo/save" ] && cp -r "$work/demo/save" "$work/reader/game/save"
  (cd "$work/reader/game" && "$program" --nodlg) >"$work/out" 2>&1
  grep -q "^progress: starts $run\$" "$work/out" || fail "run $run: the save read back is not that of start $run"
done
echo "the demo saved its progress and carried on from it"
