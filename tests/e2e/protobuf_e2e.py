#!/usr/bin/python3
"""The protobuf exposition, read by decoders this project did not write.

Debian's protoc compiles the exposition's messages (proto/metrics.proto)
for Debian's python3-protobuf, which decodes the exporter's delimited
answers; prometheus_client's parser reads the text answers. Checks:

- The Accept header decides the format: Prometheus's protobuf-first header
  gets protobuf, a text-first or no header gets text.
- Every family of the text answer is in the protobuf answer (plain and
  gzip) with the same name, type, help, labels and values (values of the
  exporter's own, moving families apart).
- Every counter family of the monitor file carries a start time: the
  file's birth time, equal across an exporter restart, later once the
  file is replaced by a new one.
- name[] gives exactly the families asked for, in text and in protobuf.
- Prometheus 2.42 with --enable-feature=native-histograms asks for
  protobuf first, is answered protobuf, and stores exactly the series and
  values that a Prometheus scraping text stores.
"""

import gzip
import http.client
import json
import math
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

sys.dont_write_bytecode = True

import e2e_support
from e2e_support import Processes, free_port, query, wait_until

PROTOBUF = ("application/vnd.google.protobuf;"
            "proto=io.prometheus.client.MetricFamily;encoding=delimited")
# What Prometheus 2.42 sends with native histograms on.
PROMETHEUS_PROTOBUF_FIRST = (
    PROTOBUF + ";q=0.8,application/openmetrics-text;version=0.0.1;q=0.75,"
    "text/plain;version=0.0.4;q=0.5,*/*;q=0.1")
PROMETHEUS_TEXT = ("application/openmetrics-text;version=1.0.0,"
                   "application/openmetrics-text;version=0.0.1;q=0.75,"
                   "text/plain;version=0.0.4;q=0.5,*/*;q=0.1")

# Families whose values move between two scrapes.
MOVING = ("exposer_", "process_", "viz_exporter_scrape",
          "viz_exporter_web_config_last_reload_success_timestamp")


def compile_messages(work):
    here = os.path.dirname(os.path.abspath(__file__))
    subprocess.run(["protoc", "-I", os.path.join(here, "proto"),
                    "-I", "/usr/include", "--python_out", work,
                    os.path.join(here, "proto", "metrics.proto")],
                   check=True, timeout=60)
    sys.path.insert(0, work)
    import metrics_pb2  # noqa: E402 (made just now)
    return metrics_pb2


def scrape(target, accept=None, encoding=None, query_text=""):
    """(status, content type, body bytes) of one GET of /metrics."""
    connection = http.client.HTTPConnection(*target.split(":"), timeout=30)
    headers = {}
    if accept is not None:
        headers["Accept"] = accept
    if encoding is not None:
        headers["Accept-Encoding"] = encoding
    connection.request("GET", "/metrics" + query_text, headers=headers)
    response = connection.getresponse()
    body = response.read()
    if response.getheader("Content-Encoding") == "gzip":
        body = gzip.decompress(body)
    connection.close()
    return response.status, response.getheader("Content-Type"), body


def decode(messages, body):
    """The families of a delimited answer, decoded by python3-protobuf."""
    from google.protobuf.internal.decoder import _DecodeVarint32
    families, at = [], 0
    while at < len(body):
        size, at = _DecodeVarint32(body, at)
        family = messages.MetricFamily()
        family.ParseFromString(body[at:at + size])
        at += size
        families.append(family)
    return families


def samples_of_proto(messages, family, name):
    """The family (called `name`) as the text format has it: (name, labels)
    -> value."""
    out = {}
    kind = messages.MetricType.Name(family.type).lower()
    for metric in family.metric:
        labels = tuple(sorted((p.name, p.value) for p in metric.label))
        if kind == "counter":
            out[(name, labels)] = metric.counter.value
        elif kind == "gauge":
            out[(family.name, labels)] = metric.gauge.value
        elif kind == "untyped":
            out[(family.name, labels)] = metric.untyped.value
        elif kind == "summary":
            s = metric.summary
            out[(family.name + "_count", labels)] = float(s.sample_count)
            out[(family.name + "_sum", labels)] = s.sample_sum
            for q in s.quantile:
                key = tuple(sorted(labels + (("quantile", repr(q.quantile)),)))
                out[(family.name, key)] = q.value
    return kind, out


def text_families(body):
    """name -> (type, help, samples) of a text answer, read by
    prometheus_client's parser (which names a counter family without its
    "_total", and every counter sample with one: a counter's samples are
    keyed by its family's name here)."""
    from prometheus_client.parser import text_string_to_metric_families
    out = {}
    for family in text_string_to_metric_families(body.decode()):
        samples = {}
        for s in family.samples:
            labels = dict(s.labels)
            if "quantile" in labels:
                labels["quantile"] = repr(float(labels["quantile"]))
            name = family.name if family.type == "counter" else s.name
            samples[(name, tuple(sorted(labels.items())))] = s.value
        out[family.name] = (family.type, family.documentation, samples)
    return out


