#!/usr/bin/env bash
# Times zul-fetch side by side with curl and aria2c on a private nginx (see download-peers.sh):
# a 1 GiB file without a limit and a 256 MiB file behind a per-connection rate limit, with
# 1, 5 and 16 parts. The capped file is 256 MiB (not the peers script's 64 MiB): with 16 parts a
# smaller one gives each part so little transfer that process start and flush dominate. zul-fetch exits 0 only when the file is complete and flushed (fsync).
#
# Usage: bench/download/run.sh [download-peers.sh options]   e.g. RUNS=2 bench/download/run.sh
# Env: BUILD (build folder holding download/zul-fetch, default build/ of the repository) and every
#      variable of download-peers.sh (RUNS, BIG_MB, SLOW_MB, RATE_MB, PORT, WORK).
# zul-fetch needs at least two parts, so its rows run with EXTRA_PARTS (default "2 5 16").
set -euo pipefail
# The shared peers script lies beside the repository; PEERS overrides (e.g. from a worktree).
peers=${PEERS:-"$(dirname "$0")/../../../shared/bench/download-peers.sh"}
[[ -f $peers ]] || { echo "missing $peers (set PEERS)" >&2; exit 1; }
BUILD=${BUILD:-"$(dirname "$0")/../../build"}
fetch="$BUILD/download/zul-fetch"
[[ -x $fetch ]] || { echo "build zul-fetch first: cmake --build $BUILD --target zul-fetch" >&2; exit 1; }
export EXTRA_PARTS=${EXTRA_PARTS:-"2 5 16"}
export SLOW_MB=${SLOW_MB:-256}
exec bash "$peers" "$@" "zul-fetch::$fetch --parts {N} {URL} {OUT}"
