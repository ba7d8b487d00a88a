#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test against a throwaway
# PostgreSQL server that the test run starts and removes.
set -euo pipefail
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$repo/scripts/install_deps.sh"
"$repo/scripts/build.sh"
cd "${VELK_BUILD_DIR:-$repo/build}"
ctest --output-on-failure -j "$(nproc)" "$@"
