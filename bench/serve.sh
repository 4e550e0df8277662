# Sourced by the benchmark scripts that start the release exporter: builds
# it, works in a temporary folder (removed at exit, with the exporter
# stopped), and gives
#   serve ARGS...  starts the exporter on a free loopback port with ARGS
#                  (a monitor file, -w ...); sets port and exporter
#   stop           stops it
#   await URL WHAT [STATUS]  waits until URL answers (with STATUS)
#   kib PID FIELD  a field of /proc/PID/status, in KiB (VmRSS, VmHWM, ...)
#   fail TEXT      says TEXT on standard error and exits 1
# The caller sets `root` first; EXPORTER names another exporter binary (an
# earlier build, to compare).
"$root/scripts/build-release" >/dev/null
bin="$root/build/release"
work=$(mktemp -d)
exporter=""
cleanup() {
  [ -z "$exporter" ] || kill "$exporter" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

fail() { echo "$(basename "$0"): $*" >&2; exit 1; }
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
serve() {
  port=$(free_port)
  "${EXPORTER:-$bin/exporter/zidev-prometheus-exporter}" -L "127.0.0.1:$port" "$@" 2>/dev/null &
  exporter=$!
  await "http://127.0.0.1:$port/" "the exporter"
}
# Waits (at most 10 s) until URL $1 answers, with status $3 when given
# (any status otherwise: a 401 is an answer); fails naming server $2.
await() {
  tries=0
  until code=$(curl -s -o /dev/null -w '%{http_code}' "$1") &&
    [ "$code" != 000 ] && [ "$code" = "${3:-$code}" ]; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || fail "$2 did not start"
    sleep 0.1
  done
}
stop() { kill "$exporter"; wait "$exporter" 2>/dev/null || true; exporter=""; }
kib() { awk -v k="$2" '$1 == k":" {print $2}' "/proc/$1/status"; }
