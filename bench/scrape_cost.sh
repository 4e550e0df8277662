#!/bin/sh
# Measures what one scrape costs the exporter, for a file of N items:
# server CPU ms per scrape (the run time of all its threads, user and
# kernel, from /proc/PID/task/*/schedstat, in nanoseconds, over sequential
# scrapes, so other load on the machine barely moves it), plain and gzip;
# wall-clock p50 per scrape; answer bytes; the time from start to the first
# answer; and RSS after the scrapes. Uses the release build (built if
# missing); loopback only.
#
#   bench/scrape_cost.sh [ITEMS] [SCRAPES]     default 10000 items, 50 scrapes
#   EXPORTER=path MONFILE=path bench/scrape_cost.sh ...   other binaries
set -eu

items=${1:-10000}
scrapes=${2:-50}
root=$(cd "$(dirname "$0")/.." && pwd)
exporter=${EXPORTER:-$root/build/release/exporter/zidev-prometheus-exporter}
monfile=${MONFILE:-$root/build/release/tools/monfile/zidev-monfile}
[ -x "$exporter" ] && [ -x "$monfile" ] || "$root/scripts/build-release" >/dev/null

work=$(mktemp -d /tmp/zidev-scrape-cost-XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
"$monfile" create monfile.mem -n "$items"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port/metrics"

start=$(date +%s.%N)
"$exporter" -L "127.0.0.1:$port" monfile.mem 2>/dev/null &
pid=$!
until curl -sf -o /dev/null "$url"; do sleep 0.01; done
first=$(echo "$(date +%s.%N) - $start" | bc)

# Nanoseconds on a CPU, summed over the exporter's threads.
cpu() { cat /proc/"$pid"/task/*/schedstat | awk '{n += $1} END {printf "%.0f", n}'; }

# Runs the scrapes with extra curl options; prints CPU ms per scrape, the
# wall p50 in ms, and the answer's bytes.
measure() {
  curl -s -o /dev/null "$@" "$url"  # warm
  before=$(cpu)
  : > times
  for _ in $(seq "$scrapes"); do
    curl -s -o body -w '%{time_total}\n' "$@" "$url" >> times
  done
  after=$(cpu)
  ms=$(echo "scale=3; ($after - $before) / 1000000 / $scrapes" | bc)
  p50=$(sort -n times | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)] * 1000}')
  echo "$ms $p50 $(stat -c %s body)"
}

# The same scrapes over one kept-alive connection, as Prometheus makes them.
reused() {
  urls=""
  for _ in $(seq "$scrapes"); do urls="$urls $url"; done
  curl -s -o /dev/null "$url"
  before=$(cpu)
  # shellcheck disable=SC2086
  curl -s $urls >/dev/null
  after=$(cpu)
  echo "scale=3; ($after - $before) / 1000000 / $scrapes" | bc
}

set -- $(measure)
plain_ms=$1 plain_p50=$2 plain_bytes=$3
alive_ms=$(reused)
set -- $(measure -H 'Accept-Encoding: gzip')
gzip_ms=$1 gzip_p50=$2 gzip_bytes=$3
rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")

printf '%s items, %s scrapes each\n' "$items" "$scrapes"
printf '  first answer after start   %.3f s\n' "$first"
printf '  plain: CPU %s ms/scrape, wall p50 %s ms, %s bytes\n' "$plain_ms" "$plain_p50" "$plain_bytes"
printf '  gzip:  CPU %s ms/scrape, wall p50 %s ms, %s bytes\n' "$gzip_ms" "$gzip_p50" "$gzip_bytes"
printf '  plain over one kept-alive connection: CPU %s ms/scrape\n' "$alive_ms"
printf '  RSS after the scrapes      %s KiB\n' "$rss"
