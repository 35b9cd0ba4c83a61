#!/bin/sh
# Extraction throughput of our library (through TRAR, progress event connected) side by side
# with bsdtar on the same archives, in one run:
#   1. a 1 GiB stored RAR 5 archive made by the test writer;
#   2. the largest compressed fixture (RAR 4, 1 MiB of random data + 32 KB), 20 times each.
# Usage: bench/rar/extract-bench.sh <build folder> [fixture folder]
set -eu
build=${1:?build folder}
fixtures=${2:-"$(dirname "$0")/../../../shared/fixtures/rar"}
cmake --build "$build" --target zul-rar-bench >/dev/null
bench="$build/bench/rar/zul-rar-bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/zul-rar-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
rate() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / s / 1e6 }'; }

# Best of `runs` timings of one command run in a fresh, empty folder.
best_of() {
    runs=$1; shift
    best=""
    i=0
    while [ "$i" -lt "$runs" ]; do
        rm -rf "$work/out" && mkdir "$work/out"
        start=$(now); (cd "$work/out" && "$@") >/dev/null; end=$(now)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
        i=$((i + 1))
    done
    echo "$best"
}

size=$((1024 * 1024 * 1024))
"$bench" make "$work/big.rar" "$size"
cat "$work/big.rar" >/dev/null  # both read it from the page cache
ours=$(best_of 3 "$bench" extract "$work/big.rar" "$work/out")
theirs=$(best_of 3 bsdtar -xf "$work/big.rar")
echo "stored 1 GiB: ours $(rate $size "$ours") MB/s (${ours} s), bsdtar $(rate $size "$theirs") MB/s (${theirs} s), ratio $(awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "%.2f", a / b }')"

fixture="$fixtures/test_read_format_rar_binary_data.rar"
bytes=$((1048576 + 32618))
loop() { n=0; while [ $n -lt 20 ]; do rm -rf ./*; "$@" >/dev/null; n=$((n + 1)); done; }
ours=$(best_of 5 loop "$bench" extract "$fixture" .)
theirs=$(best_of 5 loop bsdtar -xf "$fixture")
total=$((bytes * 20))
echo "compressed fixture x20: ours $(rate $total "$ours") MB/s (${ours} s), bsdtar $(rate $total "$theirs") MB/s (${theirs} s), ratio $(awk -v a="$theirs" -v b="$ours" 'BEGIN { printf "%.2f", a / b }')"
