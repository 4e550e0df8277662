# Sourced by the benchmark scripts that start the release exporter and
# measure its scrapes themselves (after bench/medians.sh, for `cpu`). The
# caller sets `root` and `scrapes` first. Gives:
#   exporter, monfile  the release binaries (EXPORTER and MONFILE name
#                      others), built when they are missing
#   a work folder, the current one, removed at exit, where the exporter
#                      whose process is $pid (when set) is stopped
#   measure [CURL OPTIONS]  $scrapes sequential scrapes of $url, each on a
#                      new connection: prints the exporter's CPU ms per
#                      scrape, the wall p50 in ms and the answer's bytes
exporter=${EXPORTER:-$root/build/release/exporter/zidev-prometheus-exporter}
monfile=${MONFILE:-$root/build/release/tools/monfile/zidev-monfile}
[ -x "$exporter" ] && [ -x "$monfile" ] || "$root/scripts/build-release" >/dev/null

work=$(mktemp -d /tmp/zidev-scrapes-XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"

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
