#!/usr/bin/env bash
# Peak resident memory of a signed update: a client package of MIB MiB (a few large files, the
# case where checking the package costs most), published with a key by zul-publish and fetched
# whole (no manifest) from a private nginx by the installed updater with PublicKey set, two ways:
#   record      the tree as zul-publish writes it: the package checked against its release record
#               (a SHA-256 streamed 1 MiB at a time)
#   bytes-only  the records removed and AllowBytesOnlySignatures=1: the package checked against
#               its bytes-only signature, the whole file mapped (as before release records)
# Printed per way: the peak RSS (/usr/bin/time) and the wall time of the update; each run must
# install the package.
#
# Usage: bench/signed/run.sh [build folder]   (default: build)
# Env:   MIB (200), RUNS (1), PORT (a free one)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
mib=${MIB:-200}
runs=${RUNS:-1}
port=${PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')}
work=$(mktemp -d "${TMPDIR:-/tmp}/zul-signed-bench-XXXXXX")
source bench/private_nginx.sh
cleanup() {
    stop_private_nginx
    rm -rf "$work"
}
trap cleanup EXIT

cmake --build "$build" --target ZulUpdate zul_unrar zul-publish >/dev/null
template=$work/template
cmake --install "$build" --prefix "$template" >/dev/null
mkdir -p "$work/src/data"
for i in $(seq 4); do head -c "$((mib * 1048576 / 4))" /dev/urandom >"$work/src/data/part$i.bin"; done
echo "version 1.0.0.1" >"$work/src/readme.txt"
"$template/zul-publish" keygen "$work/key.pem" "$work/key.pub" >/dev/null
tree=$work/www/update
"$template/zul-publish" "$tree" --key "$work/key.pem" --package 1.0.0.1 client "$work/src" >/dev/null
rm "$tree/1.0.0.1/client.rar.manifest" "$tree/1.0.0.1/client.rar.manifest.sig"
mkdir -p "$work/nginx" "$work/runtime"
chmod 700 "$work/runtime"
start_private_nginx "access_log off;"
printf '\npackage: %s MiB, signed, downloaded whole, %s run(s) per build\n\n' \
    "$(awk -v s="$(stat -c %s "$tree/1.0.0.1/client.rar")" 'BEGIN { printf "%.1f", s / 1048576 }')" "$runs"
printf '| way | peak RSS | time |\n|---|---|---|\n'
version=$(QT_QPA_PLATFORM=offscreen "$template/ZulUpdate" --version | awk '{ print $2 }')
mkdir -p "$tree/zulupdate" && printf '%s' "$version" >"$tree/zulupdate/zulupdateversion.txt"
printf '#!/bin/sh\nexit 0\n' >"$template/caller.sh" && chmod +x "$template/caller.sh"
for way in record bytes-only; do
    extra=
    if [[ $way == bytes-only ]]; then
        rm -f "$tree/1.0.0.1/client.rar.release" "$tree/1.0.0.1/client.rar.release.sig"
        extra='AllowBytesOnlySignatures=1\r\n'
    fi
    peak=0 seconds=0
    for _ in $(seq "$runs"); do
        install=$work/install
        rm -rf "$install" && cp -a "$template" "$install"
        printf "[Option]\r\nHttpServer=http://127.0.0.1:%s/update/\r\nUpdateType=Client\r\nIfResume=0\r\nNeedCommit=0\r\nPublicKey=%s\r\n$extra" \
            "$port" "$(cat "$work/key.pub")" >"$install/ZulUpdate.Ini"
        start=$(date +%s.%N)
        status=0
        (cd "$install" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime /usr/bin/time -f '%M' -o "$work/rss" \
            timeout 600 ./ZulUpdate 1.0.0.1 "$install/caller.sh") >/dev/null 2>&1 || status=$?
        end=$(date +%s.%N)
        if ((status != 0)) || ! cmp -s "$work/src/data/part4.bin" "$install/data/part4.bin"; then
            echo "the $way update did not install the package (status $status)" >&2
            cat "$install"/Update/*.Log >&2 || true
            exit 1
        fi
        rss=$(tail -n 1 "$work/rss")
        ((rss > peak)) && peak=$rss
        seconds=$(awk -v a="$start" -v b="$end" -v s="$seconds" 'BEGIN { print s + b - a }')
    done
    awk -v w="$way" -v r="$peak" -v t="$seconds" -v n="$runs" \
        'BEGIN { printf "| %s | %.1f MiB | %.1f s |\n", w, r / 1024, t / n }'
done
