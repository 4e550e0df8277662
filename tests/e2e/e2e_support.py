"""What the end-to-end tests share: free loopback ports, bounded waits,
Prometheus's HTTP API, and a work folder whose processes are all stopped
when the test ends."""

import argparse
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request


def arguments():
    """The end-to-end tests' command line: the exporter and the monitor-file
    tool under test, and the rules file to load into Prometheus."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--monfile", required=True)
    parser.add_argument("--rules", required=True)
    return parser.parse_args()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(what, seconds, check):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        result = check()
        if result:
            return result
        time.sleep(0.25)
    raise AssertionError(f"timed out after {seconds} s waiting for {what}")


def get(url, cafile=None, headers=None):
    """(status, body) of a GET, over TLS verified against `cafile` when
    one is given, with extra `headers`; (None, "") when nothing answers."""
    request = urllib.request.Request(url, headers=headers or {})
    context = ssl.create_default_context(cafile=cafile) if cafile else None
    try:
        with urllib.request.urlopen(request, timeout=5,
                                    context=context) as response:
            return response.status, response.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, ""
    except OSError:
        return None, ""


def query(api, expression):
    """The result of an instant query to Prometheus's HTTP API, or [] when
    it did not answer."""
    url = f"{api}/api/v1/query?" + urllib.parse.urlencode({"query": expression})
    status, body = get(url)
    if status != 200:
        return []
    return json.loads(body)["data"]["result"]


class Processes:
    """A temporary work folder and the processes started in it, each with
    its output in NAME.log there. On leaving, every process still running
    gets SIGINT (then SIGKILL after 15 s), and the folder is removed
    unless KEEP_E2E_LOGS is set."""

    def __init__(self, prefix):
        self.work = tempfile.mkdtemp(prefix=prefix)
        self.started = []

    def start(self, command, name, cwd=None):
        log = open(os.path.join(self.work, name + ".log"), "w")
        process = subprocess.Popen(command, cwd=cwd or self.work, stdout=log,
                                   stderr=subprocess.STDOUT)
        self.started.append(process)
        return process

    def __enter__(self):
        return self

    def __exit__(self, *_):
        for process in reversed(self.started):
            if process.poll() is None:
                process.send_signal(signal.SIGINT)
        for process in reversed(self.started):
            try:
                process.wait(timeout=15)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if os.environ.get("KEEP_E2E_LOGS"):
            print("logs kept in", self.work)
        else:
            shutil.rmtree(self.work, ignore_errors=True)
        return False


def start_servers(processes, exporter, monfile, count):
    """`count` simulated VIZ servers, each with its own folder, monitor
    file (0..count-1 extra items, so that they differ) and exporter on a
    loopback port; waits until each exporter answers. Returns the
    exporters' processes and their targets ("127.0.0.1:PORT")."""
    exporters, targets = [], []
    for i in range(count):
        home = os.path.join(processes.work, f"viz{i}")
        os.mkdir(home)
        processes.start([monfile, "simulate", "monfile.mem", "-r", "200",
                         "-n", str(i)], f"simulator{i}", home)
        wait_until(f"monitor file {i}", 30, lambda: os.path.exists(
            os.path.join(home, "monfile.mem")))
        port = free_port()
        exporters.append(processes.start(
            [exporter, "-L", f"127.0.0.1:{port}",
             os.path.join(home, "monfile.mem")], f"exporter{i}"))
        targets.append(f"127.0.0.1:{port}")
    for target in targets:
        wait_until(f"the exporter on {target}", 30,
                   lambda: get(f"http://{target}/metrics")[0] == 200)
    return exporters, targets


def unpacked_package(package, kept):
    """The root of Debian package `package` unpacked under `kept` (fetched
    through the system's apt once, then kept): for the test data or the
    program of a package that the tests use but need not install."""
    root = os.path.join(kept, package)
    if os.path.isdir(os.path.join(root, "usr")):
        return root
    os.makedirs(root, exist_ok=True)
    fetch = ["apt-get", "download", "-q", package]
    if subprocess.run(fetch, cwd=root).returncode != 0:
        # Package lists that never were fetched: once more after them.
        subprocess.run(["apt-get", "update", "-qq"], check=True)
        subprocess.run(fetch, cwd=root, check=True)
    deb = [n for n in os.listdir(root) if n.endswith(".deb")][0]
    subprocess.run(["dpkg-deb", "-x", deb, "."], cwd=root, check=True)
    return root
