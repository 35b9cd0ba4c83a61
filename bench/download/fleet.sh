#!/usr/bin/env bash
# Release day: CLIENTS zul-fetch downloads started at once (PARTS parts each, a SIZE_MB file)
# against one nginx on 127.0.0.1 whose limit_conn allows LIMIT connections per address (every
# client here comes from 127.0.0.1) and whose every connection sends at most RATE per second.
# Reports how many downloads ended byte-identical, the 503 answers nginx gave, the total time
# against the ideal for the server's bandwidth (LIMIT connections x RATE), and the peak of open
# connections (nginx stub_status, polled every 100 ms). Loopback only; every download is bounded
# by TIMEOUT seconds, and nginx is stopped by its pid.
#
# Usage: bench/download/fleet.sh        Env: BUILD (folder holding download/zul-fetch),
#        CLIENTS=50 PARTS=5 SIZE_MB=16 LIMIT=64 RATE_MB=4 TIMEOUT=300,
#        FETCH_ARGS (more zul-fetch options, e.g. "--retry-max-ms 4000")
set -euo pipefail
BUILD=${BUILD:-"$(dirname "$0")/../../build"}
fetch="$(cd "$BUILD" && pwd)/download/zul-fetch"
[[ -x $fetch ]] || { echo "build zul-fetch first: cmake --build $BUILD --target zul-fetch" >&2; exit 1; }
CLIENTS=${CLIENTS:-50}
PARTS=${PARTS:-5}
SIZE_MB=${SIZE_MB:-16}
LIMIT=${LIMIT:-64}
RATE_MB=${RATE_MB:-4}
TIMEOUT=${TIMEOUT:-300}

work=$(mktemp -d)
nginx_pid=
poll_pid=
cleanup() {
    [[ -n $poll_pid ]] && kill "$poll_pid" 2>/dev/null || true
    [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/out"
head -c $((SIZE_MB * 1024 * 1024)) /dev/urandom >"$work/www/pkg.rar"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 4096; }
http {
  access_log $work/access.log;
  client_body_temp_path $work/body; proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fcgi; uwsgi_temp_path $work/uwsgi; scgi_temp_path $work/scgi;
  default_type application/octet-stream;
  limit_conn_zone \$binary_remote_addr zone=perip:1m;
  server {
    listen 127.0.0.1:$port backlog=4096;
    location /files/ { alias $work/www/; limit_conn perip $LIMIT; limit_rate ${RATE_MB}m; }
    location = /status { stub_status; access_log off; }
  }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$port/status" && break; sleep 0.05; done

# Peak of open connections, without the poll's own.
( peak=0
  while :; do
      active=$(curl -s "http://127.0.0.1:$port/status" | awk '/Active connections/ {print $3}')
      if [[ -n $active ]] && ((active - 1 > peak)); then peak=$((active - 1)); echo "$peak" >"$work/peak"; fi
      sleep 0.1
  done ) &
poll_pid=$!

start=$(date +%s.%N)
pids=()
for i in $(seq "$CLIENTS"); do
    # shellcheck disable=SC2086
    timeout "$TIMEOUT" "$fetch" --parts "$PARTS" ${FETCH_ARGS:-} "http://127.0.0.1:$port/files/pkg.rar" \
        "$work/out/$i.rar" 2>"$work/out/$i.log" &
    pids+=($!)
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
end=$(date +%s.%N)

identical=0
for i in $(seq "$CLIENTS"); do
    cmp -s "$work/www/pkg.rar" "$work/out/$i.rar" && identical=$((identical + 1))
done
answers503=$(grep -c '" 503 ' "$work/access.log" || true)
total=$(echo "$end - $start" | bc -l)
ideal=$(echo "$CLIENTS * $SIZE_MB / ($LIMIT * $RATE_MB)" | bc -l)
printf 'clients %d x %d parts, %d MiB each; limit_conn %d, %d MiB/s per connection\n' \
    "$CLIENTS" "$PARTS" "$SIZE_MB" "$LIMIT" "$RATE_MB"
printf 'byte-identical: %d of %d (exit status other than 0: %d)\n' "$identical" "$CLIENTS" "$failed"
printf '503 answers: %d\n' "$answers503"
printf 'total time: %.2f s, ideal %.2f s (%.0f%%)\n' "$total" "$ideal" "$(echo "100 * $ideal / $total" | bc -l)"
printf 'peak connections: %s\n' "$(cat "$work/peak" 2>/dev/null || echo 0)"
[[ $identical -eq $CLIENTS ]]
