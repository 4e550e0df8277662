#!/usr/bin/env python3
"""Connections that never finish a request, held open against a server on
loopback and opened again as fast as the server closes them, for the
hostile-client benchmarks. Usage:

    bench/strangers.py PORT COUNT SECONDS MODE

MODE is `idle` (connect, send nothing), `half` (send "GET /metr" and then
nothing) or `trickle` (a request head at one byte a second). Runs for
SECONDS, then prints how many connections it opened and how many the
server closed. Raises its own descriptor limit as far as it may.
"""

import errno
import resource
import selectors
import socket
import sys
import time

HEAD = b"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"


def main():
    port, count, seconds, mode = (int(sys.argv[1]), int(sys.argv[2]),
                                  float(sys.argv[3]), sys.argv[4])
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 256)), hard))
    chooser = selectors.DefaultSelector()
    sent = {}  # socket: bytes of HEAD sent (trickle)
    opened = closed = 0

    def open_one():
        nonlocal opened
        s = socket.socket()
        s.setblocking(False)
        try:
            s.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        except OSError:
            s.close()
            return False
        opened += 1
        chooser.register(s, selectors.EVENT_WRITE)
        sent[s] = -1  # not yet connected
        return True

    end = time.monotonic() + seconds
    next_trickle = time.monotonic() + 1
    while time.monotonic() < end:
        while len(sent) < count and open_one():
            pass
        for key, events in chooser.select(timeout=0.05):
            s = key.fileobj
            if sent[s] < 0:  # connected (or refused)
                if s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) != 0:
                    chooser.unregister(s)
                    del sent[s]
                    s.close()
                    continue
                sent[s] = 0
                if mode == "half":
                    s.send(b"GET /metr")
                    sent[s] = 9
                chooser.modify(s, selectors.EVENT_READ)
                continue
            try:
                data = s.recv(4096)
            except OSError as e:
                data = b"" if e.errno != errno.EAGAIN else None
            if data == b"":  # the server closed it: open another
                chooser.unregister(s)
                del sent[s]
                s.close()
                closed += 1
        if mode == "trickle" and time.monotonic() >= next_trickle:
            next_trickle += 1
            for s, n in sent.items():
                if 0 <= n < len(HEAD) - 4:
                    try:
                        s.send(HEAD[n:n + 1])
                        sent[s] = n + 1
                    except OSError:
                        pass
    print(f"{mode}: {opened} connections opened, {closed} closed by the server")


if __name__ == "__main__":
    main()
