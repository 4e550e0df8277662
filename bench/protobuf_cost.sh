#!/bin/sh
# What a protobuf scrape costs beside a text one of the same file: server
# CPU ms per scrape (all threads, user and kernel, from
# /proc/PID/task/*/schedstat, over sequential scrapes with a new
# connection each), plain and gzip, and the answer's bytes. The four kinds
# take turns, a round of each at a time, so that a change in the machine's
# load touches them alike. Uses the release build (built if missing);
# loopback only.
#
#   bench/protobuf_cost.sh [ITEMS ...]    default 10000 100000 items
#   SCRAPES=40 ROUNDS=5                   scrapes per round, rounds
#
# Prints one Markdown table row per item count and format: the median of
# the rounds.
set -eu

scrapes=${SCRAPES:-40}
rounds=${ROUNDS:-5}
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/medians.sh"
[ $# -gt 0 ] || set -- 10000 100000
protobuf='Accept: application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited'

. "$root/bench/scrapes.sh"

# One round of scrapes with extra curl options: CPU ms per scrape, bytes.
round() {
  set -- $(measure "$@")
  echo "$1 $3"
}

echo "| Items | format | CPU plain | CPU gzip | bytes plain / gzip |"
echo "|---|---|---|---|---|"
for items in "$@"; do
  "$monfile" create monfile.mem -n "$items" >/dev/null
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  url="http://127.0.0.1:$port/metrics"
  "$exporter" -L "127.0.0.1:$port" monfile.mem 2>/dev/null &
  pid=$!
  until curl -sf -o /dev/null "$url"; do sleep 0.01; done
  : > text; : > proto
  for _ in $(seq "$rounds"); do
    echo "$(round) $(round -H 'Accept-Encoding: gzip')" >> text
    echo "$(round -H "$protobuf") $(round -H "$protobuf" -H 'Accept-Encoding: gzip')" >> proto
  done
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  for format in text proto; do
    set -- $(medians < "$format")
    printf '| %s | %s | %s ms | %s ms | %s / %s |\n' "$items" \
      "$( [ "$format" = text ] && echo text || echo protobuf )" "$1" "$3" "$2" "$4"
  done
done
