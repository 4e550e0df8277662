#!/bin/sh
# What a file of ITEMS items (default 1,000,000; the simulator's 40-byte
# entries) costs in memory, in one run: resident memory once attached
# (and the peak of the walk), after the first plain scrape, after one of
# gzip, and the peak while 8 and 16 scrapes run at once, plain and gzip
# (the peak is reset before each, through /proc/PID/clear_refs). Then the same for
# 100 items, whose figures are the process's own, and the cost per item.
#
#   bench/million.sh [ITEMS]
#
# Uses the release build (scripts/build-release); loopback only. Not part
# of the test command.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/serve.sh"
items=${1:-1000000}
url() { echo "http://127.0.0.1:$port/metrics"; }
mib() { echo "scale=1; $(kib "$exporter" "$1") / 1024" | bc; }
# Resets the peak, runs $1 scrapes at once with curl options $2..., and
# gives the peak.
at_once() {
  n=$1
  shift
  echo 5 >"/proc/$exporter/clear_refs"
  i=0
  while [ $i -lt "$n" ]; do
    curl -s -o /dev/null "$@" "$(url)" &
    i=$((i + 1))
  done
  wait
  mib VmHWM
}
# One row for a file of $1 items.
row() {
  "$bin/tools/monfile/zidev-monfile" create items.mem -n "$1" >/dev/null
  serve items.mem
  attached=$(mib VmRSS) walk=$(mib VmHWM)
  curl -s -o /dev/null "$(url)"
  plain=$(mib VmRSS)
  curl -s -o /dev/null -H 'Accept-Encoding: gzip' "$(url)"
  gzip=$(mib VmRSS)
  eight_plain=$(at_once 8)
  eight_gzip=$(at_once 8 -H 'Accept-Encoding: gzip')
  sixteen_plain=$(at_once 16)
  sixteen_gzip=$(at_once 16 -H 'Accept-Encoding: gzip')
  stop
  echo "$1 $attached $walk $plain $gzip $eight_plain $eight_gzip" \
    "$sixteen_plain $sixteen_gzip"
}
echo "| items | attached (peak of the walk) | after a plain scrape | after a gzip scrape | peak, 8 plain at once | peak, 8 gzip at once | peak, 16 plain at once | peak, 16 gzip at once |"
echo "|---|---|---|---|---|---|---|---|"
for n in 100 "$items"; do
  set -- $(row "$n")
  echo "| $1 | $2 MiB ($3) | $4 MiB | $5 MiB | $6 MiB | $7 MiB | $8 MiB | $9 MiB |"
  [ "$n" = 100 ] && small=$4
done
echo
echo "Per item after a plain scrape: $(echo "scale=1; ($4 - $small) * 1048576 / ($1 - 100)" | bc) bytes"
