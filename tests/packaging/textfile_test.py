#!/usr/bin/env python3
"""The textfile writer (zidev-prometheus-exporter-textfile).

It must renew its .prom file when the monitor file reads, and otherwise
fail loudly (status 1 and a message) without leaving a file that says
viz_exporter_monitor_file_up 1: against a missing monitor file, and on a
full file system (a small tmpfs in a mount namespace of its own, filled
up by blocks and by inodes; skipped with a message where none can be
made). Every run is bounded. Two servers' files in one folder, written
with different --label server=NAME, are read by Debian's node_exporter
(its package unpacked, not installed) without an error, each server's
samples its own.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "e2e"))
from e2e_support import free_port, unpacked_package  # noqa: E402

UP_LINES = [
    "# HELP viz_exporter_monitor_file_up",
    "# TYPE viz_exporter_monitor_file_up",
    "viz_exporter_monitor_file_up",
]


def run(script, exporter, *args, wrap=None):
    command = [script, *args]
    if wrap:
        command = wrap + command
    env = dict(os.environ, ZIDEV_EXPORTER=exporter)
    return subprocess.run(command, env=env, capture_output=True, text=True,
                          timeout=60)


def up_lines(text):
    """The lines about viz_exporter_monitor_file_up, in order."""
    return [l for l in text.splitlines()
            if any(l.startswith(p) for p in UP_LINES)]


def leftovers(folder):
    return [n for n in os.listdir(folder) if n.startswith(".")]


class Failures:
    def __init__(self):
        self.count = 0

    def check(self, what, ok, detail=""):
        if not ok:
            self.count += 1
            print(f"FAIL: {what} {detail}", file=sys.stderr)


def node_exporter_scrape(kept, folder):
    """/metrics of Debian's node_exporter with only its textfile collector,
    reading `folder`."""
    root = unpacked_package("prometheus-node-exporter", kept)
    port = free_port()
    server = subprocess.Popen(
        [os.path.join(root, "usr/bin/prometheus-node-exporter"),
         "--collector.disable-defaults", "--collector.textfile",
         f"--collector.textfile.directory={folder}",
         f"--web.listen-address=127.0.0.1:{port}"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                with urllib.request.urlopen(
                        f"http://127.0.0.1:{port}/metrics", timeout=5) as r:
                    return r.read().decode()
            except OSError:
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)
    finally:
        server.terminate()
        server.wait(timeout=15)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--monfile", required=True)
    parser.add_argument("--kept", required=True,
                        help="where Debian packages are unpacked and kept")
    args = parser.parse_args()
    f = Failures()

    with tempfile.TemporaryDirectory() as work:
        monfile = os.path.join(work, "monfile.mem")
        subprocess.run([args.monfile, "create", monfile], check=True,
                       timeout=60)
        out_dir = os.path.join(work, "textfile")
        os.mkdir(out_dir)
        output = os.path.join(out_dir, "viz.prom")

        # A monitor file that reads: the output is renewed, whole.
        r = run(args.script, args.exporter, monfile, output)
        f.check("healthy: status", r.returncode == 0, r.stderr)
        f.check("healthy: silent", r.stderr == "", r.stderr)
        with open(output) as fh:
            healthy = fh.read()
        f.check("healthy: up 1", "\nviz_exporter_monitor_file_up 1\n" in healthy)
        f.check("healthy: no temporary file left", leftovers(out_dir) == [],
                leftovers(out_dir))

        # The monitor file is gone: status 1, a message, and the output now
        # says 0 in the exporter's own words.
        r = run(args.script, args.exporter, monfile + ".gone", output)
        f.check("missing: status 1", r.returncode == 1, r.returncode)
        f.check("missing: the exporter's reason", "open: " in r.stderr, r.stderr)
        f.check("missing: the writer's message",
                "now says viz_exporter_monitor_file_up 0" in r.stderr, r.stderr)
        with open(output) as fh:
            down = fh.read()
        want = [l.replace(" 1", " 0") if l.startswith("viz_") else l
                for l in up_lines(healthy)]
        f.check("missing: the exporter's HELP and TYPE, value 0",
                up_lines(down) == want and len(want) == 3, down)
        f.check("missing: no temporary file left", leftovers(out_dir) == [],
                leftovers(out_dir))

        # Two servers in one textfile folder, told apart by a label: one
        # whose monitor file reads, one whose file is gone.
        shared = os.path.join(work, "shared")
        os.mkdir(shared)
        # A second label whose value the format must escape, trailing line
        # feeds among it: kept exactly.
        eu = run(args.script, args.exporter, "--label", "server=eu",
                 "--label", 'note=a"b\\c\n\n', monfile,
                 os.path.join(shared, "viz-eu.prom"))
        us = run(args.script, args.exporter, "--label=server=us",
                 monfile + ".gone", os.path.join(shared, "viz-us.prom"))
        f.check("two servers: status", (eu.returncode, us.returncode) == (0, 1),
                eu.stderr + us.stderr)
        node = node_exporter_scrape(args.kept, shared)
        f.check("two servers: node_exporter read both without an error",
                "\nnode_textfile_scrape_error 0\n" in node, node[-2000:])
        for line in ('viz_exporter_monitor_file_up{note="a\\"b\\\\c\\n\\n",'
                     'server="eu"} 1',
                     'viz_exporter_monitor_file_up{server="us"} 0'):
            f.check(f"two servers: node_exporter serves {line}",
                    "\n" + line + "\n" in node, node[-2000:])
        with open(os.path.join(shared, "viz-eu.prom")) as fh:
            unlabelled = [l for l in fh if not l.startswith("#") and
                          '{server="eu"' not in l]
        f.check("two servers: every sample labelled", unlabelled == [],
                unlabelled)

        # Wrong arguments.
        for bad in ([monfile], [monfile, os.path.join(out_dir, "viz.txt")],
                    ["--label", "9x=1", monfile, output],
                    ["--label", "a", monfile, output],
                    ["--label", "a=1", "--label", "a=2", monfile, output],
                    ["--label", "version=1", monfile, output],
                    ["--label", "package=1", monfile, output],
                    # Not UTF-8: node_exporter would refuse the whole file.
                    ["--label", b"server=\xff\xfe", monfile, output],
                    ["--label", b"server=a\x80", monfile, output]):
            before = os.stat(output).st_mtime_ns if os.path.exists(output) \
                else None
            r = run(args.script, args.exporter, *bad)
            f.check(f"arguments {bad}: status 2", r.returncode == 2, r.stderr)
            f.check(f"arguments {bad}: nothing written",
                    (os.stat(output).st_mtime_ns if os.path.exists(output)
                     else None) == before and leftovers(out_dir) == [],
                    leftovers(out_dir))

        # A full file system: by blocks, the text cannot be written; by
        # inodes, no file can be made. The output then says 0 where that
        # short text still fits, and is removed where nothing fits. Either
        # way no "up 1" stays.
        probe = subprocess.run(
            ["unshare", "--mount", "sh", "-c", "mount -t tmpfs none /mnt"],
            capture_output=True, timeout=30)
        if probe.returncode != 0:
            print("full file system cases skipped: no mount namespace here "
                  f"({probe.stderr.decode().strip()})")
        else:
            fill = {
                "blocks": "dd if=/dev/zero of=\"$d/filler\" bs=4k 2>/dev/null; ",
                "inodes": "i=0; while touch \"$d/f$i\" 2>/dev/null; do i=$((i+1)); done; ",
            }
            for kind in ("blocks", "inodes"):
                # The output exists and says 1, then the file system fills.
                shell = (
                    "d=$1; mount -t tmpfs -o size=256k,nr_inodes=64 none \"$d\" && "
                    "\"$2\" \"$3\" \"$d/viz.prom\" || exit 90; "
                    + fill[kind] +
                    "\"$2\" \"$3\" \"$d/viz.prom\"; status=$?; "
                    "echo \"status=$status\"; ls -a \"$d\" | grep '^\\.viz' ; "
                    "cat \"$d/viz.prom\" 2>/dev/null; exit 0")
                full_dir = os.path.join(work, "full-" + kind)
                os.mkdir(full_dir)
                r = subprocess.run(
                    ["unshare", "--mount", "sh", "-c", shell, "full",
                     full_dir, args.script, monfile],
                    env=dict(os.environ, ZIDEV_EXPORTER=args.exporter),
                    capture_output=True, text=True, timeout=120)
                what = f"full by {kind}"
                f.check(f"{what}: set up", r.returncode == 0, r.stderr)
                f.check(f"{what}: status 1", "status=1\n" in r.stdout,
                        r.stdout + r.stderr)
                f.check(f"{what}: no up 1 left",
                        "viz_exporter_monitor_file_up 1" not in r.stdout,
                        r.stdout)
                f.check(f"{what}: no temporary file left",
                        ".viz" not in r.stdout, r.stdout)
                said_down = ("viz_exporter_monitor_file_up 0" in r.stdout and
                             "now says" in r.stderr)
                removed = ("removed" in r.stderr and
                           "viz_exporter" not in r.stdout)
                f.check(f"{what}: says 0 or is removed, and says which",
                        said_down or removed, r.stdout + r.stderr)
                if kind == "inodes":
                    f.check(f"{what}: removed", removed, r.stdout + r.stderr)

    if f.count:
        print(f"{f.count} check(s) failed", file=sys.stderr)
        return 1
    print("textfile writer ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
