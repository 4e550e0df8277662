#!/bin/sh
# The HTTP front's limits on the release build: the exporter's idle RSS
# (512 workers, a demo-sized file), and its peak RSS when 64 scrapes of a
# 100 000-item file arrive at once (they share collections, and at most 8
# answers are held; a scrape that finds 8 held for 2 s gets 503, which
# viz_exporter_scrapes_refused_total counts). With --check (part of the
# test command), fails unless the idle RSS is under 32 MiB, the peak under
# 150 MiB, and every scrape is answered. Without it, also runs wrk with 200 keep-alive connections for
# 20 s against a 10 000-item file.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/serve.sh"

"$bin/tools/monfile/zidev-monfile" create small.mem -n 20
serve small.mem
curl -s -o /dev/null "http://127.0.0.1:$port/metrics"
idle=$(kib "$exporter" VmRSS)
threads=$(kib "$exporter" Threads)
stop
echo "idle: RSS $((idle / 1024)) MiB with $threads threads"

"$bin/tools/monfile/zidev-monfile" create big.mem -n 100000
serve big.mem
curl -s --compressed -o /dev/null "http://127.0.0.1:$port/metrics"
before=$(kib "$exporter" VmHWM)
i=0
while [ $i -lt 64 ]; do
  curl -s --compressed -o /dev/null -w '%{http_code}\n' \
    --max-time 60 "http://127.0.0.1:$port/metrics" >>codes &
  i=$((i + 1))
done
wait_curls() {
  while [ "$(wc -l <codes)" -lt 64 ]; do sleep 0.1; done
}
wait_curls
peak=$(kib "$exporter" VmHWM)
ok=$(grep -c '^200$' codes || true)
busy=$(grep -c '^503$' codes || true)
counted=$(curl -s "http://127.0.0.1:$port/metrics" |
  awk '$1 == "viz_exporter_scrapes_refused_total" {print $2}')
stop
echo "64 scrapes of 100 000 items at once: $ok answered, $busy refused" \
  "(counted $counted); peak RSS $((peak / 1024)) MiB (one scrape before:" \
  "$((before / 1024)) MiB)"

if [ "${1:-}" = "--check" ]; then
  [ "$idle" -lt $((32 * 1024)) ] || fail "idle RSS $idle KiB is not under 32 MiB"
  [ "$peak" -lt $((150 * 1024)) ] || fail "peak RSS $peak KiB is not under 150 MiB"
  [ "$ok" -eq 64 ] || fail "$ok of 64 scrapes answered 200 ($busy refused)"
  [ "$counted" = "$busy" ] || fail "$busy refusals but $counted counted"
  echo "front limits ok"
  exit 0
fi

command -v wrk >/dev/null || {
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq wrk >/dev/null
}
"$bin/tools/monfile/zidev-monfile" create load.mem -n 10000
serve load.mem
wrk -t2 -c200 -d20s --timeout 10s --latency -H 'Accept-Encoding: gzip' \
  "http://127.0.0.1:$port/metrics" >wrk.txt
peak=$(kib "$exporter" VmHWM)
counted=$(curl -s "http://127.0.0.1:$port/metrics" |
  awk '$1 == "viz_exporter_scrapes_refused_total" {print $2}')
stop
echo "wrk -t2 -c200 -d20s, 10 000 items, gzip: $(awk '/Requests\/sec/ {print $2}' wrk.txt) answers/s," \
  "p50 $(awk '$1 == "50%" {print $2}' wrk.txt), p99 $(awk '$1 == "99%" {print $2}' wrk.txt);" \
  "$(grep -E 'Non-2xx|Socket errors' wrk.txt | tr -s ' ' | tr '\n' ';')" \
  "refused $counted; peak RSS $((peak / 1024)) MiB"
