#!/usr/bin/env python3
"""Does the scraper's TLS connection last between scrapes? The release
exporter on 127.0.0.1 with TLS and basic authentication; a scraper sends 7
scrapes 5 s apart on one kept-alive connection (Prometheus keeps its idle
connection 5 minutes), alone and beside 300 strangers that come after its
first scrape, complete a TLS handshake and then send nothing (each
connecting again as soon as the exporter closes it). Prints, for each case, the statuses and how many
connections the scraper needed (1: none new), and the strangers'
connections.

Usage: bench/kept_scraper.py [EXPORTER]   (default: the release build)
Bounded: about 80 seconds. Not part of the test command.
"""

import http.client
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from bench_support import LOGIN, TLS, release_programs, require
from e2e_support import free_port, wait_until  # noqa: E402


def strangers(port, count, stop, opened):
    """`count` threads, each holding a TLS connection that sends nothing,
    made again when the exporter closes it."""
    def hold():
        while not stop.is_set():
            try:
                with socket.create_connection(("127.0.0.1", port), 5) as raw:
                    with TLS.wrap_socket(raw) as tls:
                        opened.append(1)
                        tls.settimeout(1)
                        while not stop.is_set():
                            try:
                                if not tls.recv(1):
                                    break
                            except socket.timeout:
                                continue
            except OSError:
                stop.wait(0.05)
    threads = [threading.Thread(target=hold) for _ in range(count)]
    for t in threads:
        t.start()
    return threads


def scrape_seven(port, after_first=lambda: None):
    connections, statuses = 0, []
    connection = None
    for n in range(7):
        if n == 1:
            after_first()
        if n > 0:
            time.sleep(5)
        if connection is None:
            connection = http.client.HTTPSConnection(
                "127.0.0.1", port, context=TLS, timeout=20)
            connections += 1
        try:
            connection.request("GET", "/metrics",
                               headers={"Authorization": LOGIN})
            answer = connection.getresponse()
            answer.read()
            statuses.append(answer.status)
            if answer.getheader("Connection", "").lower() == "close":
                connection.close()
                connection = None
        except (OSError, http.client.HTTPException) as e:
            statuses.append(type(e).__name__)
            connection.close()
            connection = None
    return statuses, connections


def main():
    binary, monfile = release_programs(sys.argv[1] if len(sys.argv) > 1
                                       else None)
    require("htpasswd")
    work = tempfile.mkdtemp(prefix="zidev-kept-scraper-")
    exporter = None
    try:
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
             "-days", "2", "-subj", "/CN=127.0.0.1", "-keyout", "server.key",
             "-out", "server.pem"], cwd=work, check=True,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        made = subprocess.run(["htpasswd", "-nbBC", "10", "", "pw"],
                              capture_output=True, text=True, check=True)
        with open(os.path.join(work, "web.yml"), "w") as f:
            f.write("tls_server_config:\n  cert_file: server.pem\n"
                    "  key_file: server.key\nbasic_auth_users:\n"
                    "  prometheus: " + made.stdout.strip().split(":", 1)[1] +
                    "\n")
        subprocess.run([monfile, "create", "items.mem", "-n", "100"],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        port = free_port()
        exporter = subprocess.Popen(
            [binary, "-L", f"127.0.0.1:{port}", "-w", "web.yml", "items.mem"],
            cwd=work, stderr=subprocess.DEVNULL)
        wait_until("the exporter", 30, lambda: scrape_once(port))
        statuses, connections = scrape_seven(port)
        print(f"alone: {statuses}, the scraper's connections: {connections}")
        # The strangers come once the scraper has its connection, as they
        # would to a running deployment.
        stop, opened, threads = threading.Event(), [], []
        statuses, connections = scrape_seven(
            port, lambda: threads.extend(strangers(port, 300, stop, opened)))
        stop.set()
        for t in threads:
            t.join()
        print(f"beside 300 idle TLS strangers: {statuses}, the scraper's "
              f"connections: {connections}; the strangers' connections: "
              f"{len(opened)}")
    finally:
        if exporter is not None:
            exporter.terminate()
            exporter.wait(timeout=15)
        shutil.rmtree(work, ignore_errors=True)


def scrape_once(port):
    try:
        connection = http.client.HTTPSConnection("127.0.0.1", port,
                                                 context=TLS, timeout=5)
        connection.request("GET", "/metrics", headers={"Authorization": LOGIN})
        ok = connection.getresponse().status == 200
        connection.close()
        return ok
    except OSError:
        return False


if __name__ == "__main__":
    main()
