#!/usr/bin/env python3
"""Does the scraper get through whatever strangers do? The release exporter
on 127.0.0.1 with a 10 000-item file and a user whose bcrypt hash (cost
10) is made anew, and read with SIGHUP, as a configuration tool that hashes
on every run does at each deploy. Strangers are wrk clients sending a new
wrong password on a new connection with every request
(bench/wrong_password.lua), or no credentials at all. Prints one line per case:

  rehash     after each of 5 re-hashes under 128 flooders: the time until
             the scraper's first 200
  rehash300  after 300 re-hashes (each scraped once) and a new one, 20
             scrapes under the flood: how many were answered 200
  together   8 scrapers at once right after a re-hash, 3 rounds: statuses
  ratelimit  rate_limit 100ms/5 and 4 flooders without credentials: 20
             scrapes, how many were answered 200
  rehashratelimit
             rate_limit 200ms/2, 16 flooders without credentials, and the
             password hashed anew 3 times: of 20 scrapes a second apart,
             how many were answered 200

Usage: bench/scraper_first.py [EXPORTER]   (default: the release build)
Bounded: about two minutes. Not part of the test command.
"""

import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

from bench_support import LOGIN, ROOT, release_programs, require
from e2e_support import free_port, wait_until  # noqa: E402



def status(url, auth=True, timeout=10):
    request = urllib.request.Request(
        url, headers={"Authorization": LOGIN} if auth else {})
    try:
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            answer.read()
            return answer.status
    except urllib.error.HTTPError as e:
        return e.code
    except OSError:
        return None


class Exporter:
    def __init__(self, binary, work, rate_limit=""):
        self.work, self.rate_limit = work, rate_limit
        self.port = free_port()
        self.url = f"http://127.0.0.1:{self.port}/metrics"
        self.rehash()
        self.process = subprocess.Popen(
            [binary, "-L", f"127.0.0.1:{self.port}", "-w", "web.yml",
             "items.mem"], cwd=work, stderr=subprocess.DEVNULL)
        wait_until("the exporter", 30, lambda: status(self.url) == 200)

    def rehash(self):
        """A new hash of the same password, read at once when running."""
        made = subprocess.run(["htpasswd", "-nbBC", "10", "", "pw"],
                              capture_output=True, text=True, check=True)
        with open(os.path.join(self.work, "web.yml"), "w") as f:
            f.write("basic_auth_users:\n  prometheus: " +
                    made.stdout.strip().split(":", 1)[1] + "\n" +
                    self.rate_limit)
        if hasattr(self, "process"):
            self.process.send_signal(signal.SIGHUP)
            time.sleep(0.2)  # the reading is reported; it takes a moment

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=15)


def scrapes_answered(url, wrk):
    """How many of 20 scrapes, two a second while `wrk` floods, get 200;
    then the flood is stopped."""
    time.sleep(2)
    answered = 0
    for _ in range(20):
        answered += status(url) == 200
        time.sleep(0.5)
    wrk.terminate()
    wrk.wait()
    return answered


def flood(url, clients, seconds, credentials=True):
    args = ["wrk", "-t2", f"-c{clients}", f"-d{seconds}s",
            "-H", "Connection: close"]
    if credentials:
        args += ["-s", "wrong.lua"]
    return args + [url]


def main():
    binary, monfile = release_programs(sys.argv[1] if len(sys.argv) > 1
                                       else None)
    require("wrk", "htpasswd")
    work = tempfile.mkdtemp(prefix="zidev-scraper-first-")
    try:
        shutil.copy(os.path.join(ROOT, "bench", "wrong_password.lua"),
                    os.path.join(work, "wrong.lua"))
        subprocess.run([monfile, "create", "items.mem", "-n", "10000"],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        cases(binary, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def cases(binary, work):
    exporter = Exporter(binary, work)
    wrk = subprocess.Popen(flood(exporter.url, 128, 60), cwd=work,
                           stdout=subprocess.DEVNULL)
    time.sleep(2)
    waits = []
    for _ in range(5):
        exporter.rehash()
        start = time.monotonic()
        while status(exporter.url) != 200 and time.monotonic() - start < 30:
            time.sleep(0.1)
        waits.append(time.monotonic() - start)
    print("rehash: first 200 after each re-hash under 128 flooders: " +
          ", ".join(f"{w:.2f} s" for w in waits))
    wrk.terminate()
    wrk.wait()

    for _ in range(300):
        exporter.rehash()
        status(exporter.url)
    exporter.rehash()
    wrk = subprocess.Popen(flood(exporter.url, 128, 30), cwd=work,
                           stdout=subprocess.DEVNULL)
    answered = scrapes_answered(exporter.url, wrk)
    print(f"rehash300: after 300 re-hashes and a new one, under the flood: "
          f"{answered} of 20 scrapes answered 200")

    rounds = []
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            exporter.rehash()
            rounds.append(sorted(pool.map(lambda _: status(exporter.url),
                                          range(8)), key=str))
    print("together: 8 scrapers at once after a re-hash: " +
          "; ".join(" ".join(str(s) for s in r) for r in rounds))
    exporter.stop()

    exporter = Exporter(binary, work,
                        "rate_limit:\n  interval: 100ms\n  burst: 5\n")
    wrk = subprocess.Popen(flood(exporter.url, 4, 20, credentials=False),
                           cwd=work, stdout=subprocess.DEVNULL)
    answered = scrapes_answered(exporter.url, wrk)
    print(f"ratelimit: 4 flooders without credentials against 100ms/5: "
          f"{answered} of 20 scrapes answered 200")
    exporter.stop()

    # The scraper proven once, then 16 flooders without credentials
    # against 200ms/2 while web.yml is hashed anew 3 times: a scrape a
    # second, each on a new connection.
    exporter = Exporter(binary, work,
                        "rate_limit:\n  interval: 200ms\n  burst: 2\n")
    wrk = subprocess.Popen(flood(exporter.url, 16, 30, credentials=False),
                           cwd=work, stdout=subprocess.DEVNULL)
    time.sleep(2)
    answered = 0
    for n in range(20):
        if n in (2, 8, 14):
            exporter.rehash()
        answered += status(exporter.url) == 200
        time.sleep(1)
    wrk.terminate()
    wrk.wait()
    print(f"rehashratelimit: 16 flooders without credentials against "
          f"200ms/2, 3 re-hashes: {answered} of 20 scrapes answered 200")
    exporter.stop()


if __name__ == "__main__":
    main()
