#!/usr/bin/env python3
"""What a fleet costs Prometheus: N targets scraped by a Prometheus agent
every 15 s, which remote-writes to a central Prometheus with the
remote-write receiver on and the shipped rules loaded. The targets are
served by a few release exporters on loopback (one simulated monitor file),
each listed several times under a `copy` label: one host cannot run a
hundred exporters (each keeps its HTTP workers' threads), and to the agent
a target is a target.

Prints the series and bytes of one exporter's scrape (plain and gzip), and
the CPU that the agent, the central Prometheus and the exporters spent over
a measured window after a warm-up, from /proc. Usage:

    bench/fleet.py [--targets 100] [--exporters 10] [--seconds 120]
"""

import argparse
import gzip
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICK = os.sysconf("SC_CLK_TCK")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def fetch(url, gzipped=False):
    request = urllib.request.Request(url)
    if gzipped:
        request.add_header("Accept-Encoding", "gzip")
    with urllib.request.urlopen(request, timeout=10) as response:
        return response.read()


def ready(url, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            fetch(url)
            return
        except OSError:
            time.sleep(0.2)
    raise SystemExit(f"{url} did not answer in {seconds} s")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK


def query(api, expression):
    url = f"{api}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    return json.loads(fetch(url))["data"]["result"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--targets", type=int, default=100)
    parser.add_argument("--exporters", type=int, default=10)
    parser.add_argument("--seconds", type=int, default=120)
    args = parser.parse_args()
    subprocess.run([os.path.join(ROOT, "scripts/build-release")], check=True,
                   stdout=subprocess.DEVNULL)
    exporter = os.path.join(ROOT, "build/release/exporter/zidev-prometheus-exporter")
    monfile = os.path.join(ROOT, "build/release/tools/monfile/zidev-monfile")
    rules = os.path.join(ROOT, "monitoring/rules.yml")
    work = tempfile.mkdtemp(prefix="zidev-fleet-bench-")
    processes = []

    def start(command):
        p = subprocess.Popen(command, cwd=work, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
        processes.append(p)
        return p

    try:
        start([monfile, "simulate", "monfile.mem", "-r", "200"])
        while not os.path.exists(os.path.join(work, "monfile.mem")):
            time.sleep(0.1)
        targets, exporters = [], []
        for _ in range(args.exporters):
            port = free_port()
            exporters.append(start([exporter, "-L", f"127.0.0.1:{port}",
                                    "monfile.mem"]))
            targets.append(f"127.0.0.1:{port}")
        for t in targets:
            ready(f"http://{t}/")
        plain = fetch(f"http://{targets[0]}/metrics")
        packed = fetch(f"http://{targets[0]}/metrics", gzipped=True)
        samples = sum(1 for l in plain.decode().splitlines()
                      if l and not l.startswith("#"))

        central_port, agent_port = free_port(), free_port()
        central = f"http://127.0.0.1:{central_port}"
        with open(os.path.join(work, "central.yml"), "w") as f:
            f.write(f"global:\n  evaluation_interval: 15s\nrule_files:\n  - {rules}\n")
        central_p = start(["prometheus", "--config.file=central.yml",
                           "--storage.tsdb.path=central-data",
                           "--web.enable-remote-write-receiver",
                           f"--web.listen-address=127.0.0.1:{central_port}"])
        with open(os.path.join(work, "agent.yml"), "w") as f:
            f.write("global:\n  scrape_interval: 15s\n"
                    "scrape_configs:\n  - job_name: viz\n    static_configs:\n")
            for i in range(args.targets):
                f.write(f"      - targets: ['{targets[i % len(targets)]}']\n"
                        f"        labels: {{copy: '{i}'}}\n")
            f.write(f"remote_write:\n  - url: {central}/api/v1/write\n")
        agent_p = start(["prometheus", "--enable-feature=agent",
                         "--config.file=agent.yml", "--storage.agent.path=agent-data",
                         f"--web.listen-address=127.0.0.1:{agent_port}"])
        ready(central + "/-/ready")
        ready(f"http://127.0.0.1:{agent_port}/-/ready")
        time.sleep(45)  # every target scraped, the WAL and queues warm
        before = {"agent": cpu_seconds(agent_p.pid),
                  "central": cpu_seconds(central_p.pid),
                  "exporters": sum(cpu_seconds(p.pid) for p in exporters)}
        start_t = time.monotonic()
        time.sleep(args.seconds)
        elapsed = time.monotonic() - start_t
        spent = {"agent": cpu_seconds(agent_p.pid) - before["agent"],
                 "central": cpu_seconds(central_p.pid) - before["central"],
                 "exporters": sum(cpu_seconds(p.pid) for p in exporters)
                 - before["exporters"]}
        up = query(central, 'count(up{job="viz"} == 1)')
        held = query(central, 'count({job="viz"})')
        print(f"targets: {args.targets} on {args.exporters} exporters, "
              f"scraped every 15 s for {elapsed:.0f} s")
        print(f"one scrape: {samples} samples, {len(plain)} bytes plain, "
              f"{len(packed)} bytes gzip")
        print(f"central: {up[0]['value'][1] if up else 0} targets up, "
              f"{held[0]['value'][1] if held else 0} series")
        for who, seconds in spent.items():
            print(f"{who}: {seconds:.2f} s CPU = {100 * seconds / elapsed:.2f} % of a core "
                  f"({1000 * seconds / (elapsed / 15) / args.targets:.2f} ms per target scrape)")
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.send_signal(signal.SIGINT)
        for p in reversed(processes):
            try:
                p.wait(timeout=20)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
