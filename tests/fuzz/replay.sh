#!/usr/bin/env bash
# Runs every input of the checked-in corpus once through its harness:
# replay.sh BIN_DIR CORPUS_DIR HARNESS...
# Fails on any crash, sanitizer report, leak or allocation above 512 MiB,
# on an input running past 60 s, and on a timed_* input running past 2 s:
# those are small inputs that once cost time out of all proportion to their size.
set -uo pipefail
bin=$1 corpus=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
replay() {  # harness, seconds per input, label, inputs...
  local h=$1 seconds=$2 label=$3
  shift 3
  [ $# -gt 0 ] && [ -e "$1" ] || return 0
  if "$bin/fuzz_$h" -malloc_limit_mb=512 -rss_limit_mb=2048 -timeout="$seconds" "$@" >"$log" 2>&1; then
    echo "fuzz_$h: $# ${label:+$label }inputs replayed clean"
  else
    grep -v '^Running: \|^Executed ' "$log"
    echo "fuzz_$h: FAILED"
    status=1
  fi
}
for h in "$@"; do
  untimed=()
  for f in "$corpus/$h"/*; do
    case ${f##*/} in timed_*) ;; *) untimed+=("$f") ;; esac
  done
  replay "$h" 60 "" "${untimed[@]}"
  replay "$h" 2 timed "$corpus/$h"/timed_*
done
exit $status
