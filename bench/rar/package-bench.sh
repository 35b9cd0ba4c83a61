#!/bin/sh
# What it costs to place a package only once all of it has passed, on a 256 MiB stored package
# of 40 files (read from the page cache, as after its download), against bsdtar's extraction:
#   test     OpenFile + Test: every entry read and checked, nothing written (the extra pass
#            that testing the package before extracting it would add);
#   extract  OpenFile + Extract as the updater does it: files written beside their targets,
#            flushed, and renamed into place once every entry has passed;
#   bsdtar   bsdtar -xf, which neither flushes nor holds anything back.
# Best of 3 each. Usage: bench/rar/package-bench.sh <build folder> [bytes] [files]
set -eu
build=${1:?build folder}
size=${2:-268435456}
files=${3:-40}
cmake --build "$build" --target zul-rar-bench >/dev/null
bench="$(cd "$build" && pwd)/bench/rar/zul-rar-bench"
work=$(mktemp -d "${TMPDIR:-/tmp}/zul-package-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
best_of() {
    best=""
    for i in 1 2 3; do
        rm -rf "$work/out" && mkdir "$work/out" && sync
        start=$(now)
        (cd "$work/out" && "$@") >/dev/null || { echo "failed: $*" >&2; exit 1; }
        end=$(now)
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

"$bench" make "$work/package.rar" "$size" "$files"
cat "$work/package.rar" >/dev/null
test=$(best_of "$bench" test "$work/package.rar")
extract=$(best_of "$bench" extract "$work/package.rar" "$work/out")
bsdtar=$(best_of bsdtar -xf "$work/package.rar")
echo "package $size bytes, $files files"
echo "test pass: ${test} s; extraction (held back, flushed): ${extract} s; bsdtar: ${bsdtar} s"
awk -v t="$test" -v e="$extract" -v b="$bsdtar" 'BEGIN {
    printf "test then extract: %.3f s (%.2f x bsdtar); extract held back: %.3f s (%.2f x bsdtar)\n",
           t + e, (t + e) / b, e, e / b }'
