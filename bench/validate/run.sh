#!/usr/bin/env bash
# Validation of a package of at least VELK_BENCH_MB megabytes (default 520)
# against md5sum + unzip -tq of the same file (target: at most 1.3), and the
# configuration import of VELK_BENCH_TAGS tags (default 100000) against psql
# running the same single-row INSERTs (target: at least 0.8), on a throwaway
# server of its own (port VELK_BENCH_PORT, default 22491).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
bin=${VELK_BUILD_DIR:-$repo/build}/bin/bench_validate
[ -x "$bin" ] || { echo "build first: $bin is missing" >&2; exit 2; }
mb=${VELK_BENCH_MB:-520}
tags=${VELK_BENCH_TAGS:-100000}
[[ "$mb" =~ ^[0-9]+$ && "$tags" =~ ^[0-9]+$ ]] || { echo "VELK_BENCH_MB and VELK_BENCH_TAGS must be numbers" >&2; exit 2; }

source "$repo/bench/throwaway_server.sh"
throwaway_server validate 22491

export PGHOST=127.0.0.1 PGPORT=$VELK_PG_PORT PGUSER=postgres PGPASSFILE=$VELK_PG_STATE/pgpass
export TMPDIR=$work
"$bin" "$mb" "$tags"