def same_value(a, b):
    """Equal, as far as the text format tells: it writes 16 significant
    digits, where protobuf carries the double whole."""
    if math.isnan(a) or math.isnan(b):
        return math.isnan(a) and math.isnan(b)
    return float(f"{a:.16g}") == float(f"{b:.16g}")


def check_same_families(messages, text_body, proto_body, what):
    text = text_families(text_body)
    proto = decode(messages, proto_body)
    # prometheus_client names a counter family without its "_total".
    proto_names = {}
    for family in proto:
        name = family.name
        if (family.type == messages.MetricType.Value("COUNTER")
                and name.endswith("_total")):
            name = name[:-len("_total")]
        kind, samples = samples_of_proto(messages, family, name)
        proto_names[name] = (kind, family.help, samples)
    assert sorted(proto_names) == sorted(text), (
        what, sorted(set(proto_names) ^ set(text)))
    for name, (kind, help_text, samples) in text.items():
        p_kind, p_help, p_samples = proto_names[name]
        assert p_kind == kind, (what, name, p_kind, kind)
        assert p_help == help_text, (what, name, p_help, help_text)
        assert sorted(p_samples) == sorted(samples), (what, name)
        if name.startswith(MOVING):
            continue
        for key, value in samples.items():
            assert same_value(p_samples[key], value), (
                what, key, p_samples[key], value)
    return proto


def birth_time(path):
    """The file's birth time as seconds and nanoseconds, from stat(1)."""
    text = subprocess.run(["stat", "-c", "%w", path], check=True,
                          capture_output=True, text=True).stdout.strip()
    # "2026-12-18 04:42:20.186025509 +0000"
    fraction = text.split(".")[1].split(" ")[0]
    seconds = int(subprocess.run(["stat", "-c", "%W", path], check=True,
                                 capture_output=True, text=True).stdout)
    return seconds, int(fraction)


def start_times(messages, families):
    """name -> (seconds, nanos) of every monitor counter family; asserts
    that each has one."""
    out = {}
    for family in families:
        if (family.type != messages.MetricType.Value("COUNTER")
                or not family.name.startswith("viz_")
                or family.name.startswith("viz_exporter_")):
            continue
        counter = family.metric[0].counter
        assert counter.HasField("start_timestamp"), family.name
        out[family.name] = (counter.start_timestamp.seconds,
                            counter.start_timestamp.nanos)
    assert out, "no monitor counter"
    return out


def start_exporter(processes, exporter, path, name):
    port = free_port()
    process = processes.start([exporter, "-L", f"127.0.0.1:{port}", path],
                              name)
    target = f"127.0.0.1:{port}"
    wait_until(f"the exporter on {target}", 30,
               lambda: e2e_support.get(f"http://{target}/-/ready")[0] == 200)
    return process, target


def stop(process):
    process.terminate()
    process.wait(timeout=15)


def check_negotiation(target):
    for accept, expected in [(PROMETHEUS_PROTOBUF_FIRST, "protobuf"),
                             (PROMETHEUS_TEXT, "text/plain"),
                             (None, "text/plain"),
                             (PROTOBUF + ";q=0.5,text/plain;q=0.9",
                              "text/plain")]:
        status, content_type, _ = scrape(target, accept)
        assert status == 200 and expected in content_type, (
            accept, content_type)


def check_names(messages, target):
    asked = ["viz_rt_commands_completed", "viz_exporter_build_info",
             "exposer_scrapes_total", "no_such_family"]
    query_text = "?" + "&".join(
        # One name with its brackets encoded, as Prometheus's params: sends.
        ("name%5B%5D=" if i == 0 else "name[]=") + urllib.parse.quote(n)
        for i, n in enumerate(asked))
    _, _, text = scrape(target, query_text=query_text)
    got = sorted(text_families(text))
    assert got == sorted(["viz_rt_commands_completed",
                          "viz_exporter_build_info", "exposer_scrapes"]), got
    for encoding in (None, "gzip"):
        _, content_type, body = scrape(target, PROTOBUF, encoding, query_text)
        assert "protobuf" in content_type
        names = sorted(f.name for f in decode(messages, body))
        assert names == sorted(asked[:3]), names
    status, _, body = scrape(target, query_text="?name[]=no_such_family")
    assert status == 200 and body == b"", body


