#!/usr/bin/env bash
# Runs bench_pane_deck against velk_default with the demonstration data on a
# throwaway server of its own.
#
# VELK_BUILD_DIR     build folder holding bin/bench_pane_deck (default <repo>/build)
# VELK_DEMO_ROWS     samples of the demonstration data (default 2000000)
# VELK_BENCH_TAGS    when set, the configuration tables of a large plant instead:
#                    this many tags, 40 units, 400 metrics, 300 sources (plant.sql)
# VELK_BENCH_ROUNDS  rounds per tab, the best counts (default 5)
# VELK_BENCH_PORT    port of the throwaway server (default 22491)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
build=${VELK_BUILD_DIR:-$repo/build}
tags=${VELK_BENCH_TAGS:-}
[[ -z "$tags" || "$tags" =~ ^[1-9][0-9]*$ ]] || { echo "VELK_BENCH_TAGS must be a positive number" >&2; exit 2; }
source "$repo/bench/throwaway_server.sh"
throwaway_server tabs 22491
"$devserver" demo >/dev/null
if [ -n "$tags" ]; then
  "$devserver" psql -q -v ON_ERROR_STOP=1 -v tags="$tags" -d velk_default -f "$here/plant.sql"
fi
"$devserver" psql -q -d velk_default -c "ANALYZE"
export VELK_BENCH_HOST=127.0.0.1 VELK_BENCH_PORT=$VELK_PG_PORT VELK_BENCH_USER=postgres
export VELK_BENCH_PASSWORD_FILE=$VELK_PG_STATE/password PGPASSFILE=$VELK_PG_STATE/pgpass
"$build/bin/bench_pane_deck"
