#!/usr/bin/env bash
# `corvane log` listings over an event log of a million runs, against the sqlite3 shell
# running the same query on the same file. Target: each listing under 0.2 s.
#
# The log is made by the program (its tables and indexes), then filled by plain SQLite
# inserts in one transaction: RUNS runs of 50 processes plus a rare one, spread over about
# two years, one in 37 failed, 1 to 5 task rows each (3 on average) with a two-line log.
# Each figure is the best of 5 wall-clock times, output to /dev/null.
# Usage: bench/log/log_bench.sh [path/to/corvane] [runs, default 1000000] [work folder]
set -euo pipefail
BIN=$(realpath "${1:-build/bin/corvane}")
RUNS=${2:-1000000}
WORK=${3:-}
if [ -z "$WORK" ]; then
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
fi
HOME_DIR=$WORK/home
DB=$HOME_DIR/eventlog.db
mkdir -p "$HOME_DIR"
printf '[Settings]\nRPIPort=0\n' > "$HOME_DIR/config.ini"

if [ ! -s "$DB" ] || [ "$(sqlite3 "$DB" 'select count(*) from process')" != "$RUNS" ]; then
  rm -f "$DB" "$DB-wal" "$DB-shm"
  "$BIN" --home "$HOME_DIR" log >/dev/null 2>&1 # creates the tables and indexes
  T0=$(date +%s.%N)
  sqlite3 "$DB" <<SQL
.output /dev/null
pragma journal_mode=WAL;
begin;
insert into process (processid, processname, started, processguid, duration, errors, machine)
with recursive n(i) as (select 1 union all select i + 1 from n where i < $RUNS)
select i,
       case when i % 50000 = 0 then 'Quarterly report' else 'Process ' || (i % 50) end,
       strftime('%Y-%m-%d %H:%M:%S', 'now', 'localtime', '-' || (($RUNS - i) * 63) || ' seconds'),
       '{' || printf('%08X', i % 50) || '-0000-4000-8000-000000000000}',
       abs(random() % 120),
       i % 37 = 0,
       'machine' || (i % 3)
from n;
insert into task (processid, taskname, agent, errors, logmessage)
select processid, 'Task ' || t, 'Run a Program', errors and t = 1,
       'Program /usr/local/bin/backup-step executed.' || char(13, 10) || 'Exit code 0; 1,234,567 bytes written.'
from process, (select 1 t union all select 2 union all select 3 union all select 4 union all select 5)
where t <= processid % 5 + 1;
commit;
SQL
  T1=$(date +%s.%N)
  printf 'built %s runs, %s task rows in %.1f s (%s)\n' "$RUNS" "$(sqlite3 "$DB" 'select count(*) from task')" \
    "$(echo "$T1 - $T0" | bc -l)" "$(du -h "$DB" | cut -f1)"
fi

best() { # best wall time and least CPU time (user + system) of 5 runs, in seconds
  local wall=-1 cpu=-1 r u sys t
  for _ in 1 2 3 4 5; do
    read -r r u sys < <({ TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1)
    t=$(echo "$u + $sys" | bc -l)
    if [ "$wall" = -1 ] || (( $(echo "$r < $wall" | bc) )); then wall=$r; fi
    if [ "$cpu" = -1 ] || (( $(echo "$t < $cpu" | bc) )); then cpu=$t; fi
  done
  echo "$wall $cpu"
}

COLUMNS="select processid, processname, started, processguid, duration, errors, machine from process"
RECENT=$(date -d '-30 days' +%Y-%m-%d)
OLD=$(date -d '-500 days' +%Y-%m-%d)
FUTURE=$(date -d '+1 day' +%Y-%m-%d)
printf '%-44s %17s %17s %7s\n' "" "corvane" "sqlite3" "wall"
printf '%-44s %8s %8s %8s %8s %7s\n' "listing (best of 5)" "wall" "CPU" "wall" "CPU" "ratio"
read -r VW VC < <(best "$BIN" --version)
printf '%-44s %7.3fs %7.3fs\n' "corvane --version (starting the program)" "$VW" "$VC"
row() { # name, corvane log arguments (|-separated), the same query's conditions
  row_sql "$1" "$2" "$COLUMNS$3 order by processid desc limit 20"
}
row_sql() { # name, corvane log arguments (|-separated), the same query
  local name=$1 sql=$3 args cw cc sw sc
  IFS='|' read -r -a args <<<"$2"
  read -r cw cc < <(best "$BIN" --home "$HOME_DIR" log "${args[@]}")
  read -r sw sc < <(best sqlite3 "$DB" "$sql")
  printf '%-44s %7.3fs %7.3fs %7.3fs %7.3fs %6.1fx%s\n' "$name" "$cw" "$cc" "$sw" "$sc" "$(echo "$cw / $sw" | bc -l)" \
    "$( (( $(echo "$cw >= 0.2" | bc) )) && echo '  over 0.2 s')"
}
row "log -n 20" "-n|20" ""
row "log --process 'Process 7' -n 20" "--process|Process 7|-n|20" " where processname = 'Process 7'"
row "log --process 'Quarterly report' -n 20" "--process|Quarterly report|-n|20" \
  " where processname = 'Quarterly report'"
row "log --failed -n 20" "--failed|-n|20" " where errors"
row "log --since (30 days ago) -n 20" "--since|$RECENT|-n|20" " where started >= '$RECENT 00:00:00'"
row "log --since (tomorrow: none) -n 20" "--since|$FUTURE|-n|20" " where started >= '$FUTURE 00:00:00'"
row "log --failed --since (30 days ago) -n 20" "--failed|--since|$RECENT|-n|20" \
  " where errors and started >= '$RECENT 00:00:00'"
row "log --failed --since (500 days ago) -n 20" "--failed|--since|$OLD|-n|20" \
  " where errors and started >= '$OLD 00:00:00'"
row "log --machine machine1 --failed -n 20" "--machine|machine1|--failed|-n|20" " where machine = 'machine1' and errors"
row_sql "log 500000 (one run's tasks)" "500000" \
  "$COLUMNS where processid = 500000; select taskid, processid, taskname, agent, errors, logmessage from task
   where processid = 500000 order by taskid"
