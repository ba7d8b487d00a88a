#!/usr/bin/env bash
# The time-series insert of a package of VELK_BENCH_ROWS samples (default
# 2,000,000) against psql's \copy of the same CSV bytes, on a throwaway server
# of its own (port VELK_BENCH_PORT, default 22492). Run after a build
# (build/bin/bench_import).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${VELK_BUILD_DIR:-$repo/build}/bin/bench_import
[ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 2; }
rows=${VELK_BENCH_ROWS:-2000000}
[[ "$rows" =~ ^[0-9]+$ && "$rows" -gt 0 ]] || { echo "VELK_BENCH_ROWS must be a positive number" >&2; exit 2; }

source "$repo/bench/throwaway_server.sh"
throwaway_server import 22492

export PGHOST=127.0.0.1 PGPORT=$VELK_PG_PORT PGUSER=postgres PGPASSFILE=$VELK_PG_STATE/pgpass
"$bin" write "$work/package" "$rows"
"$bin" measure "$work/package"
