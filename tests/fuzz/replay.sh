#!/usr/bin/env bash
# Runs every input of the checked-in corpus once through its harness:
# replay.sh BIN_DIR CORPUS_DIR HARNESS...
# Fails on any crash, sanitizer report, leak or allocation above 512 MiB.
set -uo pipefail
bin=$1 corpus=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
for h in "$@"; do
  inputs=("$corpus/$h"/*)
  [ -e "${inputs[0]}" ] || continue
  if "$bin/fuzz_$h" -malloc_limit_mb=512 -rss_limit_mb=2048 -timeout=60 "${inputs[@]}" >"$log" 2>&1; then
    echo "fuzz_$h: ${#inputs[@]} inputs replayed clean"
  else
    grep -v '^Running: \|^Executed ' "$log"
    echo "fuzz_$h: FAILED"
    status=1
  fi
done
exit $status
