#!/usr/bin/env bash
# A whole update on this machine with what a vendor ships: installs what is missing, makes the
# release archives (scripts/release.sh: ZulUpdate, UnRAR.dll and zul-publish of a Release build,
# stripped), makes a signing key, publishes a signed demo update tree with that zul-publish (the
# stripped updater and its version text, a package of version 1.2.3.4, a demo migration tool
# archive) and serves it from a private nginx on 127.0.0.1, lays out an installation folder with
# ZulUpdate and UnRAR.dll from the program archive, its configuration (with the public key) and a
# demo caller, and runs one automatic update. The window is shown when a display exists (DISPLAY
# set), offscreen otherwise. At the end it prints the log file, what changed in the installation,
# and stops nginx.
#
# Settings: RELEASE_BUILD_DIR (build-release), DEMO_DIR (/tmp/zulupdate-demo), DEMO_PORT (a free
# port).
set -euo pipefail
cd "$(dirname "$0")/.."
# The program archive comes first in what release.sh prints; its name carries the version.
archives=$(bash scripts/release.sh)
program_archive=$(head -n 1 <<<"$archives")
release=$(basename "$program_archive" .tar.gz)
version=${release#zulupdate-}
version=${version%-linux-*}

demo=${DEMO_DIR:-/tmp/zulupdate-demo}
port=${DEMO_PORT:-$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])' 2>/dev/null || echo 18731)}
rm -rf "$demo"
mkdir -p "$demo"/{install,www/update,nginx,package,tool/flyway,keys}
tar -xzf "$program_archive" -C "$demo"
programs=$demo/$release
publish="$programs/zul-publish"

# The publisher's key pair: the private key stays with the publisher, the public key goes into
# the installation's configuration.
"$publish" keygen "$demo/keys/publisher.pem" "$demo/keys/publisher.pub" >/dev/null
public_key=$(cat "$demo/keys/publisher.pub")

# The update tree, signed: the current updater (the release's version, which the updater's own
# stamp names), the package of version 1.2.3.4 and the migration tool archive.
mkdir -p "$demo/package/bin" "$demo/package/说明"
printf 'demo client, version 1.2.3.4\n' >"$demo/package/bin/client.txt"
printf '版本 1.2.3.4 的更新说明\n' >"$demo/package/说明/更新说明.txt"
head -c 4000000 /dev/urandom >"$demo/package/bin/client.dat"  # large enough to watch the download
# A demo migration tool for server installations (not needed by this client update).
printf '#!/bin/sh\necho "demo flyway: $*"\n' >"$demo/tool/flyway/flyway"
chmod +x "$demo/tool/flyway/flyway"
"$publish" "$demo/www/update" --key "$demo/keys/publisher.pem" \
  --package 1.2.3.4 client "$demo/package" \
  --updater "$version" "$programs/ZulUpdate" \
  --tool "$demo/tool"

# A private nginx in the foreground, stopped by its pid when the demo ends.
cat >"$demo/nginx/nginx.conf" <<NGINX
daemon off; master_process off; pid $demo/nginx/nginx.pid;
error_log $demo/nginx/error.log warn;
events { worker_connections 64; }
http {
  access_log $demo/nginx/access.log;
  client_body_temp_path $demo/nginx/body; proxy_temp_path $demo/nginx/proxy;
  fastcgi_temp_path $demo/nginx/fcgi; uwsgi_temp_path $demo/nginx/uwsgi; scgi_temp_path $demo/nginx/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; location / { root $demo/www; limit_rate 512k; } }
}
NGINX
nginx -p "$demo/nginx/" -c "$demo/nginx/nginx.conf" -e "$demo/nginx/error.log" &
nginx_pid=$!
trap 'kill "$nginx_pid" 2>/dev/null; wait "$nginx_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done

# The installation: the updater, UnRAR.dll, the configuration and a caller that records its start.
cp "$programs/ZulUpdate" "$programs/UnRAR.dll" "$demo/install/"
printf '[Option]\r\nHttpServer=http://127.0.0.1:%s/update/\r\nUpdateType=Client\r\nIfResume=1\r\nPartCount=5\r\nNeedCommit=0\r\nPublicKey=%s\r\n' \
  "$port" "$public_key" >"$demo/install/ZulUpdate.Ini"
cat >"$demo/install/caller.sh" <<'CALLER'
#!/bin/sh
echo "caller started with: $*" >>"$(dirname "$0")/caller.log"
CALLER
chmod +x "$demo/install/caller.sh"
(cd "$demo/install" && find . -type f ! -path './Update/*' -exec md5sum {} + | sort -k2) >"$demo/before.md5"

[[ -n ${DISPLAY:-} ]] || export QT_QPA_PLATFORM=offscreen
export TMPDIR=$demo ZULUPDATE_DIALOG_SCRIPT=$demo/answers
: >"$demo/answers"
echo "running $demo/install/ZulUpdate 1.2.3.4 $demo/install/caller.sh (server http://127.0.0.1:$port/update/)" >&2
status=0
(cd "$demo/install" && timeout "${DEMO_SECONDS:-120}" ./ZulUpdate 1.2.3.4 "$demo/install/caller.sh") || status=$?
sleep 0.5  # the caller is started detached
(cd "$demo/install" && find . -type f ! -path './Update/*' -exec md5sum {} + | sort -k2) >"$demo/after.md5"

echo
echo "updater ended with status $status"
log=$(ls "$demo"/install/Update/*.Log 2>/dev/null | tail -n 1 || true)
echo "log file: ${log:-none}"
[[ -n $log ]] && sed 's/^/  /' "$log"
echo "changed in $demo/install:"
diff <(awk '{print $2, $1}' "$demo/before.md5") <(awk '{print $2, $1}' "$demo/after.md5") |
  sed -n 's/^> \([^ ]*\) .*/  \1/p' || true
echo "downloaded package: $(ls "$demo"/install/Update/*.rar 2>/dev/null || echo none)"
echo "caller: $(cat "$demo/install/caller.log" 2>/dev/null || echo 'not started')"
