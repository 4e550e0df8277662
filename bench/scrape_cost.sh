#!/bin/sh
# Measures what one scrape costs the exporter, for files of the given item
# counts: server CPU ms per scrape (the run time of all its threads, user
# and kernel, from /proc/PID/task/*/schedstat, in nanoseconds, over
# sequential scrapes, so other load on the machine barely moves it), plain
# and gzip with a new connection each, and plain over one kept-alive
# connection as Prometheus scrapes; wall-clock p50 per plain scrape; answer
# bytes; the time from start to the first answer; RSS after the scrapes
# and its peak. Uses the release build (built if missing); loopback only.
#
#   bench/scrape_cost.sh [ITEMS ...]      default 10000 items
#   SCRAPES=50 RUNS=3                     scrapes per figure, runs per row
#   BEFORE=path                           also measure this exporter binary
#   GO_PEER=1                             also measure the Go peer
#                                         (bench/go_peer: client_golang
#                                         serving the same file)
#   EXPORTER=path MONFILE=path            other binaries than the build's
#
# Prints one Markdown table row per item count and binary; each figure is
# the median of RUNS runs, and the runs of the binaries take turns, so
# that a change in the machine's load touches them alike.
set -eu

scrapes=${SCRAPES:-50}
runs=${RUNS:-3}
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/medians.sh"
[ $# -gt 0 ] || set -- 10000
. "$root/bench/scrapes.sh"

# The same scrapes over one kept-alive connection.
reused() {
  urls=""
  for _ in $(seq "$scrapes"); do urls="$urls -o /dev/null $url"; done
  curl -s -o /dev/null "$url"
  before=$(cpu)
  # shellcheck disable=SC2086
  curl -s $urls
  after=$(cpu)
  echo "scale=3; ($after - $before) / 1000000 / $scrapes" | bc
}

# One run of binary $1 (the Go peer when $2 is "go") on monfile.mem; prints: first-answer s, plain ms,
# gzip ms, kept-alive ms, plain p50 ms, plain bytes, gzip bytes, RSS MiB
# after, peak RSS MiB.
run() {
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  url="http://127.0.0.1:$port/metrics"
  start=$(date +%s.%N)
  if [ "${2:-}" = go ]; then
    "$1" -listen "127.0.0.1:$port" monfile.mem 2>/dev/null &
  else
    "$1" -L "127.0.0.1:$port" monfile.mem 2>/dev/null &
  fi
  pid=$!
  until curl -sf -o /dev/null "$url"; do sleep 0.01; done
  first=$(echo "$(date +%s.%N) - $start" | bc)
  set -- $(measure)
  plain_ms=$1 plain_p50=$2 plain_bytes=$3
  alive_ms=$(reused)
  set -- $(measure -H 'Accept-Encoding: gzip')
  gzip_ms=$1 gzip_bytes=$3
  sleep 0.5  # what the exporter does after its last answer is done
  rss=$(awk '/VmRSS/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status")
  peak=$(awk '/VmHWM/ {printf "%.1f", $2 / 1024}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  echo "$first $plain_ms $gzip_ms $alive_ms $plain_p50 $plain_bytes $gzip_bytes $rss $peak"
}

echo "| Items | build | CPU plain | CPU gzip | CPU kept-alive | wall p50 plain | bytes plain / gzip | first answer | RSS after | RSS peak |"
echo "|---|---|---|---|---|---|---|---|---|---|"
builds="${BEFORE:+before} after ${GO_PEER:+go}"
if [ -n "${GO_PEER:-}" ]; then
  "$root/bench/go_peer/build.sh" "$work/go_peer"
fi
for items in "$@"; do
  "$monfile" create monfile.mem -n "$items"
  for build in $builds; do : > "rows.$build"; done
  for _ in $(seq "$runs"); do
    for build in $builds; do
      case $build in
      before) run "$BEFORE" ;;
      go) run "$work/go_peer" go ;;
      *) run "$exporter" ;;
      esac >> "rows.$build"
    done
  done
  for build in $builds; do
    set -- $(medians < "rows.$build")
    printf '| %s | %s | %s ms | %s ms | %s ms | %s ms | %s / %s | %.2f s | %s MiB | %s MiB |\n' \
      "$items" "$build" "$2" "$3" "$4" "$5" "$6" "$7" "$1" "$8" "$9"
  done
done
