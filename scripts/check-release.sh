#!/usr/bin/env bash
# Checks the release as a vendor gets it. Copies the sources as a clone holds them (the tracked
# and new files, nothing ignored, so no build folder) into a temporary folder, runs
# scripts/release.sh there and inspects both archives:
# - the program archive holds exactly ZulUpdate, UnRAR.dll, zul-publish and README.md in one
#   top folder; each program is stripped (no .symtab, no .debug_* sections), names <program>.debug
#   in its .gnu_debuglink and carries its version stamp with its name, read with readelf --notes and with the
#   updater's own reader: the project's version for ZulUpdate and zul-publish, 5.40.4.2034 for
#   UnRAR.dll;
# - the symbols archive holds <program>.debug for each, with its debug information, the program's
#   build id and the CRC-32 that the program's .gnu_debuglink expects.
# Prints the sizes at the end. Exit code 1 when anything is off.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(ZulUpdate VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
unrar_version=5.40.4.2034
work=$(mktemp -d "${TMPDIR:-/tmp}/zul-release-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "release check: $*" >&2; failures=$((failures + 1)); }

mkdir "$work/src"
git ls-files -z --cached --others --exclude-standard |
  tar --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -xf - -C "$work/src"
started=$SECONDS
export CCACHE_BASEDIR="$work/src"  # the copy's paths as relative ones: runs share the cache
written=$(bash "$work/src/scripts/release.sh" 2>"$work/release.log") ||
  { tail -n 40 "$work/release.log" >&2; fail "scripts/release.sh failed"; exit 1; }
mapfile -t archives <<<"$written"
echo "release.sh on a clean copy: $((SECONDS - started)) s" >&2
cmake --build "$work/src/build-release" --target zul-file-version >/dev/null
reader=$work/src/build-release/packaging/zul-file-version

programs=(ZulUpdate UnRAR.dll zul-publish)
shop_name=zulupdate-$version-linux-$(uname -m)
symbols_name=zulupdate-$version-debug-symbols
[[ ${archives[0]:-} == dist/$shop_name.tar.gz && ${archives[1]:-} == dist/$symbols_name.tar.gz ]] ||
  fail "archives written: ${archives[*]:-none}, expected dist/$shop_name.tar.gz and dist/$symbols_name.tar.gz"
shop_archive=$work/src/dist/$shop_name.tar.gz
symbols_archive=$work/src/dist/$symbols_name.tar.gz

# Exactly these entries (folders aside) and nothing else.
checkListing() {
  local archive=$1 expected=$2 listing
  listing=$(tar -tzf "$archive" | grep -v '/$' | sort)
  [[ $listing == "$expected" ]] || fail "$(basename "$archive") holds:"$'\n'"$listing"$'\n'"expected:"$'\n'"$expected"
}
checkListing "$shop_archive" "$(printf "$shop_name/%s\n" README.md "${programs[@]}" | sort)"
checkListing "$symbols_archive" "$(printf "$symbols_name/%s.debug\n" "${programs[@]}" | sort)"
mkdir "$work/unpacked"
tar -xzf "$shop_archive" -C "$work/unpacked"
tar -xzf "$symbols_archive" -C "$work/unpacked"
shop=$work/unpacked/$shop_name
symbols=$work/unpacked/$symbols_name
grep -q 'UnRAR.dll' "$shop/README.md" || fail "README.md of the program archive does not lay out a shop"

sections() { readelf -SW "$1" 2>/dev/null | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) *\([A-Z_]*\) .*/\1 \2/p'; }
buildId() { readelf -n "$1" 2>/dev/null | sed -n 's/^ *Build ID: //p'; }
crc32Bytes() { gzip -c "$1" | tail -c 8 | head -c 4 | od -An -tx1 | tr -d ' \n'; }

checkProgram() {
  local name=$1 expected=$2 file=$shop/$1 debug=$symbols/$1.debug link
  [[ -x $file ]] || { fail "$name is missing or not executable"; return; }
  sections "$file" | grep -Eq '^(\.symtab|\.debug_[a-z_]*) ' && fail "$name is not stripped"
  readelf --notes "$file" | grep -Fq "\"version\":\"$expected\"" ||
    fail "$name: readelf --notes shows no version stamp $expected"
  readelf --notes "$file" | grep -Fq "\"name\":\"$name\"" ||
    fail "$name: readelf --notes shows no program name $name in the stamp"
  [[ $("$reader" "$file" | cut -f1) == "$expected" ]] ||
    fail "$name: the updater reads the version '$("$reader" "$file" | cut -f1)', expected $expected"
  objcopy --dump-section .gnu_debuglink="$work/$name.link" "$file" "$work/$name.discard" ||
    { fail "$name has no .gnu_debuglink"; return; }
  link=$(tr '\0' '\n' <"$work/$name.link" | head -n 1)
  [[ $link == "$name.debug" ]] || fail "$name: .gnu_debuglink names '$link', expected $name.debug"
  [[ -f $debug ]] || { fail "$name.debug is missing"; return; }
  [[ $(tail -c 4 "$work/$name.link" | od -An -tx1 | tr -d ' \n') == "$(crc32Bytes "$debug")" ]] ||
    fail "$name: the CRC-32 in .gnu_debuglink does not match $name.debug"
  [[ -n $(buildId "$file") && $(buildId "$file") == "$(buildId "$debug")" ]] ||
    fail "$name: build id $(buildId "$file"), $name.debug has $(buildId "$debug")"
  sections "$debug" | grep -q '^\.debug_info PROGBITS$' || fail "$name.debug holds no debug information"
}
checkProgram ZulUpdate "$version"
checkProgram zul-publish "$version"
checkProgram UnRAR.dll "$unrar_version"

size() { du -h --apparent-size "$1" | cut -f1; }
echo "$shop_name.tar.gz: $(size "$shop_archive") ($(for p in "${programs[@]}"; do printf '%s %s, ' "$p" "$(size "$shop/$p")"; done | sed 's/, $//'))"
echo "$symbols_name.tar.gz: $(size "$symbols_archive")"
((failures == 0)) || { echo "release check: $failures failures" >&2; exit 1; }
echo "release check: passed"
