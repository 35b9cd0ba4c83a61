#!/usr/bin/env bash
# Installs what is missing, builds ZulUpdate, lays out an installation folder and starts the
# updater in it with a version and a caller, as the application it serves would. The window is
# shown when a display exists, offscreen otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

demo=${DEMO_DIR:-/tmp/zulupdate-demo}
rm -rf "$demo"; mkdir -p "$demo/install"
cmake --install "$build" --prefix "$demo/install" >/dev/null
cat >"$demo/install/caller.sh" <<'CALLER'
#!/bin/sh
echo "caller started with: $*" >>"$(dirname "$0")/caller.log"
CALLER
chmod +x "$demo/install/caller.sh"

[[ -n ${DISPLAY:-} ]] || export QT_QPA_PLATFORM=offscreen
export TMPDIR=$demo ZULUPDATE_DIALOG_SCRIPT=${ZULUPDATE_DIALOG_SCRIPT:-$demo/answers}
: >"$demo/answers"
echo "starting $demo/install/ZulUpdate 1.2.3.4 ./caller.sh 5 (waits for the operator; close the window to end)" >&2
(cd "$demo/install" && timeout "${DEMO_SECONDS:-30}" ./ZulUpdate 1.2.3.4 ./caller.sh 5) || true
echo "log: $(ls "$demo"/install/Update/*.Log 2>/dev/null)"; cat "$demo"/install/Update/*.Log 2>/dev/null || true
