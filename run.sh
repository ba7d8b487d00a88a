#!/usr/bin/env bash
# Installs what is missing, builds, starts the local server with the
# demonstration databases and starts the program.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$repo/scripts/install_deps.sh"
"$repo/scripts/build.sh"

export VELK_PG_STATE=${VELK_PG_STATE:-$repo/.devserver}
export VELK_PG_PORT=${VELK_PG_PORT:-22400}
"$repo/devserver/devserver.sh" start
"$repo/devserver/devserver.sh" template
"$repo/devserver/devserver.sh" demo

cat <<INFO

Local server is running. Sign on with:
  host:     127.0.0.1
  port:     $VELK_PG_PORT
  user:     postgres
  password: the single line of $VELK_PG_STATE/password
Stop it with: devserver/devserver.sh stop

INFO

bin="${VELK_BUILD_DIR:-$repo/build}/bin"
program=""
for candidate in desk_shell signon_form_demo; do
  if [ -x "$bin/$candidate" ]; then program=$candidate; break; fi
done
if [ -z "$program" ]; then
  echo "No program has been built yet."
  exit 1
fi
[ "$program" = desk_shell ] || echo "The main window is not built yet; starting $program instead."

cd "$bin"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running under Xvfb (a virtual display; windows are not visible)."
  exec xvfb-run -a "./$program" "$@"
fi
exec "./$program" "$@"
