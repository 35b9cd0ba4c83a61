#!/usr/bin/env bash
# Hostile manifests against the installed updater: for each manifest of
# hostile_manifests.py (a 4 TiB claim with a patch line, a million empty pieces, 14,000 pieces
# times 14,000 patch lines, one installed entry listed 20 times), served in place of the true
# manifest of a small release, an installation of 1.0.0.1 is updated to 1.0.0.2. Every run must
# end with exactly 1.0.0.2 installed through the whole-package road, and its peak resident memory
# stay under RSS_LIMIT_MIB (64); printed per manifest: its size, the time the run took (the
# updater's one-second start timer taken out), the peak RSS and the log line that ended the
# rebuild. Time is measured here, never asserted in tests.
#
# Usage: bench/differential/hostile.sh [build folder]
# Env:   RSS_LIMIT_MIB (64), PORT (a free one)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
port=${PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')}
cmake --build "$build" --target ZulUpdate zul_unrar zul-publish >/dev/null
updater_version=$(QT_QPA_PLATFORM=offscreen "$build/app/ZulUpdate" --version | awk '{ print $2 }')

work=$(mktemp -d "${TMPDIR:-/tmp}/zul-hostile-bench-XXXXXX")
source bench/private_nginx.sh
cleanup() {
    stop_private_nginx
    rm -rf "$work"
}
trap cleanup EXIT

# A small release: 1.0.0.2 changes one of four files.
mkdir -p "$work/v1/bin" "$work/v1/data"
head -c $((3 << 20)) /dev/urandom >"$work/v1/bin/app.so"
head -c $((2 << 20)) /dev/urandom >"$work/v1/data/big.dat"
head -c 200000 /dev/urandom >"$work/v1/bin/lib.so"
echo "version 1.0.0.1" >"$work/v1/readme.txt"
cp -a "$work/v1" "$work/v2"
head -c 200000 /dev/urandom >"$work/v2/bin/lib.so"
echo "version 1.0.0.2" >"$work/v2/readme.txt"

template=$work/template
cmake --install "$build" --prefix "$template" >/dev/null
tree=$work/www/update
"$template/zul-publish" "$tree" --package 1.0.0.1 client "$work/v1" >/dev/null
"$template/zul-publish" "$tree" --package 1.0.0.2 client "$work/v2" >/dev/null
mkdir -p "$tree/zulupdate"
printf '%s' "$updater_version" >"$tree/zulupdate/zulupdateversion.txt"
mkdir -p "$work/hostile"
python3 bench/differential/hostile_manifests.py "$tree/1.0.0.2/client.rar.manifest" "$work/hostile" bin/app.so

mkdir -p "$work/nginx" "$work/runtime"
chmod 700 "$work/runtime"
start_private_nginx "access_log $work/nginx/access.log;"
printf '#!/bin/sh\nexit 0\n' >"$template/caller.sh"
chmod +x "$template/caller.sh"
cp -a "$work/v1/." "$template/"

printf '\n| manifest | size | time, less 1 s | peak RSS | how the rebuild ended |\n|---|---|---|---|---|\n'
for manifest in "$work"/hostile/*; do
    name=$(basename "$manifest")
    cp "$manifest" "$tree/1.0.0.2/client.rar.manifest"
    install=$work/install status=0
    rm -rf "$install" && cp -a "$template" "$install"
    printf '[Option]\r\nHttpServer=http://127.0.0.1:%s/update/\r\nUpdateType=Client\r\nIfResume=0\r\nPartCount=5\r\nNeedCommit=0\r\nUnattendedGraceSeconds=1\r\n' \
        "$port" >"$install/ZulUpdate.Ini"
    start=$(date +%s.%N)
    (cd "$install" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime /usr/bin/time -f '%M' -o "$work/rss" \
        timeout 600 ./ZulUpdate 1.0.0.2 "$install/caller.sh") >/dev/null 2>&1 || status=$?
    end=$(date +%s.%N)
    wrong=$(diff -rq "$work/v2" "$install" | grep -v "^Only in $install" || true)
    ended=$(grep -ahoE '\[信息\](升级包清单无法使用|无法取得升级包清单|无法重建升级包|本机文件不足以重建升级包).*' \
        "$install"/Update/*.Log | head -n 1 | sed 's/^\(.\{0,70\}\).*/\1/')
    if ((status != 0)) || [[ -n $wrong ]] || ! grep -aq '】下载中...' "$install"/Update/*.Log; then
        echo "$wrong" >&2
        echo "the update with manifest $name did not install 1.0.0.2 by the whole package (status $status):" >&2
        cat "$install"/Update/*.Log >&2 2>/dev/null || true
        exit 1
    fi
    rss=$(tail -n 1 "$work/rss")
    awk -v n="$name" -v s="$(stat -c %s "$manifest")" -v a="$start" -v b="$end" -v r="$rss" -v e="$ended" \
        'BEGIN { printf "| %s | %.1f MB | %.2f s | %.1f MiB | %s |\n", n, s / 1e6, b - a - 1, r / 1024, e }'
    if ((rss > ${RSS_LIMIT_MIB:-64} * 1024)); then
        over=1
        echo "peak RSS with manifest $name $((rss / 1024)) MiB is over ${RSS_LIMIT_MIB:-64} MiB" >&2
    fi
done
exit "${over:-0}"
