#!/usr/bin/env bash
# Idle cost and firing precision of `corvane --headless`.
#  1. With one process scheduled an hour ahead, the server may use under 0.1 s of CPU in
#     60 s; baseline in the same run: `sleep 60` measured the same way.
#  2. A Run Once item due a few seconds after start must fire 1.0-1.5 s after its time.
# Usage: bench/headless/idle.sh [path/to/corvane] [seconds, default 60]
set -euo pipefail
BIN=${1:-build/bin/corvane}
SECONDS_IDLE=${2:-60}
WORK=$(mktemp -d)
trap 'kill $PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
TICK=$(getconf CLK_TCK)

cpu_seconds() { # utime + stime of a pid, in seconds
  awk -v t="$TICK" '{ printf "%.3f", ($14 + $15) / t }' "/proc/$1/stat"
}

home() { # a program home with one Run Once process at the given date and time
  local dir=$1 date=$2 time=$3
  mkdir -p "$dir"
  printf '[Settings]\nConfiguration=%s/config.ccd\nRPIPort=0\n' "$dir" > "$dir/config.ini"
  cat > "$dir/config.ccd" <<XML
<processes><process name="due" guid="{B0000000-0000-4000-8000-000000000001}" scheduled="True" scheduletype="Run Once" startdate="$date" starttime="$time"><agents><agent name="stamp" type="Run a Program" program="/bin/sh" params="-c &quot;date +%s.%N &gt; $dir/fired&quot;"/></agents></process></processes>
XML
}

# 1. Idle for SECONDS_IDLE with the item an hour ahead.
home "$WORK/idle" "$(date -d '+1 hour' +%Y-%m-%d)" "$(date -d '+1 hour' +%H:%M:00)"
"$BIN" --home "$WORK/idle" --headless 2>/dev/null &
PID=$!
sleep 2
START=$(cpu_seconds $PID)
sleep "$SECONDS_IDLE"
END=$(cpu_seconds $PID)
kill $PID; wait $PID || true
sleep "$SECONDS_IDLE" & SPID=$!; sleep 1; SB=$(cpu_seconds $SPID); wait $SPID || true
IDLE=$(echo "$END - $START" | bc -l)
echo "idle CPU over ${SECONDS_IDLE}s: ${IDLE} s (target < 0.1 s); baseline sleep: ~${SB} s"

# 2. Firing precision: an item due at the next whole minute at least 5 s away.
DUE=$(( ( $(date +%s) + 65 ) / 60 * 60 ))
home "$WORK/fire" "$(date -d @$DUE +%Y-%m-%d)" "$(date -d @$DUE +%H:%M:00)"
"$BIN" --home "$WORK/fire" --headless 2>/dev/null &
PID=$!
while [ ! -s "$WORK/fire/fired" ] && [ "$(date +%s)" -lt $(( DUE + 10 )) ]; do sleep 0.2; done
kill $PID; wait $PID || true
if [ -s "$WORK/fire/fired" ]; then
  LATE=$(echo "$(cat "$WORK/fire/fired") - $DUE" | bc -l)
  printf 'fired %.3f s after its time (target 1.0-1.5 s, including the program start)\n' "$LATE"
else
  echo "did not fire within 10 s of its time"
  exit 1
fi
