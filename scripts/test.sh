#!/usr/bin/env bash
# Installs what is missing, builds ZulUpdate with its tests (warnings as errors) and runs them all,
# then checks the release archives made by scripts/release.sh from a clean copy of the sources.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUL_WERROR=ON
cmake --build "$build" -j"$(nproc)"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
bash scripts/check-release.sh
