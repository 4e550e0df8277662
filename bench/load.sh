#!/bin/sh
# Scrape load: the simulator writes a monitor file with 10 000 extra items,
# the release exporter serves it on loopback, and wrk (2 threads, 4
# connections, 10 s) measures plain and gzip scrapes. One summary line per
# case. Not part of the test command.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/build-release" >/dev/null
command -v wrk >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk
}

bin="$root/build/release"
work=$(mktemp -d)
port=${PORT:-19100}
cleanup() {
  kill -INT $exporter $simulator 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

cd "$work"
"$bin/tools/monfile/zidev-monfile" simulate monfile.mem -r 1000 -n 10000 >/dev/null &
simulator=$!
while [ ! -s monfile.mem ]; do sleep 0.1; done
"$bin/exporter/zidev-prometheus-exporter" -L "127.0.0.1:$port" &
exporter=$!
until curl -sf "http://127.0.0.1:$port/metrics" >/dev/null; do sleep 0.1; done
bytes=$(curl -s "http://127.0.0.1:$port/metrics" | wc -c)
gzbytes=$(curl -s -H 'Accept-Encoding: gzip' "http://127.0.0.1:$port/metrics" | wc -c)

run() {
  name=$1
  shift
  wrk -t2 -c4 -d10s --latency "$@" "http://127.0.0.1:$port/metrics" >"$work/$name.txt"
  rate=$(awk '/Requests\/sec/ {print $2}' "$work/$name.txt")
  p50=$(awk '$1 == "50%" {print $2}' "$work/$name.txt")
  p99=$(awk '$1 == "99%" {print $2}' "$work/$name.txt")
  echo "$name: $rate scrapes/s, latency p50 $p50 p99 $p99"
}
echo "10 011 items, $bytes bytes per scrape ($gzbytes gzip)"
run plain
run gzip -H 'Accept-Encoding: gzip'
