#!/usr/bin/env bash
# Installs what is missing, builds, starts the local server with the
# demonstration databases and starts the program.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$repo/scripts/install_deps.sh"
# Only the program and the libraries it loads; ./test.sh builds the rest.
"$repo/scripts/build.sh" desk_shell

export VELK_PG_STATE=${VELK_PG_STATE:-$repo/.devserver}
export VELK_PG_PORT=${VELK_PG_PORT:-22400}
"$repo/devserver/devserver.sh" start
"$repo/devserver/devserver.sh" template
"$repo/devserver/devserver.sh" demo

stop_hint="devserver/devserver.sh stop"
if [ "$VELK_PG_STATE" != "$repo/.devserver" ] || [ "$VELK_PG_PORT" != 22400 ]; then
  stop_hint="VELK_PG_STATE=$VELK_PG_STATE VELK_PG_PORT=$VELK_PG_PORT $stop_hint"
fi
cat <<INFO

Local server is running. Sign on with:
  host:     127.0.0.1
  port:     $VELK_PG_PORT
  user:     postgres
  password: the single line of $VELK_PG_STATE/password
Stop it with: $stop_hint

INFO

cd "${VELK_BUILD_DIR:-$repo/build}/bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running under Xvfb (a virtual display; windows are not visible)."
  exec xvfb-run -a ./desk_shell "$@"
fi
exec ./desk_shell "$@"
