#!/bin/sh
# What a scrape costs the exporter beside the physical limit: nginx sending
# the very same answer from a file (one worker, sendfile off, no collecting
# or formatting), in one run. For each item count: the server's CPU per
# request (all its threads, user and kernel, from /proc/PID/task/*/schedstat,
# over sequential requests on one kept-alive connection, as Prometheus
# asks), plain and gzip (nginx compressing the same text at level 1, as the
# exporter does). Rounds of the two servers take turns; medians of RUNS.
#
#   bench/formatting_limit.sh [ITEMS ...]   default 10000 100000
#   REQUESTS=200 RUNS=3
#
# Needs nginx (Debian's nginx-light: apt-get install nginx-light); uses the
# release build (scripts/build-release); loopback only. Not part of the
# test command.
set -eu

requests=${REQUESTS:-200}
runs=${RUNS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/serve.sh"
. "$root/bench/medians.sh"
command -v nginx >/dev/null || fail "nginx is not installed (apt-get install nginx-light)"
[ $# -gt 0 ] || set -- 10000 100000

# CPU ms per request of process $1 for $requests requests of URL $2 on one
# connection, with extra curl options after.
per_request() {
  pid=$1 url=$2
  shift 2
  urls=""
  for _ in $(seq "$requests"); do urls="$urls -o /dev/null $url"; done
  curl -s -o /dev/null "$@" "$url"  # warm
  before=$(cpu "$pid")
  # shellcheck disable=SC2086
  curl -s "$@" $urls
  after=$(cpu "$pid")
  echo "scale=3; ($after - $before) / 1000000 / $requests" | bc
}

# nginx serving answer.txt from $work, one worker, on a free port; sets
# nginx_pid (its worker) and nginx_port.
start_nginx() {
  nginx_port=$(free_port)
  mkdir -p nginx/logs nginx/html
  cp answer.txt nginx/html/metrics
  # nginx's worker runs as an unprivileged user: it must reach the file.
  chmod 755 "$work" nginx nginx/html
  chmod 644 nginx/html/metrics
  cat >nginx/nginx.conf <<EOF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile off;
  keepalive_requests 100000;
  default_type text/plain;  # gzip_types matches the type without parameters
  gzip on;
  gzip_comp_level 1;
  gzip_types text/plain;
  gzip_min_length 0;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/nginx/html;
  }
}
EOF
  nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>/dev/null &
  await "http://127.0.0.1:$nginx_port/metrics" nginx 200
  master=$(cat "$work/nginx/nginx.pid")
  nginx_pid=$(pgrep -P "$master" | head -n 1)
}
stop_nginx() {
  [ -f "$work/nginx/nginx.pid" ] || return 0
  kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
  sleep 0.2
}
trap 'stop_nginx; cleanup' EXIT

echo "| items | ours plain | nginx, same bytes | ratio | ours gzip | nginx gzip level 1, same bytes | ratio |"
echo "|---|---|---|---|---|---|---|"
for items in "$@"; do
  "$bin/tools/monfile/zidev-monfile" create items.mem -n "$items" >/dev/null
  serve items.mem
  # The answer as it stands now: nginx sends these bytes.
  curl -s -o answer.txt "http://127.0.0.1:$port/metrics"
  : >rows
  for _ in $(seq "$runs"); do
    ours=$(per_request "$exporter" "http://127.0.0.1:$port/metrics")
    ours_gz=$(per_request "$exporter" "http://127.0.0.1:$port/metrics" \
      -H 'Accept-Encoding: gzip')
    start_nginx
    theirs=$(per_request "$nginx_pid" "http://127.0.0.1:$nginx_port/metrics")
    theirs_gz=$(per_request "$nginx_pid" "http://127.0.0.1:$nginx_port/metrics" \
      -H 'Accept-Encoding: gzip')
    stop_nginx
    echo "$ours $theirs $ours_gz $theirs_gz" >>rows
  done
  stop
  set -- $(medians <rows) "$@"
  printf '| %s | %s ms | %s ms | %.1fx | %s ms | %s ms | %.1fx |\n' "$items" \
    "$1" "$2" "$(echo "$1 / $2" | bc -l)" "$3" "$4" "$(echo "$3 / $4" | bc -l)"
  shift 4
done
