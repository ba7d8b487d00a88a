#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and ./run.sh need,
# only those that are missing. The CJK and emoji fonts are there because the
# user interface is Chinese with pictographs in its labels and menus: without
# them a fresh machine shows boxes. clang and its runtime libraries build the
# fuzz harnesses of tests/fuzz (libFuzzer comes with clang, not with g++).
# unzip and python3 (its zipfile module) are the tests' independent readers
# of the packages.
set -euo pipefail
packages=(build-essential cmake pkg-config qtbase5-dev libpq-dev libquazip1-qt5-dev
          zlib1g-dev nlohmann-json3-dev postgresql-15 postgresql-client-15 xvfb xauth
          unzip python3 time fonts-wqy-zenhei fonts-noto-color-emoji clang libclang-rt-14-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
