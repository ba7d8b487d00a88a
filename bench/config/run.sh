#!/usr/bin/env bash
# A plant's configuration through the export, the validation and the import,
# for each number of tags in VELK_BENCH_TAGS (default "10000 1000000", each
# at least 100), on a throwaway server of its own (port VELK_BENCH_PORT,
# default 22493). Each step runs as its own process (build/bin/bench_config)
# and is set beside psql's tools doing the same work: pg_dump of the four
# tables (export at most 2x its time), unzip -p of the configuration member
# (validation at most 2x), psql running pg_dump's single-row INSERTs (import
# at least 0.8 of its rows per second). Every row must come back, the
# validation must count every row, and each step's peak memory may differ by
# at most 64 MiB between the sizes. Exit status 1 when a
# goal is missed. VELK_BUILD_DIR: the build folder (default <repo>/build).
set -uo pipefail
export LC_ALL=C.UTF-8
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${VELK_BUILD_DIR:-$repo/build}/bin/bench_config
[ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 2; }
read -r -a sizes <<<"${VELK_BENCH_TAGS:-10000 1000000}"
[ ${#sizes[@]} -gt 0 ] || { echo "VELK_BENCH_TAGS is empty" >&2; exit 2; }
for n in "${sizes[@]}"; do
  [[ "$n" =~ ^[0-9]+$ ]] && [ "$n" -ge 100 ] || { echo "VELK_BENCH_TAGS: numbers of at least 100" >&2; exit 2; }
done

source "$repo/bench/throwaway_server.sh"
throwaway_server config 22493 || exit 1
export PGHOST=127.0.0.1 PGPORT=$VELK_PG_PORT PGUSER=postgres PGPASSFILE=$VELK_PG_STATE/pgpass
# The export's and the import's temporary folders, beside the packages.
export TMPDIR=$work
export PGOPTIONS="-c client_min_messages=warning"

tables=(units metrics sources tags)
declare -A key=([units]=unit_id [metrics]=metric_id [sources]=source_id [tags]=tag_id)
declare -A peak done   # "<step> <size>" -> its peak in KiB; whether it succeeded
goals=0 missed=0

sql() { psql -X -q -v ON_ERROR_STOP=1 "$@"; }
group() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
fresh_db() { sql -d postgres -c "DROP DATABASE IF EXISTS $1" -c "CREATE DATABASE $1 TEMPLATE velk_template"; }
# Written pages go out before a timed step, so that neither step pays for the other's.
checkpoint() { sql -d postgres -c CHECKPOINT; }

# measure CMD...: runs it with stdout in $work/out, stderr in $work/err; sets
# rc, secs (wall) and kib (its peak resident memory).
measure() {
  local t0=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/time" "$@" >"$work/out" 2>"$work/err"
  rc=$?
  secs=$(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.2f", b - a }')
  kib=$(tail -n 1 "$work/time")
}
# A "key<TAB>value" line of bench_config's output.
field() { awk -F '\t' -v k="$1" '$1 == k { print substr($0, length(k) + 2); exit }' "$work/out"; }
# Why the measured step failed, on one line.
failure() {
  local m
  m=$(field failed)
  [ -n "$m" ] || m=$(grep -v '^Command ' "$work/err" | tail -n 1)
  [ -n "$m" ] || m=$(grep '^Command ' "$work/time" | head -n 1)
  echo "${m:-exit status $rc}"
}
# goal VALUE OP LIMIT (OP: <=, >= or ==): sets verdict to "met" or "missed" and counts it.
goal() {
  goals=$((goals + 1))
  if awk -v a="$1" -v b="$3" -v op="$2" 'BEGIN { exit !(op == "<=" ? a <= b : op == ">=" ? a >= b : a == b) }'; then
    verdict=met
  else
    verdict=missed
    missed=$((missed + 1))
  fi
}
miss() { goals=$((goals + 1)) missed=$((missed + 1)) verdict=missed; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / (b > 0.01 ? b : 0.01) }'; }
rate() { awk -v n="$1" -v s="$2" 'BEGIN { printf "%.0f", n / (s > 0.01 ? s : 0.01) }'; }
short() { [ ${#1} -le 100 ] && echo "$1" || echo "${1:0:100}…"; }
# first_difference COLUMNS SOURCE_ROW TARGET_ROW (tab-separated, as COPY writes them):
# the row's key and its first column that differs, or the side that lacks it.
first_difference() {
  if [ -z "$2" ] || [ -z "$3" ]; then
    local row=${2:-$3}
    echo "${1%%$'\t'*} ${row%%$'\t'*} only $([ -n "$2" ] && echo "in the source" || echo "back")"
    return
  fi
  awk -F '\t' -v c="$1" -v a="$2" -v b="$3" 'BEGIN {
    split(c, name); na = split(a, x); nb = split(b, y); n = na > nb ? na : nb
    for (i = 1; i <= n; i++) if (x[i] != y[i]) { printf "%s %s, %s\037%s\037%s\n", name[1], x[1], name[i], x[i], y[i]; exit }
  }' | { IFS=$'\037' read -r where s t; echo "$where: source \"$(short "$s")\" / back \"$(short "$t")\""; }
}

# The four tables of two databases, row by row as psql prints them.
compare_rows() {
  local label=$1 source=$2 target=$3 t q out line parts="" first="" differing=0
  for t in "${tables[@]}"; do
    q="COPY (SELECT * FROM $t ORDER BY ${key[$t]}) TO STDOUT"
    out=$(cmp <(sql -d "$source" -c "$q") <(sql -d "$target" -c "$q") 2>&1) && { parts+="${parts:+, }$t equal"; continue; }
    differing=1
    # cmp names the line that differs, or the last line of the shorter side.
    if [[ "$out" =~ differ:\ byte\ [0-9]+,\ line\ ([0-9]+) ]]; then line=${BASH_REMATCH[1]}
    elif [[ "$out" =~ after\ byte\ [0-9]+,\ line\ ([0-9]+) ]]; then line=$((BASH_REMATCH[1] + 1))
    else line=1; fi
    q="COPY (SELECT * FROM $t ORDER BY ${key[$t]} OFFSET $((line - 1)) LIMIT 1) TO STDOUT"
    local a b ca cb columns
    a=$(sql -d "$source" -c "$q"); b=$(sql -d "$target" -c "$q")
    ca=$(sql -tA -d "$source" -c "SELECT count(*) FROM $t"); cb=$(sql -tA -d "$target" -c "SELECT count(*) FROM $t")
    columns=$(sql -tA -d "$source" -c "SELECT string_agg(column_name::text, E'\t' ORDER BY ordinal_position)
                                        FROM information_schema.columns WHERE table_schema = 'public' AND table_name = '$t'")
    parts+="${parts:+, }$t DIFFERING ($(group "$ca") rows, $(group "$cb") back)"
    [ -n "$first" ] || first="first differing row of $t (row $(group "$line")): $(first_difference "$columns" "$a" "$b")"
  done
  goal "$differing" "==" 0
  echo "rows back ($label): $parts: $verdict"
  [ "$differing" = 0 ] || echo "  $first"
}

# import_figure LABEL STEP DATABASE PATH ROWS: one import and its rows per second beside psql's.
import_figure() {
  local label=$1 step=$2 db=$3 path=$4 rows=$5
  fresh_db "$db"; checkpoint
  measure "$bin" "$step" "$db" "$path"
  peak["$label $n"]=$kib done["$label $n"]=$((rc == 0))
  local r
  r=$(rate "$rows" "$secs")
  if [ "$rc" = 0 ]; then
    goal "$(ratio "$r" "$psql_rate")" ">=" 0.8
    echo "$label: $secs s, $(group "$r") rows/s, peak $(mib "$kib") MiB; ratio to psql $(ratio "$r" "$psql_rate") (goal >= 0.8): $verdict"
  else
    miss
    echo "$label: FAILED after $secs s, peak $(mib "$kib") MiB: $(failure)"
  fi
  compare_rows "$label" velk_plant "$db"
}

for n in "${sizes[@]}"; do
  echo "== $(group "$n") tags (load average $(cut -d ' ' -f 1 /proc/loadavg)) =="
  rm -rf "$work/package" "$work"/*.json "$work/inserts.sql"
  fresh_db velk_plant
  t0=$EPOCHREALTIME
  sql -d velk_plant -v tags="$n" -f "$here/plant_config.sql" || { echo "could not fill the database" >&2; exit 1; }
  sql -d velk_plant -c "VACUUM ANALYZE"
  rows=$(sql -tA -d velk_plant -c "SELECT (SELECT count(*) FROM units) + (SELECT count(*) FROM metrics) +
                                           (SELECT count(*) FROM sources) + (SELECT count(*) FROM tags)")
  echo "fill: $(awk -v a="$t0" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }') s, $(group "$rows") configuration rows, database $(sql -tA -d velk_plant -c "SELECT pg_size_pretty(pg_database_size(current_database()))")"

  # Export, beside pg_dump of the same four tables.
  measure pg_dump --data-only -t units -t metrics -t sources -t tags -d velk_plant -f /dev/null
  [ "$rc" = 0 ] || { echo "pg_dump failed: $(failure)" >&2; exit 1; }
  dump_secs=$secs
  checkpoint
  measure "$bin" export velk_plant "$work/package"
  package=$(field package)
  peak["export $n"]=$kib done["export $n"]=$((rc == 0))
  if [ "$rc" = 0 ] && [ -f "$package" ]; then
    goal "$(ratio "$secs" "$dump_secs")" "<=" 2
    echo "export: $secs s, peak $(mib "$kib") MiB, package $(awk -v b="$(stat -c %s "$package")" 'BEGIN { printf "%.2f", b / 1048576 }') MiB; pg_dump --data-only: $dump_secs s; ratio $(ratio "$secs" "$dump_secs") (goal <= 2): $verdict"
  else
    miss
    echo "export: FAILED after $secs s, peak $(mib "$kib") MiB: $(failure)"
    package=
  fi

  # Validation, beside unzip -p of the configuration member.
  if [ -n "$package" ]; then
    member=$(unzip -Z1 "$package" | grep -m 1 '^config/.*\.json$')
    measure sh -c 'unzip -p "$1" "$2" | wc -c' sh "$package" "$member"
    unzip_secs=$secs member_bytes=$(tail -n 1 "$work/out")
    measure "$bin" validate "$package"
    peak["validate $n"]=$kib done["validate $n"]=$((rc == 0))
    counted=$(field records)
    if [ "$rc" = 0 ]; then
      goal "$(ratio "$secs" "$unzip_secs")" "<=" 2
      echo "validate: $secs s, peak $(mib "$kib") MiB ($(field status)); unzip -p | wc -c ($(mib $((member_bytes / 1024))) MiB): $unzip_secs s; ratio $(ratio "$secs" "$unzip_secs") (goal <= 2): $verdict"
    else
      miss
      echo "validate: FAILED after $secs s, peak $(mib "$kib") MiB ($(field status)): $(failure)"
    fi
    goal "${counted:-0}" "==" "$rows"
    echo "validate counted: $(group "${counted:-0}") of $(group "$rows") configuration rows: $verdict"
  else
    miss
    echo "validate: SKIPPED: no package"
  fi

  # psql's single-row INSERTs of the same rows, in dependency order.
  for t in "${tables[@]}"; do
    pg_dump --data-only --inserts --rows-per-insert=1 -t "$t" -d velk_plant
  done >"$work/inserts.sql"
  fresh_db velk_plant_psql; checkpoint
  measure psql -X -q -v ON_ERROR_STOP=1 -d velk_plant_psql -f "$work/inserts.sql"
  [ "$rc" = 0 ] || { echo "psql INSERTs failed: $(failure)" >&2; exit 1; }
  psql_rate=$(rate "$rows" "$secs")
  echo "psql single-row INSERTs (reference for the imports): $secs s, $(group "$psql_rate") rows/s"
  sql -d postgres -c "DROP DATABASE velk_plant_psql"
  rm -f "$work/inserts.sql"

  if [ -n "$package" ]; then
    import_figure import import velk_plant_import "$package" "$rows"
    sql -d postgres -c "DROP DATABASE velk_plant_import"
    unzip -p "$package" "$member" >"$work/velk_config.json"
    import_figure "import .json" import-json velk_plant_json "$work/velk_config.json" "$rows"
    sql -d postgres -c "DROP DATABASE velk_plant_json"
  else
    miss; miss
    echo "import: SKIPPED: no package"
    echo "import .json: SKIPPED: no package"
  fi
  sql -d postgres -c "DROP DATABASE velk_plant"
done

# Each step's peak at every size: the spread between the highest and the
# lowest, which says nothing where the step failed (a refusal is cheap).
if [ ${#sizes[@]} -gt 1 ]; then
  echo "== peak memory across sizes =="
  for step in export validate import "import .json"; do
    figures="" failed_at="" low="" high=""
    for n in "${sizes[@]}"; do
      k=${peak["$step $n"]:-}
      [ "${done["$step $n"]:-0}" = 1 ] || failed_at+="${failed_at:+, }$(group "$n")"
      [ -n "$k" ] || continue
      figures+="${figures:+, }$(mib "$k") MiB at $(group "$n")"
      [ -n "$low" ] && [ "$k" -ge "$low" ] || low=$k
      [ -n "$high" ] && [ "$k" -le "$high" ] || high=$k
    done
    spread=$(awk -v a="${low:-0}" -v b="${high:-0}" 'BEGIN { printf "%.1f", (b - a) / 1024 }')
    if [ -n "$failed_at" ]; then
      miss
      echo "$step: ${figures:-none} tags; spread $spread MiB, but failed at $failed_at tags: $verdict"
    else
      goal "$spread" "<=" 64
      echo "$step: $figures tags; spread $spread MiB (goal <= 64): $verdict"
    fi
  done
fi
echo "goals missed: $missed of $goals"
[ "$missed" = 0 ]
