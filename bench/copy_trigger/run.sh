#!/usr/bin/env bash
# COPY of the same rows into tsdata (with the chunk trigger) and into a copy of
# the table without it, on a throwaway server; prints both times and the
# ratios (target: at most 1.5).
#
# VELK_BENCH_ROWS    rows per COPY (default 2000000)
# VELK_BENCH_ROUNDS  rounds, the best of each side counts (default 5)
# VELK_BENCH_PORT    port of the throwaway server (default 22490)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
rows=${VELK_BENCH_ROWS:-2000000}
rounds=${VELK_BENCH_ROUNDS:-5}
[[ "$rows" =~ ^[0-9]+$ && "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "VELK_BENCH_ROWS and VELK_BENCH_ROUNDS must be numbers" >&2; exit 2; }

source "$repo/bench/throwaway_server.sh"
throwaway_server copy 22490
psql_db() { "$devserver" psql -q -v ON_ERROR_STOP=1 -d velk_bench "$@"; }
"$devserver" psql -q -d postgres -c "CREATE DATABASE velk_bench TEMPLATE velk_template"
psql_db -c "CREATE TABLE tsdata_plain (LIKE tsdata INCLUDING ALL)"

# Eight weeks of samples for 500 tags, some null values and other qualities.
csv=$work/rows.csv
psql_db -c "\\copy (
  SELECT timestamptz '2026-01-05 00:00:00+00' + (i / 500) * (interval '8 weeks' / ($rows / 500 + 1)),
         i % 500 + 1,
         CASE WHEN i % 97 = 0 THEN NULL ELSE (i % 1000) / 10.0 END,
         CASE WHEN i % 53 = 0 THEN 0 ELSE 256 END
  FROM generate_series(0, $rows - 1) i) TO '$csv' WITH (FORMAT csv)"

# Wall time and the server process's CPU time (user + system, from /proc;
# steadier on a busy machine) of one COPY, in milliseconds.
copy_times() {
  local table=$1 marks=$work/marks
  : > "$marks"
  psql_db -c "TRUNCATE $table" -c "CHECKPOINT"
  psql_db <<PSQL
SELECT pg_backend_pid() AS pid \gset
\setenv BENCH_PID :pid
\! echo \$(date +%s%N) \$(awk '{print \$14 + \$15}' /proc/\$BENCH_PID/stat) >> $marks
\copy $table FROM '$csv' WITH (FORMAT csv)
\! echo \$(date +%s%N) \$(awk '{print \$14 + \$15}' /proc/\$BENCH_PID/stat) >> $marks
PSQL
  local ticks
  ticks=$(getconf CLK_TCK)
  awk -v hz="$ticks" 'NR == 1 { w = $1; c = $2 } NR == 2 { printf "%d %d\n", ($1 - w) / 1e6, ($2 - c) * 1000 / hz }' "$marks"
}

min() { if [ -z "$1" ] || [ "$2" -lt "$1" ]; then echo "$2"; else echo "$1"; fi; }

wall_with=""; wall_without=""; cpu_with=""; cpu_without=""
for ((r = 1; r <= rounds; r++)); do
  read -r w_without c_without < <(copy_times tsdata_plain)
  read -r w_with c_with < <(copy_times tsdata)
  echo "round $r: with trigger ${w_with} ms (cpu ${c_with} ms), without ${w_without} ms (cpu ${c_without} ms)"
  wall_with=$(min "$wall_with" "$w_with"); wall_without=$(min "$wall_without" "$w_without")
  cpu_with=$(min "$cpu_with" "$c_with"); cpu_without=$(min "$cpu_without" "$c_without")
done
chunks=$(psql_db -tAc "SELECT count(*) FROM timescaledb_information.chunks")

echo "rows per COPY: $rows ($chunks chunks), best of $rounds rounds"
awk -v a="$wall_with" -v b="$wall_without" -v c="$cpu_with" -v d="$cpu_without" 'BEGIN {
  printf "wall time: with trigger %d ms, without %d ms, ratio %.2f (target <= 1.50)\n", a, b, a / b
  printf "cpu time:  with trigger %d ms, without %d ms, ratio %.2f\n", c, d, c / d
}'