class RecordingProxy:
    """A loopback TCP proxy in front of the exporter that keeps the
    Content-Type of every answer it forwards."""

    def __init__(self, target):
        self.target = target
        self.content_types = []
        self.accepts = []
        self.server = socket.create_server(("127.0.0.1", 0))
        self.port = self.server.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            client, _ = self.server.accept()
            threading.Thread(target=self.relay, args=(client,),
                             daemon=True).start()

    def relay(self, client):
        host, port = self.target.split(":")
        upstream = socket.create_connection((host, int(port)))

        def pump(source, sink, note):
            try:
                while True:
                    data = source.recv(65536)
                    if not data:
                        break
                    note(data)
                    sink.sendall(data)
            except OSError:
                pass
            finally:
                for s in (source, sink):
                    try:
                        s.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

        def note_request(data):
            for line in data.split(b"\r\n"):
                if line.lower().startswith(b"accept:"):
                    self.accepts.append(line[7:].strip().decode())

        def note_answer(data):
            for line in data.split(b"\r\n"):
                if line.lower().startswith(b"content-type:"):
                    self.content_types.append(line[13:].strip().decode())

        threading.Thread(target=pump, args=(client, upstream, note_request),
                         daemon=True).start()
        pump(upstream, client, note_answer)


def start_prometheus(processes, name, target, extra):
    work = os.path.join(processes.work, name)
    os.mkdir(work)
    config = os.path.join(work, "prometheus.yml")
    with open(config, "w") as f:
        f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                "scrape_configs:\n  - job_name: viz\n"
                f"    static_configs:\n      - targets: ['{target}']\n")
    web = free_port()
    processes.start(["prometheus", f"--config.file={config}",
                     f"--storage.tsdb.path={os.path.join(work, 'data')}",
                     f"--web.listen-address=127.0.0.1:{web}"] + extra, name)
    return f"http://127.0.0.1:{web}"


def stored(api, at):
    """(name, labels) -> value of every series of job viz at time `at`."""
    out = {}
    url = f"{api}/api/v1/query?" + urllib.parse.urlencode(
        {"query": '{job="viz"}', "time": f"{at:.3f}"})
    status, body = e2e_support.get(url)
    assert status == 200, status
    for series in json.loads(body)["data"]["result"]:
        labels = dict(series["metric"])
        name = labels.pop("__name__")
        labels.pop("instance")
        out[(name, tuple(sorted(labels.items())))] = float(series["value"][1])
    return out


def check_prometheus(processes, target):
    proxy = RecordingProxy(target)
    through = f"127.0.0.1:{proxy.port}"
    with_protobuf = start_prometheus(
        processes, "prometheus-protobuf", through,
        ["--enable-feature=native-histograms"])
    with_text = start_prometheus(processes, "prometheus-text", target, [])
    for api in (with_protobuf, with_text):
        wait_until(f"{api} to store the exporter's series", 60, lambda: query(
            api, 'count(viz_exporter_monitor_file_up{job="viz"}) > 0'))
    # A few more scrapes each, then both read at the same moment.
    time.sleep(3)
    at = time.time()
    a, b = stored(with_protobuf, at), stored(with_text, at)
    assert sorted(a) == sorted(b), sorted(set(a) ^ set(b))
    for key, value in a.items():
        if key[0].startswith(MOVING) or key[0].startswith("scrape_"):
            continue
        assert same_value(value, b[key]), (key, value, b[key])
    assert proxy.accepts and proxy.accepts[0].startswith(
        "application/vnd.google.protobuf"), proxy.accepts[:1]
    assert proxy.content_types and all(
        t.startswith("application/vnd.google.protobuf")
        for t in proxy.content_types), set(proxy.content_types)


def main():
    exporter, monfile = sys.argv[1], sys.argv[2]
    for tool in ("protoc", "prometheus"):
        assert shutil.which(tool), f"{tool} is missing (scripts/deps)"
    with Processes("protobuf-e2e-") as processes:
        messages = compile_messages(processes.work)
        path = os.path.join(processes.work, "monfile.mem")
        subprocess.run([monfile, "create", path, "-n", "3"], check=True,
                       capture_output=True, timeout=60)
        process, target = start_exporter(processes, exporter, path, "first")

        check_negotiation(target)
        _, _, text = scrape(target)
        for encoding in (None, "gzip"):
            _, _, body = scrape(target, PROMETHEUS_PROTOBUF_FIRST, encoding)
            families = check_same_families(messages, text, body,
                                           f"protobuf, {encoding or 'plain'}")
        first = start_times(messages, families)
        born = birth_time(path)
        assert set(first.values()) == {born}, (set(first.values()), born)
        check_names(messages, target)
        check_prometheus(processes, target)

        # The same file after a restart: the same start times.
        stop(process)
        process, target = start_exporter(processes, exporter, path, "second")
        _, _, body = scrape(target, PROTOBUF)
        assert start_times(messages, decode(messages, body)) == first

        # A new file renamed into place: later start times, its own birth.
        time.sleep(0.05)
        fresh = os.path.join(processes.work, "fresh.mem")
        subprocess.run([monfile, "create", fresh, "-n", "3"], check=True,
                       capture_output=True, timeout=60)
        os.rename(fresh, path)
        _, _, body = scrape(target, PROTOBUF)
        after = start_times(messages, decode(messages, body))
        assert set(after.values()) == {birth_time(path)}, after
        assert min(after.values()) > max(first.values()), (after, first)
    print("protobuf exposition: every check passed")


if __name__ == "__main__":
    main()
