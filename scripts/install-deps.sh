#!/usr/bin/env bash
# Installs what building, testing and running ZulUpdate need on Debian 12 (run as root).
# Packages already present are left alone; apt is asked only when something is missing.
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config  # pkg-config finds libdeflate
  qt6-base-dev libcurl4-openssl-dev libarchive-dev zlib1g-dev libdeflate-dev
  libgtest-dev libssl-dev              # GoogleTest; libcrypto for Ed25519 signatures
  libzstd-dev                          # patches of differential updates
  libarchive-tools nginx curl openssl  # bsdtar, the test and demo server, the demo, DES references
  fonts-wqy-zenhei locales             # the window's Chinese glyphs; localedef's zh_CN sources
  clang-14 libclang-rt-14-dev libfuzzer-14-dev  # scripts/fuzz.sh
  strace                               # bench/killsweep/run.sh kills the updater at a system call
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
