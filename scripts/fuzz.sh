#!/bin/sh
# Installs what is missing, builds the fuzz targets with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each named target (all when none is named)
# for SECONDS from the seed corpus in fuzz/corpus/<target>. The corpus grown by a run stays in
# build-fuzz/corpus/<target>; an input that crashes is written to fuzz/crashes/<target>/, where it
# stays as a regression case that the CTest replay runs. Logs: build-fuzz/logs/<target>.log. Two
# targets run at a time. ccache is used when it is there.
#
#   scripts/fuzz.sh SECONDS [TARGET...]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
targets=${*:-"rar4_archive rar5_archive profile_file download_state url_split des_hex http_headers package_manifest release_record rollout_record revocation_record rollback_index"}
build=build-fuzz
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"

bash scripts/install-deps.sh
# ccache when it is there; without it the launcher is set empty (also in an existing build-fuzz/).
launcher=
if ccache --version >/dev/null 2>&1; then launcher=ccache; fi

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_COMPILER_LAUNCHER="$launcher" -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DZUL_BUILD_TESTS=OFF -DZUL_FUZZ=ON >/dev/null
set --
for target in $targets; do set -- "$@" "fuzz_$target"; done
nice cmake --build "$build" -j2 --target "$@"

mkdir -p "$build/logs"
run_one() {
  target=$1
  mkdir -p "$build/corpus/$target" "fuzz/crashes/$target" "$build/tmp"
  # Scratch folders of the targets stay inside the build folder, also after a crash.
  TMPDIR="$PWD/$build/tmp" ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    nice "$build/fuzz/fuzz_$target" "$build/corpus/$target" "fuzz/corpus/$target" \
      -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=65536 \
      -print_final_stats=1 -artifact_prefix="fuzz/crashes/$target/" \
      >"$build/logs/$target.log" 2>&1
}
status=0
set -- $targets
while [ $# -gt 0 ]; do
  first=$1; shift
  if [ $# -gt 0 ]; then
    second=$1; shift
    run_one "$first" & a=$!
    run_one "$second" & b=$!
    wait $a || { echo "FINDING: $first (see $build/logs/$first.log)"; status=1; }
    wait $b || { echo "FINDING: $second (see $build/logs/$second.log)"; status=1; }
  else
    run_one "$first" || { echo "FINDING: $first (see $build/logs/$first.log)"; status=1; }
  fi
done
for target in $targets; do
  printf '%s: ' "$target"
  grep -E '^(stat::number_of_executed_units|#[0-9]+.*(DONE|cov))' "$build/logs/$target.log" \
    | tail -2 | tr '\n' ' '
  echo
done
exit $status
