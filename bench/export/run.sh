#!/usr/bin/env bash
# The whole export against psql's COPY of the same rows, on a throwaway
# server with VELK_BENCH_ROWS samples (default 2,000,000) over
# VELK_BENCH_CHUNKS weekly chunks (default 4; 1 with 17,000,000 rows gives one
# chunk whose COPY text spills past the 500 MiB in memory).
# Run after a build (build/bin/bench_export). VELK_BENCH_PORT: default 22491.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/../.." && pwd)
rows=${VELK_BENCH_ROWS:-2000000}
chunks=${VELK_BENCH_CHUNKS:-4}
[[ "$rows" =~ ^[0-9]+$ ]] || { echo "VELK_BENCH_ROWS must be a number" >&2; exit 2; }
[[ "$chunks" =~ ^[1-9][0-9]*$ ]] || { echo "VELK_BENCH_CHUNKS must be a positive number" >&2; exit 2; }
source "$repo/bench/throwaway_server.sh"
throwaway_server export 22491
"$devserver" psql -q -d postgres -c "CREATE DATABASE velk_bench TEMPLATE velk_template"
# Weeks of samples for 500 tags, some null values and other qualities; the
# chunks are weeks from a Thursday, as the epoch's.
"$devserver" psql -q -v ON_ERROR_STOP=1 -d velk_bench -c "INSERT INTO tsdata
  SELECT timestamptz '2026-01-01 00:00:00+00' + (i / 500) * (interval '$chunks weeks' / ($rows / 500 + 1)),
         i % 500 + 1,
         CASE WHEN i % 97 = 0 THEN NULL ELSE (random() * 1000)::real END,
         CASE WHEN i % 53 = 0 THEN 0 ELSE 256 END
  FROM generate_series(0, $rows - 1) i" -c "VACUUM ANALYZE tsdata"

export PGHOST=127.0.0.1 PGPORT=$VELK_PG_PORT PGUSER=postgres PGPASSFILE=$VELK_PG_STATE/pgpass
"$repo/build/bin/bench_export" velk_bench
