#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and ./run.sh need,
# only those that are missing. The CJK and emoji fonts are there because the
# user interface is Chinese with pictographs in its labels and menus: without
# them a fresh machine shows boxes. clang and its runtime libraries build the
# fuzz harnesses of tests/fuzz (libFuzzer comes with clang, not with g++).
# unzip and python3 (its zipfile module) are the tests' independent readers
# of the packages. VELK_APT_LOCK_WAIT: seconds to wait for another installer
# (default 300).
set -euo pipefail
packages=(build-essential cmake pkg-config qtbase5-dev libpq-dev libquazip1-qt5-dev
          zlib1g-dev nlohmann-json3-dev postgresql-15 postgresql-client-15 xvfb xauth
          unzip python3 time fonts-wqy-zenhei fonts-noto-color-emoji clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

# Another installer (unattended upgrades, a second build) may hold apt's locks
# for a while: wait for it a bounded time rather than fail at once. apt-get
# waits for the dpkg lock itself; `apt-get update` does not wait for its lists
# lock, so a refusal for that lock is tried again until the same deadline.
lock_wait=${VELK_APT_LOCK_WAIT:-300}
[[ "$lock_wait" =~ ^[0-9]+$ ]] || { echo "VELK_APT_LOCK_WAIT must be a number of seconds" >&2; exit 2; }
echo "Installing: ${missing[*]}"
echo "This may wait up to $lock_wait s for another installer that holds the package lock."
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
apt=("${sudo[@]}" apt-get -o "DPkg::Lock::Timeout=$lock_wait")
deadline=$((SECONDS + lock_wait))
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
while true; do
  status=0
  "${apt[@]}" update -q 2>"$errors" || status=$?
  cat "$errors" >&2
  [ "$status" = 0 ] && break
  if ! grep -q "Could not get lock" "$errors" || [ "$SECONDS" -ge "$deadline" ]; then
    exit "$status"
  fi
  echo "Another installer holds the package lists; trying again in 5 s..."
  sleep 5
done
"${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
