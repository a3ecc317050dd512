#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds Corvane and runs its main job on the defaults:
# a program home under the user's data folder and the SQLite event log. On a new home it
# adds a sample process (a task that writes the date into a file every minute), runs it
# once, shows the event log, and then serves schedules and remote starts headless until
# Ctrl+C. With --once it stops after the first run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD=${BUILD_DIR:-$ROOT/build}

bash scripts/deps.sh
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD" -j"$(nproc)" --target corvane
CORVANE="$BUILD/bin/corvane"

HOME_DIR=${CORVANE_HOME:-${XDG_DATA_HOME:-$HOME/.local/share}/corvane}
"$CORVANE" --home "$HOME_DIR" list > /dev/null   # creates the home on first start
DOC="$HOME_DIR/config.ccd"
if ! grep -q '<process ' "$DOC"; then
  OUT="$HOME_DIR/sample-output.txt"
  cat > "$DOC" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<processes>
  <process name="Sample" guid="{5A3C1E2B-0000-4000-8000-000000000001}" scheduled="True" logevents="True" scheduletype="Minutely" minutely="1" startdate="$(date +%Y-%m-%d)" starttime="12:00 AM">
    <agents>
      <agent name="Write the date" guid="{5A3C1E2B-0000-4000-8000-000000000002}" type="Run a Program" filter="(none)" condition="0" program="/bin/sh" params="-c &quot;date &gt;&gt; $OUT&quot;" wait="True" show="False"/>
    </agents>
  </process>
</processes>
XML
  echo "Added the sample process; it appends the date to $OUT."
fi

echo "== corvane list"
"$CORVANE" --home "$HOME_DIR" list
echo "== corvane run Sample"
"$CORVANE" --home "$HOME_DIR" run Sample || true
echo "== corvane log"
"$CORVANE" --home "$HOME_DIR" log
if [ "${1:-}" = "--once" ]; then exit 0; fi
echo "== corvane --headless (Ctrl+C to stop)"
exec "$CORVANE" --home "$HOME_DIR" --headless
