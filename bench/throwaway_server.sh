# Sourced by the benchmark scripts, with $repo set to the repository.
# throwaway_server LABEL DEFAULT_PORT: a new work folder in $work and a fresh
# server of its own in it (port VELK_BENCH_PORT, else DEFAULT_PORT), reached
# through $devserver; both go when the script exits.
throwaway_server() {
  work=$(mktemp -d "/tmp/velk-bench-$1.XXXXXX")
  chmod 755 "$work"
  export VELK_PG_STATE=$work/server VELK_PG_PORT=${VELK_BENCH_PORT:-$2}
  devserver="$repo/devserver/devserver.sh"
  trap '"$devserver" remove >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
  "$devserver" fresh >/dev/null
}
