#!/usr/bin/env python3
"""End to end with a real Prometheus server.

The simulator writes a monitor file, the exporter serves it on a free
loopback port over TLS with basic authentication (a throwaway CA and server
certificate made with the openssl command, a bcrypt hash made with
htpasswd), and Prometheus (on loopback, with a temporary data directory and
a 1-second scrape interval) scrapes it with `scheme: https`, `tls_config`
and `basic_auth`. The test queries Prometheus's
HTTP API until the counters appear and checks that they increase; the
server certificate is then renewed in place and `up` stays 1. A scrape
is also checked with `promtool check metrics`, allowing only the lint notes
that follow from the fixed metric naming (no "_total" suffix, no help).
Every process the test starts is stopped again; every wait is bounded.
"""

import json
import base64
import os
import shutil
import ssl
import signal
import socket
import subprocess
import sys
import time

import e2e_support
from e2e_support import arguments, Processes, free_port, query, wait_until

KNOWN_LINTS = ('counter metrics should have "_total" suffix', "no help text")

USER, PASSWORD = "prometheus", "e2e-secret"


def get(url, cafile=None, auth=False):
    """A GET, with the scraper's credentials when `auth`."""
    headers = {}
    if auth:
        token = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
        headers["Authorization"] = "Basic " + token
    return e2e_support.get(url, cafile, headers)


def run(command, cwd):
    subprocess.run(command, cwd=cwd, check=True, capture_output=True, timeout=60)


def make_web_config(work):
    """A CA, a server certificate for 127.0.0.1, and a web configuration
    with TLS and one user; returns the paths of the CA and the config."""
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
         "-subj", "/CN=e2e-ca", "-keyout", "ca.key", "-out", "ca.pem"], work)
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=exporter",
         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", "server.key",
         "-out", "server.csr"], work)
    run(["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey",
         "ca.key", "-CAcreateserial", "-days", "2", "-copy_extensions", "copyall",
         "-out", "server.pem"], work)
    hashed = subprocess.run(["htpasswd", "-nbBC", "10", USER, PASSWORD],
                            check=True, capture_output=True, text=True,
                            timeout=60).stdout.strip().split(":", 1)[1]
    config = os.path.join(work, "web.yml")
    with open(config, "w") as f:
        f.write("tls_server_config:\n"
                f"  cert_file: {os.path.join(work, 'server.pem')}\n"
                f"  key_file: {os.path.join(work, 'server.key')}\n"
                f"basic_auth_users:\n  {USER}: {hashed}\n")
    return os.path.join(work, "ca.pem"), config


def issue_server_certificate(work, name):
    """A server certificate for 127.0.0.1 with a key of its own, signed by
    the CA of make_web_config, as NAME.pem and NAME.key."""
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=exporter",
         "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", name + ".key",
         "-out", name + ".csr"], work)
    run(["openssl", "x509", "-req", "-in", name + ".csr", "-CA", "ca.pem", "-CAkey",
         "ca.key", "-CAcreateserial", "-days", "2", "-copy_extensions", "copyall",
         "-out", name + ".pem"], work)


def serial_of(port, cafile):
    """The serial number of the certificate the exporter presents now."""
    context = ssl.create_default_context(cafile=cafile)
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=5) as raw:
            with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
                return tls.getpeercert()["serialNumber"]
    except OSError:
        return None


