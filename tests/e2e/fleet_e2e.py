#!/usr/bin/env python3
"""A fleet end to end: several exporters, a Prometheus agent, a central
Prometheus.

Each exporter runs as an instance of the templated unit would: its own
simulated VIZ server, monitor file and port (all on loopback). A Prometheus
in agent mode scrapes them every second and remote-writes everything to a
second Prometheus with the remote-write receiver on, which loads the
shipped rules. The test checks that the central Prometheus holds every
exporter's series under its own `instance` (as many as that exporter
serves), and that the recording rules evaluate there for each instance and
for the whole job. Every process the test starts is stopped again; every
wait is bounded.
"""

import json
import os
import shutil
import subprocess
import sys

from e2e_support import (arguments, Processes, free_port, get, query,
                         start_servers, wait_until)

EXPORTERS = 4


def by_instance(result):
    return {s["metric"]["instance"]: float(s["value"][1]) for s in result}


def agent_flag():
    """Agent mode's flag: --agent from Prometheus 3 on (which only logs the
    old feature flag as unknown and starts in full mode), the feature flag
    before."""
    version = subprocess.run(["prometheus", "--version"], capture_output=True,
                             text=True).stdout + " "
    major = version.split("version ", 1)[-1].split(".", 1)[0]
    return "--agent" if major.isdigit() and int(major) >= 3 else \
        "--enable-feature=agent"


def viz_samples(exposition):
    """The number of viz_ samples in an exposition."""
    return sum(1 for line in exposition.splitlines()
               if line.startswith("viz_"))


def main():
    args = arguments()
    if shutil.which("prometheus") is None:
        sys.exit("prometheus is not installed (scripts/deps installs it)")

    with Processes("zidev-fleet-") as processes:
        work = processes.work
        start = processes.start
        # The servers and their exporters, each in a folder of its own.
        exporters, targets = start_servers(processes, args.exporter,
                                           args.monfile, EXPORTERS)

        # The central Prometheus: the remote-write receiver and the rules,
        # no scrapes of its own.
        central_port = free_port()
        central = f"http://127.0.0.1:{central_port}"
        config = os.path.join(work, "central.yml")
        with open(config, "w") as f:
            f.write("global:\n  evaluation_interval: 1s\n"
                    f"rule_files:\n  - {args.rules}\n")
        start(["prometheus", f"--config.file={config}",
               f"--storage.tsdb.path={os.path.join(work, 'central-data')}",
               "--web.enable-remote-write-receiver",
               f"--web.listen-address=127.0.0.1:{central_port}"], "central")
        wait_until("the central Prometheus", 60,
                   lambda: get(central + "/-/ready")[0] == 200)

        # The agent: scrapes the fleet, keeps only a write-ahead log, and
        # sends every sample on at once.
        agent_port = free_port()
        config = os.path.join(work, "agent.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n"
                    "scrape_configs:\n  - job_name: viz\n    static_configs:\n"
                    f"      - targets: {json.dumps(targets)}\n"
                    "remote_write:\n"
                    f"  - url: {central}/api/v1/write\n"
                    "    queue_config:\n      batch_send_deadline: 1s\n")
        start(["prometheus", agent_flag(),
               f"--config.file={config}",
               f"--storage.agent.path={os.path.join(work, 'agent-data')}",
               f"--web.listen-address=127.0.0.1:{agent_port}"], "agent")

        # Every exporter's targets are up, centrally, under its instance.
        up = wait_until("every instance's up in the central Prometheus", 90,
                        lambda: (lambda r: r if len(r) == EXPORTERS else None)(
                            by_instance(query(central, 'up{job="viz"}'))))
        assert sorted(up) == sorted(targets), up
        assert all(v == 1 for v in up.values()), up

        # Each instance's viz_ series, as many as the exporter serves (the
        # simulators lay out 0..3 extra items, so the counts differ).
        served = {t: viz_samples(get(f"http://{t}/metrics")[1])
                  for t in targets}
        assert len(set(served.values())) == EXPORTERS, served

        def all_series():
            held = by_instance(query(
                central, 'count by (instance) ({job="viz", __name__=~"viz_.*"})'))
            return held if held == served else None
        wait_until(f"every series of every exporter centrally ({served})",
                   60, all_series)

        # The shipped recording rules evaluate on the written samples: per
        # instance, and the job-wide totals.
        rated = wait_until("the per-instance rate", 90, lambda: (
            lambda r: r if len(r) == EXPORTERS and all(v > 0 for v in r.values())
            else None)(by_instance(query(
                central, "instance:viz_rt_commands_completed:rate5m"))))
        total = wait_until("the job-wide rate", 60, lambda: query(
            central, 'job:viz_rt_commands_completed:rate5m{job="viz"}'))
        assert abs(float(total[0]["value"][1]) - sum(rated.values())) < \
            0.5 * sum(rated.values()), (total, rated)
        sessions = wait_until("the job-wide sessions", 60, lambda: query(
            central, 'job:viz_rt_sessions_active:sum{job="viz"}'))
        assert float(sessions[0]["value"][1]) >= 0, sessions
        for i, exporter in enumerate(exporters):
            assert exporter.poll() is None, f"exporter {i} stopped"
        print(f"ok: {EXPORTERS} exporters through the agent, series per "
              f"exporter {sorted(served.values())}, recorded rates "
              f"{sorted(round(v, 2) for v in rated.values())} per second")


if __name__ == "__main__":
    main()
