#!/usr/bin/env python3
"""The shipped DaemonSet, read as a kubelet reads it (no cluster here): its
pod is locked down (non-root, the file's group as a supplemental group,
read-only root filesystem, no privilege escalation, no capabilities), the
monitor file's folder is a read-only hostPath, and it has probes, a port
and resource requests. Then the container's command and arguments run as
written, as the pod's user and groups (setpriv, as root), with the
hostPath's folder where the pod would mount it (its mount path swapped in,
as the bind mount would place it), against a monitor file only the file's
group may read; the probes' paths are asked on the probes' port, as the
kubelet asks them, and the metrics are scraped there.

Usage: kubernetes_test.py MANIFEST EXPORTER MONFILE
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

import yaml


def get(url):
    try:
        with urllib.request.urlopen(url, timeout=10) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, ""
    except OSError:
        return None, ""


def main():
    manifest, exporter, monfile = sys.argv[1:4]
    with open(manifest) as f:
        documents = [d for d in yaml.safe_load_all(f) if d]
    daemonsets = [d for d in documents if d.get("kind") == "DaemonSet"]
    assert len(daemonsets) == 1, documents
    pod = daemonsets[0]["spec"]["template"]["spec"]
    assert daemonsets[0]["spec"]["selector"]["matchLabels"].items() <= \
        daemonsets[0]["spec"]["template"]["metadata"]["labels"].items()
    security = pod["securityContext"]
    assert security["runAsNonRoot"] is True
    user, group = security["runAsUser"], security["runAsGroup"]
    assert user != 0 and group != 0
    groups = security["supplementalGroups"]
    assert groups, "the monitor file's group"
    assert not pod.get("hostPID") and not pod.get("hostIPC")
    [container] = pod["containers"]
    locked = container["securityContext"]
    assert locked["allowPrivilegeEscalation"] is False
    assert locked["readOnlyRootFilesystem"] is True
    assert locked["capabilities"]["drop"] == ["ALL"]
    assert not locked.get("privileged")
    requests = container["resources"]["requests"]
    assert requests["cpu"] and requests["memory"]

    [mount] = container["volumeMounts"]
    assert mount["readOnly"] is True
    [volume] = [v for v in pod["volumes"] if v["name"] == mount["name"]]
    assert volume["hostPath"]["type"] == "Directory", \
        "the folder, not the file: a file mount pins a replaced file"
    [port] = container["ports"]
    number = port["containerPort"]
    probes = {}
    for kind in ("livenessProbe", "readinessProbe"):
        http = container[kind]["httpGet"]
        assert http["port"] in (port["name"], number), (kind, http)
        probes[kind] = http["path"]
    assert probes == {"livenessProbe": "/-/healthy",
                      "readinessProbe": "/-/ready"}, probes

    work = tempfile.mkdtemp(prefix="zidev-kubernetes-")
    process = None
    try:
        os.chmod(work, 0o755)
        # The node's folder, readable by the file's group alone.
        node = os.path.join(work, "node")
        os.mkdir(node)
        subprocess.run([monfile, "create", os.path.join(node, "monfile.mem")],
                       check=True, stdout=subprocess.DEVNULL)
        os.chown(node, 0, groups[0])
        os.chmod(node, 0o750)
        os.chown(os.path.join(node, "monfile.mem"), 0, groups[0])
        os.chmod(os.path.join(node, "monfile.mem"), 0o640)
        # The command as written, the program's path the build's, the
        # mount path the node's folder; the port the manifest's, taken
        # only if it is free here.
        command = [exporter] + [
            a.replace(mount["mountPath"], node) for a in container["args"]]
        assert f":{number}" in " ".join(command), command
        process = subprocess.Popen(
            ["setpriv", f"--reuid={user}", f"--regid={group}",
             "--groups=" + ",".join(str(g) for g in groups),
             "--no-new-privs"] + command, cwd="/",
            stderr=subprocess.PIPE, text=True)
        base = f"http://127.0.0.1:{number}"
        deadline = time.monotonic() + 30
        while get(base + probes["livenessProbe"])[0] != 200:
            assert process.poll() is None, process.stderr.read()
            assert time.monotonic() < deadline, "the liveness probe"
            time.sleep(0.2)
        assert get(base + probes["readinessProbe"])[0] == 200
        status, body = get(base + "/metrics")
        assert status == 200
        assert "\nviz_exporter_monitor_file_up 1\n" in body, body[-500:]
        with open(f"/proc/{process.pid}/status") as f:
            ids = {line.split(":")[0]: line.split()[1:] for line in f}
        assert ids["Uid"][0] == str(user), ids["Uid"]
    finally:
        if process is not None:
            process.terminate()
            process.wait(timeout=15)
        shutil.rmtree(work, ignore_errors=True)
    print(f"ok: the DaemonSet's pod as user {user} with groups {groups}, "
          f"probes {probes['livenessProbe']} and {probes['readinessProbe']} "
          f"answered on port {number}")


if __name__ == "__main__":
    if os.geteuid() != 0 or shutil.which("setpriv") is None:
        print("skipped: needs root and setpriv to run as the pod's user")
        sys.exit(77)
    main()