def main():
    args = arguments()
    for tool in ("prometheus", "promtool", "openssl", "htpasswd"):
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed (scripts/deps installs it)")

    with Processes("zidev-e2e-") as processes:
        work = processes.work
        start = processes.start
        simulator = start([args.monfile, "simulate", "monfile.mem", "-r", "2000",
                           "-n", "3"], "simulator")
        wait_until("the monitor file", 30,
                   lambda: os.path.exists(os.path.join(work, "monfile.mem")))

        cafile, web_config = make_web_config(work)
        port = free_port()
        exporter = start([args.exporter, "-L", f"127.0.0.1:{port}", "-w", web_config],
                         "exporter")
        metrics = f"https://127.0.0.1:{port}/metrics"
        wait_until("the exporter", 30,
                   lambda: get(metrics, cafile, auth=True)[0] == 200)
        assert get(metrics, cafile)[0] == 401, "served without credentials"

        # promtool: only the known lint notes may appear.
        scrape = get(metrics, cafile, auth=True)[1]
        lint = subprocess.run(["promtool", "check", "metrics"], input=scrape,
                              capture_output=True, text=True, timeout=60)
        notes = [line for line in (lint.stdout + lint.stderr).splitlines()
                 if line.strip()]
        unknown = [n for n in notes if not n.endswith(KNOWN_LINTS)]
        assert lint.returncode in (0, 3), f"promtool failed: {lint.returncode}"
        assert not unknown, "unexpected promtool findings:\n" + "\n".join(unknown)

        # Prometheus on loopback, scraping every second.
        web = free_port()
        config = os.path.join(work, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                    f"rule_files:\n  - {args.rules}\n"
                    "scrape_configs:\n  - job_name: viz\n    scheme: https\n"
                    f"    tls_config:\n      ca_file: {cafile}\n"
                    f"    basic_auth:\n      username: {USER}\n"
                    f"      password: {PASSWORD}\n"
                    "    static_configs:\n"
                    f"      - targets: ['127.0.0.1:{port}']\n")
        start(["prometheus", f"--config.file={config}",
               f"--storage.tsdb.path={os.path.join(work, 'data')}",
               f"--web.listen-address=127.0.0.1:{web}"], "prometheus")
        api = f"http://127.0.0.1:{web}"
        wait_until("Prometheus to be ready", 60,
                   lambda: get(api + "/-/ready")[0] == 200)

        def completed():
            result = query(api, "viz_rt_commands_completed")
            return float(result[0]["value"][1]) if result else None

        first = wait_until("the first scraped sample", 90, completed)
        wait_until("the counter to increase", 60,
                   lambda: (completed() or 0) > first)
        up = wait_until("the target's health", 30, lambda: query(api, 'up{job="viz"}'))
        assert up[0]["value"][1] == "1", up
        families = query(api, '{__name__=~"viz_.*"}')
        names = sorted({s["metric"]["__name__"] for s in families})
        assert "viz_rt_commands_running_max" in names, names
        assert "viz_rt_internal_heartbeat" not in names, names
        assert exporter.poll() is None, "the exporter stopped"

        # Prometheus keeps its connection open between scrapes: an answer
        # that waited for its delayed acknowledgement would take 40 ms.
        time.sleep(5)
        duration = query(api, 'quantile_over_time(0.5, '
                              'scrape_duration_seconds{job="viz"}[5s])')
        assert duration and float(duration[0]["value"][1]) < 0.020, \
            f"scrapes take {duration} s as Prometheus records them"

        # The server certificate is renewed (same CA, a new key) and renamed
        # over the old files, as certificate managers do: the exporter
        # presents it from the next handshake, without a restart, and
        # Prometheus keeps scraping.
        old_serial = serial_of(port, cafile)
        issue_server_certificate(work, "renewed")
        os.replace(os.path.join(work, "renewed.key"), os.path.join(work, "server.key"))
        os.replace(os.path.join(work, "renewed.pem"), os.path.join(work, "server.pem"))
        wait_until("the renewed certificate", 30,
                   lambda: serial_of(port, cafile) not in (None, old_serial))
        time.sleep(4)
        kept = query(api, 'min_over_time(up{job="viz"}[10s])')
        assert kept and kept[0]["value"][1] == "1", f"up fell across the rotation: {kept}"
        reloaded = wait_until("the reload's family", 30, lambda: query(
            api, "viz_exporter_web_config_last_reload_successful"))
        assert reloaded[0]["value"][1] == "1", reloaded
        assert exporter.poll() is None, "the exporter stopped"

        # The shipped rules are loaded; with the monitor file gone, the
        # "file not attached" alert goes pending.
        recorded = wait_until("a recording rule's first sample", 60,
                              lambda: query(api, "instance:viz_rt_commands_completed:rate5m"))
        assert float(recorded[0]["value"][1]) >= 0, recorded
        simulator.send_signal(signal.SIGINT)
        simulator.wait(timeout=15)
        os.unlink(os.path.join(work, "monfile.mem"))

        def file_alert():
            status, body = get(api + "/api/v1/alerts")
            if status != 200:
                return None
            alerts = json.loads(body)["data"]["alerts"]
            return [a for a in alerts
                    if a["labels"]["alertname"] == "VizMonitorFileNotAttached"]
        alert = wait_until("the file-not-attached alert", 60, file_alert)
        assert alert[0]["state"] in ("pending", "firing"), alert
        assert get(metrics, cafile, auth=True)[0] == 200, "no answer without the file"
        print(f"ok: {len(names)} viz families in Prometheus, "
              f"viz_rt_commands_completed rose from {first:.0f}, "
              f"VizMonitorFileNotAttached {alert[0]['state']}")


if __name__ == "__main__":
    main()
