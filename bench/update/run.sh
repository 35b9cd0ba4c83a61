#!/usr/bin/env bash
# The whole update side by side with a hand-written pipeline, in one run: the installed ZulUpdate
# doing an automatic client update (version text, a package of 256 MiB in 41 files downloaded in
# five parts, unpacked into the installation, the caller started) against a private nginx on
# 127.0.0.1, and `curl -o` + sync + `bsdtar -x` + sync of the same package into a copy of the same
# installation. Once with the installation on a tmpfs (/dev/shm), once on the disk (TMPDIR).
#
# Both sides replace files that are already there (the installation holds the package's names
# from an older version). The pipeline's syncs flush its own files (`sync FILE...` on the package,
# then on every unpacked file and folder), as the updater flushes its own; a plain `sync` would
# also wait for whatever else the machine is writing.
#
# Printed per place: the median of RUNS runs of each side, the ratio updater / pipeline with the
# updater's one-second start timer taken out, the updater's time to its first request (from
# nginx's log), and its peak resident memory (the largest of the runs). Then the unpacking alone:
# for the updater, from its first opening of the package once the download closed it (seen with
# inotify from another process, watch_opens.py) to the start of the caller (which notes the time):
# the unpacking into the installation, every file flushed and renamed into place, Version.ini
# written; for the pipeline, bsdtar -x + sync of the unpacked files; and bsdtar's time over the
# updater's, the updater's throughput as a share of bsdtar's (above 1: the updater unpacks faster).
#
# The updater's peak resident memory (GNU time -v, "Maximum resident set size") must stay under
# RSS_LIMIT_MIB (64): its buffers are fixed, whatever the size of the package. A run above it makes
# the benchmark fail. SIGNED=1 signs the package (an Ed25519 key from zul-publish keygen, the .sig
# made with openssl, the release record by zul-publish resign) and puts the public key into the
# installation, so that every run verifies it.
#
# Usage: bench/update/run.sh [build folder]
# Env:   RUNS (5), MB (256), FILES (41), SMALL_KB (1400, the size of every file but the large one;
#        FILES=2000 SMALL_KB=64 gives a package of many small files), RSS_LIMIT_MIB (64), PLACES
#        ("tmpfs disk"), SIGNED (0), PORT (a free one), WRAP (a command put before the updater, to profile
#        it: WRAP="strace -f -c -o /tmp/calls" or WRAP="perf stat -e instructions -o /tmp/perf").
#        Bounded: each updater run ends after 120 s at most.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-5}
mb=${MB:-256}
files=${FILES:-41}
places=${PLACES:-"tmpfs disk"}
port=${PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')}
cmake --build "$build" --target ZulUpdate zul_unrar zul_rarpack zul-publish >/dev/null
# The version the built updater reports: the server names it, so that no run updates the updater.
updater_version=$(QT_QPA_PLATFORM=offscreen "$build/app/ZulUpdate" --version | awk '{ print $2 }')

work=$(mktemp -d "${TMPDIR:-/tmp}/zul-update-bench-XXXXXX")
shm=$(mktemp -d /dev/shm/zul-update-bench-XXXXXX)
source bench/private_nginx.sh
watch_pid=
cleanup() {
    [[ -z $watch_pid ]] || kill "$watch_pid" 2>/dev/null || true
    stop_private_nginx
    rm -rf "$work" "$shm"
}
trap cleanup EXIT

# The package: one large file and the rest about 1.4 MB each, as a client package is.
package_dir=$work/package
mkdir -p "$package_dir/bin" "$work/www/update/zulupdate" "$work/www/update/1.2.3.4" "$work/nginx"
small=$((${SMALL_KB:-1400} * 1024))
large=$((mb * 1048576 - (files - 1) * small))
((large > 0)) || { echo "MB too small for $files files" >&2; exit 2; }
head -c "$large" /dev/urandom >"$package_dir/bin/client.dat"
for i in $(seq 2 "$files"); do head -c "$small" /dev/urandom >"$package_dir/bin/module$i.so"; done
"$build/tests/e2e/zul_rarpack" "$work/www/update/1.2.3.4/client.rar" "$package_dir"
printf '%s' "$updater_version" >"$work/www/update/zulupdate/zulupdateversion.txt"
if [[ ${SIGNED:-0} == 1 ]]; then
    "$build/publish/zul-publish" keygen "$work/key.pem" "$work/key.txt" >/dev/null
    openssl pkeyutl -sign -rawin -inkey "$work/key.pem" -in "$work/www/update/1.2.3.4/client.rar" \
        -out "$work/www/update/1.2.3.4/client.rar.sig"
    # The signed release record the shop checks the package against (its SHA-256, streamed).
    "$build/publish/zul-publish" resign "$work/www/update" --key "$work/key.pem" >/dev/null
fi
url=http://127.0.0.1:$port/update/1.2.3.4/client.rar

# A private nginx in the foreground, stopped by its pid. $msec marks the time of each request.
start_private_nginx "log_format timed '\$msec \$request_time \"\$request\" \$status';
  access_log $work/nginx/access.log timed;"
cat "$work/www/update/1.2.3.4/client.rar" >/dev/null  # served from the page cache by both sides

# The installation as it stands before the update: the updater, its library and configuration,
# a caller, and the package's files in an older, one-byte version.
template=$work/template
cmake --install "$build" --prefix "$template" >/dev/null
printf '[Option]\r\nHttpServer=http://127.0.0.1:%s/update/\r\nUpdateType=Client\r\nIfResume=1\r\nPartCount=5\r\nNeedCommit=0\r\n' \
    "$port" >"$template/ZulUpdate.Ini"
[[ ${SIGNED:-0} != 1 ]] || printf 'PublicKey=%s\r\n' "$(tr -d '\r\n' <"$work/key.txt")" >>"$template/ZulUpdate.Ini"
printf '#!/bin/sh\ndate +%%s.%%N >"$(dirname "$0")/caller-started"\nexit 0\n' >"$template/caller.sh"
chmod +x "$template/caller.sh"
(cd "$package_dir" && find . -type d -exec mkdir -p "$template/{}" \; &&
    find . -type f -exec sh -c 'printf x >"$1/$2"' _ "$template" {} \;)

now() { date +%s.%N; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One updater run in a fresh copy of the installation below $1: "<seconds> <first request
# seconds> <peak KiB> <unpacking seconds>".
updater_run() {
    local install=$1/install status
    rm -rf "$install" && cp -a "$template" "$install" && mkdir -p "$install/Update" && sync -f "$install"
    : >"$work/answers"
    rm -f "$work/opens" "$work/watch-ready"
    python3 bench/update/watch_opens.py "$install/Update" 1.2.3.4client.rar "$work/opens" \
        "$work/watch-ready" &
    watch_pid=$!
    while [[ ! -e $work/watch-ready ]]; do sleep 0.01; done
    local lines
    lines=$(wc -l <"$work/nginx/access.log")
    local start end
    start=$(now)
    status=0
    (cd "$install" && QT_QPA_PLATFORM=offscreen ZULUPDATE_DIALOG_SCRIPT=$work/answers \
        /usr/bin/time -v -o "$work/rss" timeout 120 ${WRAP:-} ./ZulUpdate 1.2.3.4 "$install/caller.sh") \
        >/dev/null 2>&1 || status=$?
    end=$(now)
    sleep 0.05  # the watcher writes what it has seen
    kill "$watch_pid" 2>/dev/null || true
    wait "$watch_pid" 2>/dev/null || true
    watch_pid=
    if [[ ${SIGNED:-0} == 1 ]] && ! grep -q '签名验证通过' "$install"/Update/*.Log; then
        echo "the signed run did not verify the package" >&2
        status=1
    fi
    if ((status != 0)) || ! cmp -s "$install/bin/client.dat" "$package_dir/bin/client.dat"; then
        echo "updater run failed (status $status) in $install:" >&2
        cat "$install"/Update/*.Log >&2 2>/dev/null || true
        exit 1
    fi
    local first unpack caller
    first=$(tail -n +"$((lines + 1))" "$work/nginx/access.log" | head -n 1 | cut -d' ' -f1)
    # The first opening after the download's last close of the package.
    unpack=$(awk '{ t[NR] = $1; k[NR] = $2 } $2 == "written" { w = NR }
        END { for (i = w + 1; i <= NR; i++) if (k[i] == "open") { print t[i]; exit } }' "$work/opens")
    [[ -n $unpack ]] || { echo "the package was not seen opened after its download" >&2; exit 1; }
    caller=$(cat "$install/caller-started")
    awk -v a="$start" -v b="$end" -v f="$first" -v m="$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/rss")" -v u="$unpack" \
        -v c="$caller" 'BEGIN { printf "%.3f %.3f %d %.3f\n", b - a, f - a, m, c - u }'
}

# One pipeline run in a fresh copy of the installation below $1: "<seconds> <unpacking seconds>".
pipeline_run() {
    local install=$1/install
    rm -rf "$install" && cp -a "$template" "$install" && mkdir -p "$install/Update" && sync -f "$install"
    local start unpack end
    start=$(now)
    curl -s -f -o "$install/Update/client.rar" "$url"
    sync "$install/Update/client.rar"
    unpack=$(now)
    (cd "$install" && bsdtar -xf Update/client.rar)
    (cd "$install" && find bin -print0 | xargs -0 sync && sync .)
    end=$(now)
    cmp -s "$install/bin/client.dat" "$package_dir/bin/client.dat" || { echo "pipeline run failed" >&2; exit 1; }
    awk -v a="$start" -v u="$unpack" -v b="$end" 'BEGIN { printf "%.3f %.3f\n", b - a, b - u }'
}

printf 'package: %d MiB in %d files (one large, the others %d KiB; stored RAR 5), 5 parts, %s, median of %d runs\n\n' \
    "$mb" "$files" "${SMALL_KB:-1400}" "$([[ ${SIGNED:-0} == 1 ]] && echo signed || echo unsigned)" "$runs"
printf '| place | updater, less 1 s | curl + sync + bsdtar + sync | ratio | first request | peak RSS | unpacking: updater | bsdtar + sync | throughput vs bsdtar |\n'
printf '|---|---|---|---|---|---|---|---|---|\n'
for place in $places; do
    case $place in
        tmpfs) root=$shm ;;
        disk) root=$work ;;
        *) echo "unknown place $place" >&2; exit 2 ;;
    esac
    : >"$work/updater.txt"
    : >"$work/pipeline.txt"
    for _ in $(seq "$runs"); do
        updater_run "$root" >>"$work/updater.txt"
        pipeline_run "$root" >>"$work/pipeline.txt"
    done
    rm -rf "$root/install"
    updater=$(awk '{ print $1 - 1 }' "$work/updater.txt" | median)
    first=$(awk '{ print $2 }' "$work/updater.txt" | median)
    rss=$(awk '$3 > m { m = $3 } END { print m }' "$work/updater.txt")
    pipeline=$(awk '{ print $1 }' "$work/pipeline.txt" | median)
    unpacking=$(awk '{ print $4 }' "$work/updater.txt" | median)
    bsdtar=$(awk '{ print $2 }' "$work/pipeline.txt" | median)
    awk -v p="$place" -v u="$updater" -v c="$pipeline" -v f="$first" -v r="$rss" -v x="$unpacking" \
        -v y="$bsdtar" 'BEGIN {
        printf "| %s | %.3f s | %.3f s | %.2fx | %.3f s | %.1f MiB | %.3f s | %.3f s | %.2fx |\n",
            p, u, c, u / c, f, r / 1024, x, y, y / x }'
    if ((rss > ${RSS_LIMIT_MIB:-64} * 1024)); then
        over=1
        echo "peak RSS $((rss / 1024)) MiB is over the limit of ${RSS_LIMIT_MIB:-64} MiB" >&2
    fi
done
exit "${over:-0}"
