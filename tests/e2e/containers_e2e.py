#!/usr/bin/env python3
"""The exporter as a container runs it: in a mount namespace of its own
(unshare -m, as root), reading the monitor file through a read-only bind
mount at another path, while the VIZ server (the simulator) restarts and
replaces its file with a new one renamed into place.

  folder mount  the file's folder mounted: the exporter follows the new
                file (its items are served) as it does on the host;
  file mount    the file itself mounted: the mount pins the old file, the
                exporter keeps serving it (up 1) and
                viz_exporter_monitor_file_last_change_timestamp_seconds
                stops moving, which the shipped staleness alert watches.

Exits 77 (skipped) where no mount namespace can be made.
"""

import os
import subprocess
import sys
import time

from e2e_support import Processes, free_port, get, wait_until


def sample(exposition, name):
    for line in exposition.splitlines():
        if line.startswith(name + " "):
            return float(line.split()[1])
    return None


def scrape(port):
    status, body = get(f"http://127.0.0.1:{port}/metrics")
    return body if status == 200 else ""


def main():
    exporter, monfile = sys.argv[1:3]
    if os.geteuid() != 0 or subprocess.run(
            ["unshare", "--mount", "true"]).returncode != 0:
        print("skipped: no mount namespace can be made here")
        sys.exit(77)
    with Processes("zidev-containers-") as processes:
        work, start = processes.work, processes.start
        host = os.path.join(work, "host")
        os.mkdir(host)
        monitor = os.path.join(host, "monfile.mem")
        server = start([monfile, "simulate", monitor, "-r", "200", "-n", "0"],
                       "server")
        wait_until("the server's file", 30, lambda: os.path.exists(monitor))

        # Each case mounts into a folder of its own, as `docker run -v`
        # does, and runs the exporter on the mounted path.
        ports = {}
        for case, source, target in (
                ("folder", host, "view-folder"),
                ("file", monitor, "view-file/monfile.mem")):
            mount_point = os.path.join(work, target)
            if case == "file":
                os.makedirs(os.path.dirname(mount_point))
                open(mount_point, "w").close()
            else:
                os.makedirs(mount_point)
            served = (mount_point if case == "file"
                      else os.path.join(mount_point, "monfile.mem"))
            ports[case] = free_port()
            start(["unshare", "--mount", "--propagation", "private", "sh",
                   "-c", 'mount --bind -o ro "$1" "$2" && exec "$0" -L '
                   f'127.0.0.1:{ports[case]} "$3"', exporter, source,
                   mount_point, served], f"exporter-{case}")
        items = {}
        for case, port in ports.items():
            body = wait_until(f"the {case} mount's exporter", 30,
                              lambda: scrape(port))
            items[case] = sample(body, "viz_exporter_monitor_file_items")
            assert sample(body, "viz_exporter_monitor_file_up") == 1, case
        assert items["folder"] == items["file"], items

        # The server restarts: a new file, with three more items, renamed
        # over the old one.
        server.terminate()
        server.wait(timeout=15)
        start([monfile, "simulate", monitor, "-r", "200", "-n", "3"],
              "server-again")
        followed = wait_until(
            "the folder mount's exporter serving the new file", 30,
            lambda: (lambda b: b if sample(
                b, "viz_exporter_monitor_file_items") == items["folder"] + 3
                else None)(scrape(ports["folder"])))
        changes = []
        for _ in range(2):
            time.sleep(1.5)
            changes.append(sample(
                scrape(ports["folder"]),
                "viz_exporter_monitor_file_last_change_timestamp_seconds"))
        assert changes[1] > changes[0], ("the new file's values move", changes)

        # The file mount still shows the old file: up, its old items, and a
        # last change that no longer moves.
        frozen = []
        for _ in range(3):
            body = scrape(ports["file"])
            assert sample(body, "viz_exporter_monitor_file_up") == 1
            assert sample(body, "viz_exporter_monitor_file_items") == \
                items["file"]
            frozen.append(sample(
                body, "viz_exporter_monitor_file_last_change_timestamp_seconds"))
            time.sleep(1.5)
        assert len(set(frozen)) == 1, ("the pinned file's values stand",
                                       frozen)
        assert followed
        print(f"ok: the folder mount follows the new file ({items['folder']}"
              f" -> {items['folder'] + 3} items); the file mount stays on "
              f"the old one, its last change stuck at {frozen[0]:.0f}")


if __name__ == "__main__":
    main()
