#!/bin/sh
# What clients without credentials (or without manners) cost the release
# exporter, on 127.0.0.1:
#   1. 8 keep-alive clients sending a new wrong password with every request
#      (wrk): the exporter's CPU, in % of one core;
#   2. 128 clients doing the same on a new connection each, for 15 s, while
#      a scraper with the right password scrapes a 10 000-item file twice a
#      second: its answers and their latency;
#   3. 2000 idle connections, opened again whenever the server ends one,
#      while the scraper goes on;
#   4. 200 clients reading a 100 000-item answer at 1 KiB per half second,
#      opened again when cut: the exporter's peak RSS;
#   5. 3000 connections that send half a request line, 3000 that trickle
#      a request head a byte a second, each opened again as fast as the
#      server closes it, and 3000 idle ones held past the kernel's 30 s of
#      deferring them (bench/strangers.py), while the scraper goes on.
# Bounded: about two and a half minutes in all. Not part of the test
# command. EXPORTER=path measures another build (see bench/serve.sh).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/serve.sh"
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

"$bin/tools/monfile/zidev-monfile" create items.mem -n 10000 >/dev/null
"$bin/tools/monfile/zidev-monfile" create big.mem -n 100000 >/dev/null
printf 'basic_auth_users:\n  prometheus: %s\n' \
  "$(htpasswd -nbBC 10 '' pw | cut -d: -f2)" >web.yml

# Every request a password never tried before.
cp "$root/bench/wrong_password.lua" wrong.lua

serve -w web.yml items.mem
before=$(ticks "$exporter")
wrk -t2 -c8 -d10s -s wrong.lua "http://127.0.0.1:$port/metrics" >wrk1.txt
after=$(ticks "$exporter")
hz=$(getconf CLK_TCK)
echo "8 keep-alive clients, a new wrong password each request, 10 s:" \
  "exporter CPU $(((after - before) * 100 / hz / 10)) % of one core;" \
  "$(awk '/Requests\/sec/ {print $2}' wrk1.txt) answers/s"

scraper() {  # $1: seconds; prints answers, statuses other than 200, median, max
  end=$(($(date +%s) + $1))
  : >lat.txt
  while [ "$(date +%s)" -lt "$end" ]; do
    curl -s -o /dev/null -u prometheus:pw --max-time 10 \
      -w '%{http_code} %{time_total}\n' "http://127.0.0.1:$port/metrics" >>lat.txt
    sleep 0.5
  done
  n=$(wc -l <lat.txt)
  sorted=$(awk '{print $2}' lat.txt | sort -n)
  printf '%d scrapes, %d not 200, median %s s, max %s s' "$n" \
    "$(awk '$1 != 200' lat.txt | wc -l)" \
    "$(echo "$sorted" | sed -n "$(((n + 1) / 2))p")" "$(echo "$sorted" | tail -1)"
}
curl -s -o /dev/null -u prometheus:pw "http://127.0.0.1:$port/metrics"
before=$(ticks "$exporter")
wrk -t2 -c128 -d15s -s wrong.lua -H 'Connection: close' \
  "http://127.0.0.1:$port/metrics" >wrk2.txt &
flood=$!
result=$(scraper 15)
wait $flood
after=$(ticks "$exporter")
echo "128 clients, a new connection and wrong password each, 15 s:" \
  "exporter CPU $(((after - before) * 100 / hz / 15)) %; scraper: $result"
stop

serve items.mem
python3 - "$port" <<'PY' &
import socket, sys, time
port = int(sys.argv[1]); held = []
end = time.time() + 15
while time.time() < end:
    while len(held) < 2000:
        s = socket.socket(); s.setblocking(True)
        try:
            s.connect(("127.0.0.1", port)); held.append(s)
        except OSError:
            s.close(); break
    time.sleep(0.5)
    # The server ends none of them; re-open any that a reset closed.
    for s in list(held):
        try:
            if s.recv(1, socket.MSG_DONTWAIT | socket.MSG_PEEK) == b"":
                held.remove(s); s.close()
        except BlockingIOError:
            pass
        except OSError:
            held.remove(s); s.close()
PY
idlers=$!
sleep 3
result=$(scraper 10)
wait $idlers
echo "2000 idle connections: scraper: $result; RSS $(($(kib "$exporter" VmRSS) / 1024)) MiB"
stop

serve big.mem
python3 - "$port" <<'PY' &
import select, socket, sys, time
port = int(sys.argv[1]); end = time.time() + 25
def open_one():
    s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.connect(("127.0.0.1", port))
    s.sendall(b"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept-Encoding: identity\r\n\r\n")
    return s
socks = [open_one() for _ in range(200)]
while time.time() < end:
    time.sleep(0.5)
    for i, s in enumerate(socks):
        try:
            if s.recv(1024, socket.MSG_DONTWAIT) == b"":
                raise OSError
        except BlockingIOError:
            pass
        except OSError:
            s.close(); socks[i] = open_one()
PY
readers=$!
sleep 2
result=$(scraper 20)
wait $readers
echo "200 slow readers of 100 000 items, re-opened when cut: scraper: $result;" \
  "peak RSS $(($(kib "$exporter" VmHWM) / 1024)) MiB;" \
  "$(curl -s "http://127.0.0.1:$port/metrics" | awk '$1 ~ /scrapes_refused_total|scrape_collections_total/ {printf "%s %s; ", $1, $2}')"
stop

# Connections that never finish a request, from the scraper's own address.
ulimit -n "$(ulimit -Hn)"
serve items.mem
for mode in half trickle; do
  python3 "$root/bench/strangers.py" "$port" 3000 16 "$mode" >strangers.txt &
  strangers=$!
  sleep 3
  result=$(scraper 10)
  wait $strangers
  echo "3000 connections ($mode), re-opened as closed: scraper: $result; $(cat strangers.txt)"
done
python3 "$root/bench/strangers.py" "$port" 3000 45 idle >strangers.txt &
strangers=$!
sleep 29
result=$(scraper 12)
wait $strangers
echo "3000 idle connections past the kernel's 30 s: scraper: $result; $(cat strangers.txt)"
stop
