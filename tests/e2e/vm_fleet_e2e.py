#!/usr/bin/env python3
"""A fleet through VictoriaMetrics' agent, end to end: three exporters,
each with its own simulated VIZ server; vmagent scrapes them (job "viz")
and remote-writes to a single-node VictoriaMetrics; vmalert evaluates the
shipped rules.yml against it, writes the recording rules back and sends
its alerts to a receiver of the test's own (Alertmanager's API). Debian's victoria-metrics
package is fetched and unpacked (not installed) under the folder given.

Checks: every instance's series are in VictoriaMetrics (as many as each
exporter serves); every group of rules.yml loads in vmalert and evaluates
without an error; the per-instance recording rule is written back for each
instance; and VizExporterDown is pending for the one exporter stopped.
Every process is stopped again; every wait is bounded.
"""

import http.server
import json
import os
import sys
import threading
import urllib.parse

from e2e_support import (Processes, free_port, get, start_servers,
                         unpacked_package, wait_until)

EXPORTERS = 3


def vm_query(api, expression):
    """The result vector of an instant query of VictoriaMetrics."""
    status, body = get(f"{api}/api/v1/query?" +
                       urllib.parse.urlencode({"query": expression}))
    if status != 200:
        return []
    return json.loads(body)["data"]["result"]


def by_instance(result):
    return {s["metric"].get("instance"): float(s["value"][1]) for s in result}


class Receiver(http.server.BaseHTTPRequestHandler):
    """Alertmanager's API as far as vmalert uses it: the alerts posted."""
    alerts = []

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        Receiver.alerts.extend(json.loads(body or b"[]"))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    exporter, monfile, rules, kept = sys.argv[1:5]
    bin_dir = os.path.join(unpacked_package("victoria-metrics", kept), "usr",
                           "bin")
    with Processes("zidev-vm-fleet-") as processes:
        work, start = processes.work, processes.start
        exporters, targets = start_servers(processes, exporter, monfile,
                                           EXPORTERS)

        vm_port = free_port()
        vm = f"http://127.0.0.1:{vm_port}"
        start([os.path.join(bin_dir, "victoria-metrics"),
               f"-storageDataPath={os.path.join(work, 'vm-data')}",
               f"-httpListenAddr=127.0.0.1:{vm_port}",
               "-search.latencyOffset=1s", "-search.disableCache"], "vm")
        wait_until("VictoriaMetrics", 60, lambda: get(vm + "/health")[0] == 200)

        # vmagent, as README's recipe has it: job "viz", and room for a
        # large file's answer.
        config = os.path.join(work, "scrape.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n"
                    "scrape_configs:\n  - job_name: viz\n    static_configs:\n"
                    f"      - targets: {json.dumps(targets)}\n")
        agent_port = free_port()
        start([os.path.join(bin_dir, "vmagent"),
               f"-promscrape.config={config}",
               "-promscrape.maxScrapeSize=256MiB",
               f"-remoteWrite.url={vm}/api/v1/write",
               f"-remoteWrite.tmpDataPath={os.path.join(work, 'vmagent')}",
               f"-httpListenAddr=127.0.0.1:{agent_port}"], "vmagent")

        receiver = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Receiver)
        threading.Thread(target=receiver.serve_forever, daemon=True).start()
        alert_port = free_port()
        start([os.path.join(bin_dir, "vmalert"), f"-rule={rules}",
               f"-datasource.url={vm}", f"-remoteWrite.url={vm}",
               f"-remoteRead.url={vm}",
               f"-notifier.url=http://127.0.0.1:{receiver.server_port}",
               "-evaluationInterval=1s",
               f"-httpListenAddr=127.0.0.1:{alert_port}"], "vmalert")
        vmalert = f"http://127.0.0.1:{alert_port}"

        try:
            up = wait_until("every instance up in VictoriaMetrics", 90,
                            lambda: (lambda r: r if len(r) == EXPORTERS
                                     else None)(by_instance(
                                         vm_query(vm, 'up{job="viz"}'))))
            assert sorted(up) == sorted(targets), up
            assert all(v == 1 for v in up.values()), up

            served = {t: sum(1 for line in get(f"http://{t}/metrics")[1]
                             .splitlines() if line.startswith("viz_"))
                      for t in targets}

            def all_series():
                held = by_instance(vm_query(
                    vm, 'count({job="viz", __name__=~"viz_.*"}) by (instance)'))
                return held if held == served else None
            wait_until(f"every series of every exporter ({served})", 90,
                       all_series)

            # Every group of the rules file loaded, and every rule evaluated
            # without an error.
            def groups_evaluated():
                status, body = get(vmalert + "/api/v1/rules")
                if status != 200:
                    return None
                groups = json.loads(body)["data"]["groups"]
                rules_seen = [r for g in groups for r in g["rules"]]
                if not rules_seen or any(r.get("lastEvaluation", "").startswith(
                        "0001") for r in rules_seen):
                    return None
                return groups
            groups = wait_until("vmalert's first evaluation", 90,
                                groups_evaluated)
            errors = [(r["name"], r["lastError"]) for g in groups
                      for r in g["rules"] if r.get("lastError")]
            assert not errors, errors

            rated = wait_until("the per-instance rate written back", 120,
                               lambda: (lambda r: r if len(r) == EXPORTERS
                                        else None)(by_instance(vm_query(
                                            vm, "instance:viz_rt_commands_"
                                                "completed:rate5m"))))

            # One exporter stops: vmalert finds it down (pending: the rule
            # waits 5 minutes before it fires), for that instance alone.
            exporters[0].terminate()
            exporters[0].wait(timeout=15)

            def down_alerts():
                status, body = get(vmalert + "/api/v1/alerts")
                if status != 200:
                    return None
                down = [a for a in json.loads(body)["data"]["alerts"] or []
                        if a["name"] == "VizExporterDown"]
                return down or None
            down = wait_until("VizExporterDown pending in vmalert", 60,
                              down_alerts)
            assert [a["labels"]["instance"] for a in down] == [targets[0]], \
                down
        finally:
            receiver.shutdown()
        print(f"ok: {EXPORTERS} exporters through vmagent into "
              f"VictoriaMetrics, series per exporter "
              f"{sorted(served.values())}, {len(groups)} rule groups in "
              f"vmalert, recorded rates for {len(rated)} instances, "
              f"VizExporterDown pending for the stopped one")


if __name__ == "__main__":
    main()
