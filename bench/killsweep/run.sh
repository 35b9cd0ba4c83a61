#!/usr/bin/env bash
# The kill sweep: the installed ZulUpdate killed (SIGKILL, injected by strace) at a system call of
# its run, then started again as its caller would; after that next run the installation must be
# whole and no temporary of the updater's may be left. Three runs are swept:
#   unpacking    the package is already downloaded and marked complete (resume on): the run
#                goes straight to the unpacking of 21 files over an older version of them;
#   download     the same package fetched in five parts with resume on, then unpacked;
#   self-update  the server names updater 2.0.0.1: the new updater (a file stamped with that
#                version) is fetched as ZulUpdate1.exe;
#   differential the server publishes the package with its manifest (zul-publish), resume on:
#                the installation holds 16 of the 21 files already new, so the package is rebuilt
#                from them and the 5 changed files fetched by range, then unpacked.
# A kill point is one invocation of one system call that writes, names or removes something
# (openat, write, pwrite64, fsync, fdatasync, rename*, unlink*, mkdirat, ftruncate, fchmod,
# linkat, symlinkat), counted per call as strace counts them; the points of a scenario are all
# the invocations its unkilled run makes. SAMPLE of them (spread evenly) are tried per scenario;
# SAMPLE=0 tries every one (some thousands of runs: hours).
#
# Printed per scenario: points tried, runs that the kill ended (a point a run does not reach,
# strace counting per thread, lets it end by itself), whole after the next run (every file of the package all
# new, or all old; for the self-update a whole ZulUpdate1.exe; for the differential run all new),
# temporaries left (".zul-..." names, "*.download", or mkstemp-style leftovers beside the
# updater's own files), and for the differential run the next runs that wrote only the changed
# files (no "正在替换文件:" line for any of the 16 files the installation already held new: the
# rebuild's economy survives the kill).
#
# Usage: bench/killsweep/run.sh [build folder]
# Env:   SAMPLE (25), SCENARIOS ("unpacking download self-update differential"), PORT (a free
#        one).
#        Bounded: every run ends after 60 s at most.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build}" && pwd)
sample=${SAMPLE:-25}
scenarios=${SCENARIOS:-"unpacking download self-update differential"}
port=${PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')}
calls=openat,write,pwrite64,fsync,fdatasync,rename,renameat,renameat2,unlink,unlinkat,mkdirat,ftruncate,fchmod,linkat,symlinkat
command -v strace >/dev/null || { echo "strace is needed (apt-get install strace)" >&2; exit 2; }
cmake --build "$build" --target ZulUpdate zul_unrar zul_rarpack zul-publish e2e_updater_2001 >/dev/null
# The version the built updater reports: the server names it, so that no run updates the updater.
updater_version=$(QT_QPA_PLATFORM=offscreen "$build/app/ZulUpdate" --version | awk '{ print $2 }')

work=$(mktemp -d "${TMPDIR:-/tmp}/zul-kill-sweep-XXXXXX")
source bench/private_nginx.sh
cleanup() {
    stop_private_nginx
    rm -rf "$work"
}
trap cleanup EXIT

# The package: one file of 2 MiB and 20 of 64 KiB.
package_dir=$work/package
mkdir -p "$package_dir/bin" "$work/www/update/zulupdate" "$work/www/update/1.2.3.4" "$work/nginx"
head -c 2097152 /dev/urandom >"$package_dir/bin/client.dat"
for i in $(seq 1 20); do head -c 65536 /dev/urandom >"$package_dir/bin/module$i.so"; done
"$build/tests/e2e/zul_rarpack" "$work/www/update/1.2.3.4/client.rar" "$package_dir"
# The new updater must carry the version the server names: a stand-in stamped 2.0.0.1.
cp "$build/tests/e2e/libe2e_updater_2001.so" "$work/www/update/zulupdate/2.0.0.1.exe"

start_private_nginx "access_log off;"

# The installation before the update: the updater, its library and configuration, a caller, and
# the package's files in an older, one-byte version.
template=$work/template
cmake --install "$build" --prefix "$template" >/dev/null
printf '[Option]\r\nHttpServer=http://127.0.0.1:%s/update/\r\nUpdateType=Client\r\nIfResume=1\r\nPartCount=5\r\nNeedCommit=0\r\n' \
    "$port" >"$template/ZulUpdate.Ini"
printf '#!/bin/sh\n: >"$(dirname "$0")/caller-started"\n' >"$template/caller.sh"
chmod +x "$template/caller.sh"
(cd "$package_dir" && find . -type d -exec mkdir -p "$template/{}" \; &&
    find . -type f -exec sh -c 'printf x >"$1/$2"' _ "$template" {} \;)

# The differential tree: the same package published by zul-publish with its manifest, under
# delta/; the installation of that run already holds client.dat and modules 1 to 15 new.
mkdir -p "$work/www/delta/zulupdate"
"$template/zul-publish" "$work/www/delta" --replace --package 1.2.3.4 client "$package_dir" >/dev/null
changed_files="bin/module16.so bin/module17.so bin/module18.so bin/module19.so bin/module20.so"

# Runs the installed updater in $1 with the command $2... put before it; status 0 when it ended.
run_updater() {
    local install=$1
    shift
    rm -f "$install/caller-started"
    (cd "$install" && QT_QPA_PLATFORM=offscreen ZULUPDATE_DIALOG_SCRIPT=$work/answers \
        timeout 60 "$@" ./ZulUpdate 1.2.3.4 "$install/caller.sh") >/dev/null 2>&1
}
: >"$work/answers"

# The installation a scenario starts from.
prepare() {
    local scenario=$1 install=$2
    rm -rf "$install" && cp -a "$template" "$install"
    if [[ $scenario == self-update ]]; then
        printf '2.0.0.1' >"$work/www/update/zulupdate/zulupdateversion.txt"
    else
        printf '%s' "$updater_version" >"$work/www/update/zulupdate/zulupdateversion.txt"
    fi
    printf '%s' "$updater_version" >"$work/www/delta/zulupdate/zulupdateversion.txt"
    if [[ $scenario == differential ]]; then
        sed -i "s|/update/|/delta/|" "$install/ZulUpdate.Ini"
        cp "$package_dir/bin/client.dat" "$install/bin/client.dat"
        for i in $(seq 1 15); do cp "$package_dir/bin/module$i.so" "$install/bin/module$i.so"; done
    fi
    if [[ $scenario == unpacking ]]; then
        mkdir -p "$install/Update"
        cp -a "$work/downloaded/." "$install/Update/"
    fi
}

# "new", "old" or "mixed": the package's files in the installation.
installed_version() {
    local install=$1 new=0 old=0 file
    while IFS= read -r file; do
        if cmp -s "$package_dir/$file" "$install/$file"; then
            new=$((new + 1))
        elif [[ $(cat "$install/$file" 2>/dev/null) == x ]]; then
            old=$((old + 1))
        fi
    done < <(cd "$package_dir" && find . -type f)
    local total
    total=$(cd "$package_dir" && find . -type f | wc -l)
    if ((new == total)); then echo new; elif ((old == total)); then echo old; else echo mixed; fi
}

whole() {
    local scenario=$1 install=$2
    if [[ $scenario == self-update ]]; then
        cmp -s "$work/www/update/zulupdate/2.0.0.1.exe" "$install/ZulUpdate1.exe"
    elif [[ $scenario == differential ]]; then
        [[ $(installed_version "$install") == new ]]
    else
        [[ $(installed_version "$install") != mixed ]]
    fi
}

# The files the log says were replaced since line $2 of the day's log: only the changed ones?
only_changed_written() {
    local install=$1 from=$2 file hits
    while IFS= read -r file; do
        [[ " $changed_files " == *" ${file#./} "* ]] && continue
        hits=$({ tail -n +"$from" "$install"/Update/ZulUpdate*.Log 2>/dev/null || true; } |
            grep -cF "正在替换文件:$install/${file#./}" || true)
        if ((hits > 0)); then
            echo "differential: the next run wrote the unchanged $file again" >&2
            return 1
        fi
    done < <(cd "$package_dir" && find . -type f)
}

log_lines() {
    { cat "$1"/Update/ZulUpdate*.Log 2>/dev/null || true; } | wc -l
}

temporaries() {
    find "$1" -regextype posix-extended \( -regex '.*/\.zul-(new|old|plan|file)-[0-9a-f]{16}-.*' \
        -o -name '*.download' -o -regex '.*\.(Ini|ini|cmd|down|bat)\.[A-Za-z0-9]{6}' \) | wc -l
}

# The package as a finished download with its completion mark, for the unpacking scenario.
mkdir -p "$work/downloaded"
prepare download "$work/prep"
run_updater "$work/prep" || true  # the exit code says how the run ended; the files tell
[[ $(installed_version "$work/prep") == new ]] || { echo "the unkilled run failed" >&2; exit 1; }
cp -a "$work/prep/Update/1.2.3.4client.rar" "$work/prep/Update/1.2.3.4client.rar.down" \
    "$work/downloaded/"

printf '| run | kill points | tried | killed | whole after the next run | temporaries left | only changed files written |\n|---|---|---|---|---|---|---|\n'
status=0
for scenario in $scenarios; do
    install=$work/install
    prepare "$scenario" "$install"
    run_updater "$install" strace -f -qq -o "$work/trace" -e trace="$calls" || true
    whole "$scenario" "$install" || { echo "$scenario: the unkilled run is not whole" >&2; exit 1; }
    if [[ $scenario == differential ]]; then
        only_changed_written "$install" 1 || { echo "differential: the unkilled run is not economical" >&2; exit 1; }
    fi
    # Per system call, the most invocations any one thread made: strace counts per call and thread.
    awk '$2 ~ /^[a-z0-9_]+\(/ { split($2, c, "("); n[$1 " " c[1]]++ }
        END { for (k in n) { split(k, p, " "); if (n[k] > m[p[2]]) m[p[2]] = n[k] }
              for (s in m) for (i = 1; i <= m[s]; i++) print s, i }' "$work/trace" | sort >"$work/points"
    total=$(wc -l <"$work/points")
    if ((sample > 0 && sample < total)); then
        awk -v t="$total" -v s="$sample" 'BEGIN { for (i = 0; i < s; i++) pick[int(i * t / s) + 1] = 1 }
            pick[NR]' "$work/points" >"$work/tried"
    else
        cp "$work/points" "$work/tried"
    fi
    tried=0 killed=0 whole_count=0 left=0 economical=0
    while read -r call n; do
        prepare "$scenario" "$install"
        # strace dies of the signal with its tracee (status 137); the shell's own "Killed" notice
        # is not wanted. Another status is the run's own exit code.
        run_status=0
        { run_updater "$install" strace -f -qq -o /dev/null -e trace="$call" \
            -e inject="$call":signal=KILL:when="$n"; } 2>/dev/null || run_status=$?
        ((run_status == 137)) && killed=$((killed + 1))
        from=$(($(log_lines "$install") + 1))
        run_updater "$install" || true
        if [[ $scenario == differential ]]; then
            if only_changed_written "$install" "$from"; then
                economical=$((economical + 1))
            else
                echo "$scenario: the run after a kill at $call #$n wrote unchanged files" >&2
                status=1
            fi
        fi
        tried=$((tried + 1))
        if whole "$scenario" "$install"; then
            whole_count=$((whole_count + 1))
        else
            echo "$scenario: not whole after a kill at $call #$n" >&2
            status=1
        fi
        found=$(temporaries "$install")
        if ((found > 0)); then
            left=$((left + 1))
            echo "$scenario: temporaries left after a kill at $call #$n:" >&2
            find "$install" -name '.zul-*' -o -name '*.download' >&2
            status=1
        fi
    done <"$work/tried"
    shown_economy=-
    [[ $scenario == differential ]] && shown_economy=$economical
    printf '| %s | %d | %d | %d | %d | %d | %s |\n' "$scenario" "$total" "$tried" "$killed" \
        "$whole_count" "$left" "$shown_economy"
done
exit "$status"
