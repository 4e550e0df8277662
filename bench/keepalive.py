#!/usr/bin/env python3
"""Wall-clock time per answer on one kept-alive connection (as Prometheus,
vmagent and most scrapers ask) beside a new connection per answer, for the
metrics plain and gzip and the landing page; then the scrape duration a
real Prometheus records for the same exporter, scraping every second.

Uses the release build (scripts/build-release), or the exporter binary
named by EXPORTER; loopback only. Usage:

    bench/keepalive.py [--items 10000] [--requests 40] [--prometheus-seconds 20]

Prints a Markdown table: median and largest milliseconds per answer, and
how many took over 20 ms; then Prometheus's median and largest recorded
scrape_duration_seconds.
"""

import argparse
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE = os.path.join(ROOT, "build", "release")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
from e2e_support import free_port, wait_until  # noqa: E402

KINDS = (("metrics plain", "/metrics", {}),
         ("metrics gzip", "/metrics", {"Accept-Encoding": "gzip"}),
         ("landing page", "/", {}))


def timed(connection, path, headers):
    start = time.perf_counter()
    connection.request("GET", path, headers=headers)
    response = connection.getresponse()
    response.read()
    assert response.status == 200, response.status
    return (time.perf_counter() - start) * 1000


def row(what, kind, times):
    slow = sum(1 for t in times if t > 20)
    return (f"| {what} | {kind} | {statistics.median(times):.2f} ms | "
            f"{max(times):.2f} ms | {slow} of {len(times)} |")


def prometheus_durations(port, seconds, work):
    """Median and largest scrape_duration_seconds (ms) that a Prometheus
    scraping the exporter every second records over `seconds`."""
    if shutil.which("prometheus") is None:
        return None
    web = free_port()
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\nscrape_configs:\n"
                "  - job_name: viz\n    static_configs:\n"
                f"      - targets: ['127.0.0.1:{port}']\n")
    with open(os.path.join(work, "prometheus.log"), "w") as log:
        server = subprocess.Popen(
            ["prometheus", f"--config.file={config}",
             f"--storage.tsdb.path={os.path.join(work, 'data')}",
             f"--web.listen-address=127.0.0.1:{web}"],
            stdout=log, stderr=subprocess.STDOUT)
    try:
        time.sleep(seconds + 3)
        expression = f'scrape_duration_seconds{{job="viz"}}[{seconds}s]'
        url = (f"http://127.0.0.1:{web}/api/v1/query?" +
               urllib.parse.urlencode({"query": expression}))
        with urllib.request.urlopen(url, timeout=10) as answer:
            result = json.load(answer)["data"]["result"]
        values = [float(v) * 1000 for _, v in result[0]["values"]]
        return statistics.median(values), max(values), len(values)
    finally:
        server.terminate()
        server.wait(timeout=15)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--items", type=int, default=10000)
    parser.add_argument("--requests", type=int, default=40)
    parser.add_argument("--prometheus-seconds", type=int, default=20)
    args = parser.parse_args()
    exporter = os.environ.get("EXPORTER") or os.path.join(
        RELEASE, "exporter", "zidev-prometheus-exporter")
    monfile = os.path.join(RELEASE, "tools", "monfile", "zidev-monfile")
    if not (os.access(exporter, os.X_OK) and os.access(monfile, os.X_OK)):
        subprocess.run([os.path.join(ROOT, "scripts", "build-release")],
                       check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="zidev-keepalive-")
    server = None
    try:
        subprocess.run([monfile, "create", "monfile.mem", "-n",
                        str(args.items)], cwd=work, check=True)
        port = free_port()
        server = subprocess.Popen([exporter, "-L", f"127.0.0.1:{port}",
                                   "monfile.mem"], cwd=work,
                                  stderr=subprocess.DEVNULL)
        wait_until("the exporter", 30, lambda: _answers(port))
        print(f"{args.items} items, {args.requests} requests each\n")
        print("| connection | answer | median | largest | over 20 ms |")
        print("|---|---|---|---|---|")
        for what, path, headers in KINDS:
            kept = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
            timed(kept, path, headers)  # connects; not counted
            times = [timed(kept, path, headers) for _ in range(args.requests)]
            kept.close()
            print(row("kept alive", what, times))
        for what, path, headers in KINDS:
            times = []
            for _ in range(args.requests):
                fresh = http.client.HTTPConnection("127.0.0.1", port,
                                                   timeout=30)
                times.append(timed(fresh, path, headers))
                fresh.close()
            print(row("new each", what, times))
        if args.prometheus_seconds > 0:
            recorded = prometheus_durations(port, args.prometheus_seconds,
                                            work)
            if recorded:
                print(f"\nPrometheus (kept alive, gzip): scrape_duration_seconds "
                      f"median {recorded[0]:.2f} ms, largest "
                      f"{recorded[1]:.2f} ms, {recorded[2]} scrapes")
    finally:
        if server:
            server.terminate()
            server.wait(timeout=15)
        shutil.rmtree(work, ignore_errors=True)


def _answers(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics",
                                    timeout=5) as answer:
            return answer.status == 200
    except OSError:
        return False


if __name__ == "__main__":
    main()
