# Sourced by the benchmarks: a private nginx on 127.0.0.1:$port that serves $work/www, with its
# configuration and logs in $work/nginx, run in the foreground and stopped by its pid.
#   start_private_nginx HTTP_LINES [LOCATION_LINES] [CONNECTIONS]
# HTTP_LINES go into the http block (logging), LOCATION_LINES into the one location (a rate).
nginx_pid=

start_private_nginx() {
    local http_lines=$1 location_lines=${2:-} connections=${3:-64}
    mkdir -p "$work/nginx"
    cat >"$work/nginx/nginx.conf" <<NGINX
daemon off; master_process off; pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections $connections; }
http {
  $http_lines
  client_body_temp_path $work/nginx/body; proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fcgi; uwsgi_temp_path $work/nginx/uwsgi; scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$port; location / { root $work/www; $location_lines } }
}
NGINX
    nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
    nginx_pid=$!
    for _ in $(seq 50); do curl -s -o /dev/null "http://127.0.0.1:$port/" && break; sleep 0.1; done
}

stop_private_nginx() {
    if [[ -n $nginx_pid ]]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
}
