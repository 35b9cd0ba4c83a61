#!/bin/sh
# zul-publish report over a generated access log: LINES lines (10 million unless given) of an
# update server with SHOPS shops (10,000), about one line in eight a run report; read plain and
# gzip-compressed. Prints the time (wall, user and system), the lines per second and the peak
# resident memory of each.
# Usage: bench/fleet/run.sh <build folder> [LINES [SHOPS]]
set -eu
build=${1:?build folder}
lines=${2:-10000000}
shops=${3:-10000}
cmake --build "$build" --target zul-publish zul-fleet-log-gen >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/zul-fleet-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/fleet/zul-fleet-log-gen" "$lines" "$shops" >"$work/access.log"
gzip -1 -c "$work/access.log" >"$work/access.log.gz"
echo "log: $(du -m "$work/access.log" | cut -f1) MB plain, $(du -m "$work/access.log.gz" | cut -f1) MB gzip"
cat "$work/access.log" "$work/access.log.gz" >/dev/null  # both read from the page cache

for log in access.log access.log.gz; do
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$build/publish/zul-publish" report "$work/$log" \
        >"$work/report.txt"
    read -r seconds user system kib <"$work/time"
    echo "$log: $seconds s ($user s user, $system s system), $(awk -v n="$lines" -v s="$seconds" 'BEGIN { printf "%.1f", n / s / 1e6 }') million lines/s, peak RSS $((kib / 1024)) MiB"
done
head -n 2 "$work/report.txt"
