#!/usr/bin/env python3
"""A long soak of the release exporter as a hardened deployment runs it:
HTTPS with basic authentication and rate_limit 100ms/5, the password hashed
anew (bcrypt cost 10) and written over web.yml every 5 s, SIGHUP every
2 s, the monitor file re-laid out (the simulator started again with another
number of items) every 60 s, 64 strangers without credentials or with
wrong passwords each asking twice a second on new connections, and one
scraper with the right password asking every second on one kept-alive
connection, as Prometheus does. Prints a line every 5 minutes (resident
memory, descriptors, scrapes) and a summary:

  every scrape answered 200, the scraper's connection kept (new
  connections counted), RSS and descriptors sampled every 30 s, and how
  much RSS grew over the last 20 minutes.

Usage: bench/soak.py [SECONDS] [EXPORTER]   (default 3600 s, the release
build). Not part of the test command.
"""

import base64
import http.client
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

from bench_support import LOGIN, TLS, release_programs, require
from e2e_support import free_port, wait_until  # noqa: E402


class Soak:
    def __init__(self, binary, monfile, work, seconds):
        self.binary, self.monfile, self.work = binary, monfile, work
        self.seconds = seconds
        self.port = free_port()
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.scrapes = {}  # status: count
        self.scraper_connections = 0
        self.strangers = {}  # status: count
        self.samples = []  # (seconds, rss kB, fds)
        self.layouts = 0
        self.rehashes = 0
        self.hups = 0

    def count(self, table, status):
        with self.lock:
            table[status] = table.get(status, 0) + 1

    def write_config(self):
        made = subprocess.run(["htpasswd", "-nbBC", "10", "", "pw"],
                              capture_output=True, text=True, check=True)
        text = ("tls_server_config:\n  cert_file: server.pem\n"
                "  key_file: server.key\nbasic_auth_users:\n  prometheus: " +
                made.stdout.strip().split(":", 1)[1] +
                "\nrate_limit:\n  interval: 100ms\n  burst: 5\n")
        path = os.path.join(self.work, "web.yml")
        with open(path + ".new", "w") as f:
            f.write(text)
        os.replace(path + ".new", path)

    def simulate(self, items):
        return subprocess.Popen(
            [self.monfile, "simulate", "monfile.mem", "-r", "100", "-n",
             str(items)], cwd=self.work, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)

    def scraper(self):
        connection = None
        while not self.stop.is_set():
            started = time.monotonic()
            if connection is None:
                connection = http.client.HTTPSConnection(
                    "127.0.0.1", self.port, context=TLS, timeout=20)
                self.scraper_connections += 1
            try:
                connection.request("GET", "/metrics",
                                   headers={"Authorization": LOGIN})
                answer = connection.getresponse()
                answer.read()
                self.count(self.scrapes, answer.status)
                if answer.getheader("Connection", "").lower() == "close":
                    connection.close()
                    connection = None
            except (OSError, http.client.HTTPException) as e:
                self.count(self.scrapes, type(e).__name__)
                connection.close()
                connection = None
            self.stop.wait(max(0, 1 - (time.monotonic() - started)))

    def stranger(self, n):
        rng = random.Random(n)
        while not self.stop.is_set():
            headers = {"Connection": "close"}
            if rng.random() < 0.5:
                guess = f"prometheus:guess-{n}-{rng.random()}".encode()
                headers["Authorization"] = ("Basic " +
                                            base64.b64encode(guess).decode())
            connection = http.client.HTTPSConnection(
                "127.0.0.1", self.port, context=TLS, timeout=20)
            try:
                connection.request("GET", "/metrics", headers=headers)
                answer = connection.getresponse()
                answer.read()
                self.count(self.strangers, answer.status)
            except (OSError, http.client.HTTPException) as e:
                self.count(self.strangers, type(e).__name__)
            finally:
                connection.close()
            self.stop.wait(0.5)

    def sample(self, pid, start):
        with open(f"/proc/{pid}/status") as f:
            rss = next(int(line.split()[1]) for line in f
                       if line.startswith("VmRSS:"))
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        self.samples.append((time.monotonic() - start, rss, fds))
        return rss, fds

    def run(self):
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1", "-keyout", "server.key", "-out",
             "server.pem"], cwd=self.work, check=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.write_config()
        simulator = self.simulate(1000)
        wait_until("the monitor file", 30, lambda: os.path.exists(
            os.path.join(self.work, "monfile.mem")))
        exporter = subprocess.Popen(
            [self.binary, "-L", f"127.0.0.1:{self.port}", "-w", "web.yml",
             "monfile.mem"], cwd=self.work, stderr=subprocess.DEVNULL)
        wait_until("the exporter", 30, lambda: self.probe() == 200)
        threads = [threading.Thread(target=self.scraper)]
        threads += [threading.Thread(target=self.stranger, args=(n,))
                    for n in range(64)]
        for t in threads:
            t.start()
        start = time.monotonic()
        next_sample = next_report = next_hash = next_hup = next_layout = start
        print(" minute  RSS kB  fds  scrapes 200 / other  strangers",
              flush=True)
        try:
            while time.monotonic() - start < self.seconds:
                now = time.monotonic()
                if now >= next_hash:
                    self.write_config()
                    self.rehashes += 1
                    next_hash += 5
                if now >= next_hup:
                    exporter.send_signal(signal.SIGHUP)
                    self.hups += 1
                    next_hup += 2
                if now >= next_layout and now > start:
                    simulator.terminate()
                    simulator.wait()
                    self.layouts += 1
                    simulator = self.simulate(1000 + 200 * (self.layouts % 2))
                    next_layout += 60
                elif now >= next_layout:
                    next_layout += 60
                if now >= next_sample:
                    rss, fds = self.sample(exporter.pid, start)
                    next_sample += 30
                    if now >= next_report:
                        with self.lock:
                            ok = self.scrapes.get(200, 0)
                            other = sum(self.scrapes.values()) - ok
                            strangers = dict(self.strangers)
                        print(f"{(now - start) / 60:7.1f} {rss:7d} {fds:4d}"
                              f"  {ok:7d} / {other:<5d}  {strangers}",
                              flush=True)
                        next_report += 300
                time.sleep(0.1)
        finally:
            self.stop.set()
            for t in threads:
                t.join()
            rss, fds = self.sample(exporter.pid, start)
            exporter.terminate()
            exporter.wait(timeout=15)
            simulator.terminate()
            simulator.wait()
        self.summary()

    def probe(self):
        try:
            connection = http.client.HTTPSConnection(
                "127.0.0.1", self.port, context=TLS, timeout=5)
            connection.request("GET", "/metrics",
                               headers={"Authorization": LOGIN})
            status = connection.getresponse().status
            connection.close()
            return status
        except OSError:
            return None

    def summary(self):
        ok = self.scrapes.get(200, 0)
        total = sum(self.scrapes.values())
        print(f"scrapes: {ok} of {total} answered 200; other: "
              f"{ {k: v for k, v in self.scrapes.items() if k != 200} }")
        print(f"the scraper's connections: {self.scraper_connections}")
        print(f"strangers: {self.strangers}")
        print(f"re-hashes {self.rehashes}, SIGHUPs {self.hups}, re-layouts "
              f"{self.layouts}")
        end = self.samples[-1][0]
        late = [s for s in self.samples if s[0] >= end - 1200]
        print("RSS every 5 minutes (kB): " + ", ".join(
            f"{int(t // 60)} min {rss}" for t, rss, _ in self.samples
            if int(t) % 300 < 30))
        print(f"descriptors: {min(s[2] for s in self.samples)} to "
              f"{max(s[2] for s in self.samples)}")
        if late:
            print(f"RSS over the last 20 minutes: {late[0][1]} -> "
                  f"{late[-1][1]} kB (max {max(s[1] for s in late)}), "
                  f"growth {late[-1][1] - late[0][1]} kB")


def main():
    seconds = float(sys.argv[1]) if len(sys.argv) > 1 else 3600
    binary, monfile = release_programs(sys.argv[2] if len(sys.argv) > 2
                                       else None)
    require("htpasswd")
    work = tempfile.mkdtemp(prefix="zidev-soak-")
    try:
        Soak(binary, monfile, work, seconds).run()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
