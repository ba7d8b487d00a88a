#!/usr/bin/env bash
# Runs every input of the checked-in corpus once through its harness:
# replay.sh BIN_DIR CORPUS_DIR HARNESS...
# Fails on any crash, sanitizer report, leak or allocation above 512 MiB and
# on an input running past 60 s. The timed_* inputs are small ones that once
# cost time out of all proportion to their size (about a second each): each
# runs 50 times, all of a harness's within 20 s, a few hundred milliseconds
# when they are handled in proportion to their size.
set -uo pipefail
bin=$1 corpus=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
replay() {  # harness, seconds in all, label, inputs...
  local h=$1 seconds=$2 label=$3
  shift 3
  [ $# -gt 0 ] && [ -e "$1" ] || return 0
  if timeout "$seconds" "$bin/fuzz_$h" -malloc_limit_mb=512 -rss_limit_mb=2048 -timeout=60 "$@" >"$log" 2>&1; then
    echo "fuzz_$h: $# ${label:+$label }inputs replayed clean"
  else
    grep -v '^Running: \|^Executed ' "$log"
    echo "fuzz_$h: FAILED${label:+ ($label inputs)}"
    status=1
  fi
}
for h in "$@"; do
  untimed=()
  for f in "$corpus/$h"/*; do
    case ${f##*/} in timed_*) ;; *) untimed+=("$f") ;; esac
  done
  replay "$h" 600 "" "${untimed[@]}"
  timed=("$corpus/$h"/timed_*)
  [ -e "${timed[0]}" ] || continue
  repeated=()
  for _ in $(seq 50); do repeated+=("${timed[@]}"); done
  replay "$h" 20 timed "${repeated[@]}"
done
exit $status
