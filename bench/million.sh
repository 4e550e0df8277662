#!/bin/sh
# What a file of ITEMS items (default 1,000,000; the simulator's 40-byte
# entries) costs in memory, in one run: resident memory once attached
# (and the peak of the walk), after the first plain scrape, after one of
# gzip, and the peak while 1, 8 and 16 scrapes run at once, plain and gzip
# (the peak is reset before each, through /proc/PID/clear_refs). Then the same for
# 100 items, whose figures are the process's own, and the cost per item.
# Last, the peak while the file is replaced by one of another layout every
# second for 12 s, under 32 slow readers (200 KB/s each, half of them
# gzip) started again as soon as they end.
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
  one_plain=$(at_once 1)
  one_gzip=$(at_once 1 -H 'Accept-Encoding: gzip')
  eight_plain=$(at_once 8)
  eight_gzip=$(at_once 8 -H 'Accept-Encoding: gzip')
  sixteen_plain=$(at_once 16)
  sixteen_gzip=$(at_once 16 -H 'Accept-Encoding: gzip')
  stop
  echo "$1 $attached $walk $plain $gzip $one_plain $one_gzip" \
    "$eight_plain $eight_gzip $sixteen_plain $sixteen_gzip"
}
# A slow reader: scrapes again and again until the file `stop` appears.
slow_reader() {
  until [ -e stop ]; do
    curl -s -o /dev/null --limit-rate 200k "$@" "$(url)" || true
  done
}
# The peak while a file of $1 items is replaced every second by one of
# another layout, under 32 slow readers.
relayouts() {
  "$bin/tools/monfile/zidev-monfile" create a.mem -n "$1" >/dev/null
  "$bin/tools/monfile/zidev-monfile" create b.mem -n "$(($1 + 1))" >/dev/null
  ln -f a.mem items.mem
  rm -f stop
  serve items.mem
  curl -s -o /dev/null "$(url)"
  echo 5 >"/proc/$exporter/clear_refs"
  i=0
  while [ $i -lt 32 ]; do
    if [ $((i % 2)) = 0 ]; then slow_reader & else
      slow_reader -H 'Accept-Encoding: gzip' &
    fi
    i=$((i + 1))
  done
  for round in 1 2 3 4 5 6 7 8 9 10 11 12; do
    sleep 1
    if [ $((round % 2)) = 1 ]; then ln -f b.mem new.mem; else ln -f a.mem new.mem; fi
    mv new.mem items.mem
  done
  touch stop
  wait_readers=$(mib VmHWM)
  stop
  echo "$wait_readers"
}
echo "| items | attached (peak of the walk) | after a plain scrape | after a gzip scrape | peak, 1 plain | peak, 1 gzip | peak, 8 plain at once | peak, 8 gzip at once | peak, 16 plain at once | peak, 16 gzip at once |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for n in 100 "$items"; do
  set -- $(row "$n")
  echo "| $1 | $2 MiB ($3) | $4 MiB | $5 MiB | $6 MiB | $7 MiB | $8 MiB | $9 MiB | ${10} MiB | ${11} MiB |"
  [ "$n" = 100 ] && small=$4
done
echo
echo "Per item after a plain scrape: $(echo "scale=1; ($4 - $small) * 1048576 / ($1 - 100)" | bc) bytes"
echo "Peak while the file is laid out anew every second under 32 slow readers: $(relayouts "$items") MiB"
