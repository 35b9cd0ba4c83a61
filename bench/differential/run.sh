#!/usr/bin/env bash
# The differential update side by side with the full-package update of the same release, in one
# run: a tree of real binaries (version 1.0.0.1, at least 200 MiB, hundreds of files, see
# make_release.py) and version 1.0.0.2 changing a handful of them, both published with zul-publish
# into one server tree (so 1.0.0.2 carries patches from 1.0.0.1). An installation of 1.0.0.1 is
# updated to 1.0.0.2 by the installed updater against a private nginx that sends at most RATE
# per connection (a shop's line), three ways:
#   full     the package alone on the server (a tree published before manifests): downloaded whole
#   ranges   the package and its manifest without patches: rebuilt, changed files by range
#   patches  the tree as zul-publish wrote it: rebuilt, changed files by patch
# Printed per way: the median time of RUNS runs (the updater's one-second start timer taken out),
# its ratio to the full update, the bytes nginx sent (package, manifest and patches) against the
# package's size, and the peak resident memory. Every run must end with exactly version 1.0.0.2
# installed, and the peak memory must stay under RSS_LIMIT_MIB (64), else the benchmark fails.
#
# Usage: bench/differential/run.sh [build folder]
# Env:   RUNS (1), MIB (210, the tree's size), CHANGED (6, binaries changed in 1.0.0.2),
#        RATE (2m, nginx's limit_rate), PARTS (5), RSS_LIMIT_MIB (64), PORT (a free one),
#        WAYS ("full ranges patches"; the first is the reference of the ratio)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
runs=${RUNS:-1}
rate=${RATE:-2m}
parts=${PARTS:-5}
port=${PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')}
cmake --build "$build" --target ZulUpdate zul_unrar zul-publish >/dev/null
# The version the built updater reports: the server names it, so that no run updates the updater.
updater_version=$(QT_QPA_PLATFORM=offscreen "$build/app/ZulUpdate" --version | awk '{ print $2 }')

work=$(mktemp -d "${TMPDIR:-/tmp}/zul-differential-bench-XXXXXX")
source bench/private_nginx.sh
cleanup() {
    stop_private_nginx
    rm -rf "$work"
}
trap cleanup EXIT

# The release and the three server trees.
python3 bench/differential/make_release.py "$work/v1" "$work/v2" "${MIB:-210}" "${CHANGED:-6}" |
    sed 's/^/  /'
template=$work/template
cmake --install "$build" --prefix "$template" >/dev/null
published=$work/www/patches/update
start=$(date +%s.%N)
"$template/zul-publish" "$published" --package 1.0.0.1 client "$work/v1" >/dev/null
"$template/zul-publish" "$published" --package 1.0.0.2 client "$work/v2" >/dev/null
echo "  zul-publish of both versions: $(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f s", b - a }')"
for way in patches ranges full; do
    mkdir -p "$work/www/$way/update/zulupdate" "$work/www/$way/update/1.0.0.2"
    printf '%s' "$updater_version" >"$work/www/$way/update/zulupdate/zulupdateversion.txt"
done
ln "$published/1.0.0.2/client.rar" "$work/www/ranges/update/1.0.0.2/client.rar"
grep -v '^patch' "$published/1.0.0.2/client.rar.manifest" >"$work/www/ranges/update/1.0.0.2/client.rar.manifest"
ln "$published/1.0.0.2/client.rar" "$work/www/full/update/1.0.0.2/client.rar"
package_size=$(stat -c %s "$published/1.0.0.2/client.rar")

mkdir -p "$work/nginx" "$work/runtime"
chmod 700 "$work/runtime"
start_private_nginx "log_format bytes '\$request \$status \$body_bytes_sent';
  access_log $work/nginx/access.log bytes;" "limit_rate $rate;" 256
cat "$published"/1.0.0.2/client.rar "$published"/1.0.0.2/client.rar.patches/* >/dev/null

printf '#!/bin/sh\nexit 0\n' >"$template/caller.sh"
chmod +x "$template/caller.sh"
cp -a "$work/v1/." "$template/"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One update in a fresh copy of the installation: "<seconds> <bytes served> <peak KiB>".
update_run() {
    local way=$1 install=$work/install status=0
    rm -rf "$install" && cp -a "$template" "$install" && sync -f "$install"
    printf '[Option]\r\nHttpServer=http://127.0.0.1:%s/%s/update/\r\nUpdateType=Client\r\nIfResume=1\r\nPartCount=%s\r\nNeedCommit=0\r\n' \
        "$port" "$way" "$parts" >"$install/ZulUpdate.Ini"
    local lines start end
    lines=$(wc -l <"$work/nginx/access.log")
    start=$(date +%s.%N)
    # A lock folder of its own: another updater on the machine (a test) must not end this one.
    (cd "$install" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=$work/runtime /usr/bin/time -f '%M' -o "$work/rss" \
        timeout 600 ./ZulUpdate 1.0.0.2 "$install/caller.sh") >/dev/null 2>&1 || status=$?
    end=$(date +%s.%N)
    local wrong
    wrong=$(diff -rq "$work/v2" "$install" | grep -v "^Only in $install" || true)
    if ((status != 0)) || [[ -n $wrong ]]; then
        echo "$wrong" >&2
        echo "the $way update did not install 1.0.0.2 (status $status):" >&2
        cat "$install"/Update/*.Log >&2 2>/dev/null || true
        exit 1
    fi
    local served
    served=$(tail -n +"$((lines + 1))" "$work/nginx/access.log" | awk '{ s += $5 } END { print s + 0 }')
    awk -v a="$start" -v b="$end" -v s="$served" -v m="$(tail -n 1 "$work/rss")" \
        'BEGIN { printf "%.3f %d %d\n", b - a - 1, s, m }'
}

printf '\nrelease: %s MiB package, %s per connection, %s parts, median of %s runs\n\n' \
    "$(awk -v s="$package_size" 'BEGIN { printf "%.1f", s / 1048576 }')" "$rate" "$parts" "$runs"
printf '| update | time, less 1 s | time / full | nginx sent | of the package | peak RSS |\n|---|---|---|---|---|---|\n'
full_time=
for way in ${WAYS:-full ranges patches}; do
    : >"$work/$way.txt"
    for _ in $(seq "$runs"); do update_run "$way" >>"$work/$way.txt"; done
    time=$(awk '{ print $1 }' "$work/$way.txt" | median)
    served=$(awk '{ print $2 }' "$work/$way.txt" | median)
    rss=$(awk '$3 > m { m = $3 } END { print m }' "$work/$way.txt")
    full_time=${full_time:-$time}
    awk -v w="$way" -v t="$time" -v f="$full_time" -v s="$served" -v p="$package_size" -v r="$rss" \
        'BEGIN { printf "| %s | %.2f s | %.3fx | %.2f MB | %.2f %% | %.1f MiB |\n",
            w, t, t / f, s / 1e6, 100 * s / p, r / 1024 }'
    if ((rss > ${RSS_LIMIT_MIB:-64} * 1024)); then
        over=1
        echo "peak RSS of the $way update $((rss / 1024)) MiB is over ${RSS_LIMIT_MIB:-64} MiB" >&2
    fi
done
exit "${over:-0}"
