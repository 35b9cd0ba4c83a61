#!/usr/bin/env bash
# The release: installs what is missing, builds a Release configuration of ZulUpdate, UnRAR.dll
# and zul-publish (warnings as errors, no tests) in build-release/, splits their debug
# information off and packs with CPack:
#   dist/zulupdate-<version>-linux-x86_64.tar.gz   the three programs, stripped, and the shop's
#                                                   README (how to lay out a shop)
#   dist/zulupdate-<version>-debug-symbols.tar.gz  <program>.debug for each, named by the
#                                                   .gnu_debuglink of the stripped program
# The build's output goes to standard error; standard output gets the two archives' paths, the
# program archive first. ccache is used when it is there.
#
# Settings: RELEASE_BUILD_DIR (build-release), DIST_DIR (dist).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
build=${RELEASE_BUILD_DIR:-build-release}
dist=${DIST_DIR:-dist}
launcher=()
if ccache --version >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUL_WERROR=ON -DZUL_BUILD_TESTS=OFF \
  "${launcher[@]}" >&2
cmake --build "$build" -j"$(nproc)" --target zul_release_files >&2

# CPack writes into the build folder; only the finished archives move to dist/.
rm -rf "$build/cpack"
(cd "$build" && cpack --config CPackConfig.cmake) >&2
mkdir -p "$dist"
for archive in "$build"/cpack/zulupdate-*-linux-*.tar.gz "$build"/cpack/zulupdate-*-debug-symbols.tar.gz; do
  mv -f "$archive" "$dist/"
  echo "$dist/$(basename "$archive")"
done
