#!/usr/bin/env python3
"""exporter-toolkit's own web tests, replayed against the exporter.

Debian ships the toolkit's source with its tests and their test data
(golang-github-prometheus-exporter-toolkit-dev: the installed one, or the
package fetched and unpacked under the folder given). This reads the
cases of its web/tls_config_test.go (TestYAMLFiles, TestServerBehaviour, TestUsers)
from the Go source, starts the real exporter with each case's web
configuration (a copy of the toolkit's testdata folder), connects as the
case's client does (plain or TLS, a highest TLS version, cipher suites,
curves, a client certificate, basic credentials) and compares what happens
with what the toolkit's test expects. handler_test.go's cases, which are
not tables, are written out below. Where the exporter parts from the
toolkit on purpose, DIFFERENCES says how and why; any other difference
fails the test.
"""

import base64
import http.client
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import free_port, unpacked_package  # noqa: E402

PACKAGE = "golang-github-prometheus-exporter-toolkit-dev"
WEB = "usr/share/gocode/src/github.com/prometheus/exporter-toolkit/web"

# The toolkit's expected errors, by what they mean here: the start is
# refused (a configuration the exporter will not serve), a TLS handshake
# fails, the request fails some other way, or the answer is 401.
START_REFUSED = {
    "No such file", "YAML error", "Invalid CertPath", "Invalid KeyPath",
    "ClientCA set without policy", "Bad password", "Unknown cipher",
    "Unknown curve", "Unknown TLS version", "No HTTP2 cipher",
    "Invalid value", "Invalid header", "Invalid ClientAuth",
    "Invalid argument",
}
HANDSHAKE = {"Incompatible TLS version", "Handshake failure",
             "Bad certificate", "TLS handshake"}
FAILED = {"HTTP Response to HTTPS", "HTTP Request to HTTPS server"}
UNAUTHORIZED = {"Unauthorized", "Forbidden"}

# Where the exporter parts from the toolkit on purpose: case name, what
# the exporter may do instead, and why (docs/web-configuration.md's list of
# differences).
DIFFERENCES = {
    # An unknown name is checked at the cost of one of the users, picked
    # by a key drawn at start; the file's bob has a cost-18 hash, whose
    # check outlasts the 5 s a request waits for its check: then 503 with
    # Retry-After, and the remembered 401 from the next request on.
    "with bad username and TLS": ({"401", "status 503"},
                                  "an unknown name costs a user's check"),
}

GO_SUITES = {  # Go's names of TLS 1.2 suites, as OpenSSL names them
    "TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256": "ECDHE-RSA-AES128-GCM-SHA256",
    "TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384": "ECDHE-RSA-AES256-GCM-SHA384",
    "TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA": "ECDHE-RSA-AES256-SHA",
    "TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA": "ECDHE-RSA-AES128-SHA",
    "TLS_RSA_WITH_AES_128_CBC_SHA": "AES128-SHA",
    "TLS_RSA_WITH_AES_256_CBC_SHA": "AES256-SHA",
}
# The TLS 1.2 suites a Go client offers when it names none.
GO_DEFAULT_SUITES = ":".join([
    "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-RSA-AES128-GCM-SHA256",
    "ECDHE-ECDSA-AES256-GCM-SHA384", "ECDHE-RSA-AES256-GCM-SHA384",
    "ECDHE-ECDSA-CHACHA20-POLY1305", "ECDHE-RSA-CHACHA20-POLY1305",
    "ECDHE-ECDSA-AES128-SHA", "ECDHE-RSA-AES128-SHA",
    "ECDHE-ECDSA-AES256-SHA", "ECDHE-RSA-AES256-SHA", "AES128-GCM-SHA256",
    "AES256-GCM-SHA384", "AES128-SHA", "AES256-SHA"])
GO_CURVES = {"CurveP256": "prime256v1", "CurveP384": "secp384r1",
             "CurveP521": "secp521r1", "X25519": "X25519"}
GO_VERSIONS = {"VersionTLS10": ssl.TLSVersion.TLSv1,
               "VersionTLS11": ssl.TLSVersion.TLSv1_1,
               "VersionTLS12": ssl.TLSVersion.TLSv1_2,
               "VersionTLS13": ssl.TLSVersion.TLSv1_3}
FIELDS = {"Name", "YAMLConfigPath", "ExpectedError", "UseTLSClient",
          "ClientMaxTLSVersion", "CipherSuites", "ActualCipher",
          "CurvePreferences", "Username", "Password", "ClientCertificate",
          "Server"}


def go_cases(source, function):
    """The entries of the `testTables` literal in Go function `function`,
    each as a dict of its fields."""
    start = source.index(f"func {function}(")
    table = source.index("testTables := []*TestInputs{", start)
    at = source.index("{", table + len("testTables := []*TestInputs")) + 1
    depth, entry_start, entries = 1, None, []
    while depth > 0:
        c = source[at]
        if c == "{":
            depth += 1
            if depth == 2:
                entry_start = at
        elif c == "}":
            if depth == 2:
                entries.append(source[entry_start + 1:at])
            depth -= 1
        at += 1
    cases = []
    for text in entries:
        named = set(re.findall(r"^\s*(\w+):", text, re.M))
        unknown = named - FIELDS
        assert not unknown, f"a field this replay does not know: {unknown}"

        def field(pattern):
            found = re.search(pattern, text, re.S)
            return found.group(1) if found else None
        error = re.search(r'ExpectedError:\s*(?:ErrorMap\["([^"]+)"\]|nil)',
                          text)
        cases.append({
            "name": field(r"Name:\s*`([^`]*)`"),
            "config": field(r'YAMLConfigPath:\s*"([^"]*)"'),
            "error": error.group(1) if error else None,
            "tls": re.search(r"UseTLSClient:\s*true", text) is not None,
            "max": field(r"ClientMaxTLSVersion:\s*tls\.(\w+)"),
            "suites": re.findall(r"tls\.(\w+)", field(
                r"CipherSuites:\s*\[\]uint16\{([^}]*)\}") or ""),
            "actual": field(r"ActualCipher:\s*tls\.(\w+)"),
            "curves": re.findall(r"tls\.(\w+)", field(
                r"CurvePreferences:\s*\[\]tls\.CurveID\{([^}]*)\}") or ""),
            "user": field(r'Username:\s*"([^"]*)"'),
            "password": field(r'Password:\s*"([^"]*)"'),
            "cert": field(r'ClientCertificate:\s*"([^"]*)"'),
        })
    return cases


class Exporter:
    """The exporter started in `work` with web configuration `config`
    (None: none); `started` says whether it listens."""

    def __init__(self, binary, work, config):
        self.port = free_port()
        command = [binary, "-L", f"127.0.0.1:{self.port}"]
        if config is not None:
            command += ["-w", config]
        self.log = open(os.path.join(work, "exporter.log"), "w+")
        self.process = subprocess.Popen(command + ["monfile.mem"], cwd=work,
                                        stderr=self.log)
        self.started = False
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline and self.process.poll() is None:
            try:
                socket.create_connection(("127.0.0.1", self.port), 1).close()
                self.started = True
                return
            except OSError:
                time.sleep(0.05)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=15)
        self.log.seek(0)
        said = self.log.read()
        self.log.close()
        return said


def request(port, work, case, path="/"):
    """What a client as `case` describes gets: ("status", code, cipher) or
    ("handshake", reason) or ("failed", reason)."""
    headers = {}
    if case.get("user") is not None:
        pair = f"{case['user']}:{case.get('password') or ''}".encode()
        headers["Authorization"] = "Basic " + base64.b64encode(pair).decode()
    try:
        if case.get("tls"):
            # The toolkit's test CA chain is one Go accepts and OpenSSL's
            # purpose checks do not ("unsuitable certificate purpose"):
            # the client pins the server's certificate instead.
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            context.check_hostname = False
            context.verify_mode = ssl.CERT_NONE
            if case.get("max"):
                context.maximum_version = GO_VERSIONS[case["max"]]
            context.set_ciphers(":".join(GO_SUITES[s]
                                         for s in case["suites"])
                                if case.get("suites") else GO_DEFAULT_SUITES)
            if case.get("curves"):
                context.set_ecdh_curve(GO_CURVES[case["curves"][0]])
            if case.get("cert"):
                context.load_cert_chain(
                    os.path.join(work, case["cert"] + ".pem"),
                    os.path.join(work, case["cert"] + ".key"))
            raw = socket.create_connection(("127.0.0.1", port), 30)
            try:
                wrapped = context.wrap_socket(raw, server_hostname="localhost")
            except (ssl.SSLError, OSError) as e:
                raw.close()
                return ("handshake", str(e))
            with open(os.path.join(work, "server.crt")) as f:
                pinned = ssl.PEM_cert_to_DER_cert(f.read())
            if wrapped.getpeercert(binary_form=True) != pinned:
                wrapped.close()
                return ("failed", "another server certificate")
            connection = http.client.HTTPSConnection("localhost", port,
                                                     timeout=30)
            connection.sock = wrapped
        else:
            connection = http.client.HTTPConnection("127.0.0.1", port,
                                                    timeout=30)
        connection.request("GET", path, headers=headers)
        answer = connection.getresponse()
        answer.read()
        cipher = (connection.sock.cipher()[0]
                  if isinstance(connection.sock, ssl.SSLSocket) else None)
        found = (answer.status, dict(answer.getheaders()))
        connection.close()
        return ("status", found[0], cipher, found[1])
    except ssl.SSLError as e:
        return ("handshake", str(e))
    except (OSError, http.client.HTTPException) as e:
        return ("failed", str(e))


def expected(case):
    error = case["error"]
    if error is None:
        return "served"
    if error in START_REFUSED:
        return "start refused"
    if error in HANDSHAKE:
        return "handshake refused"
    if error in FAILED:
        return "request failed"
    if error in UNAUTHORIZED:
        return "401"
    raise AssertionError(f"an expected error this replay does not know: "
                         f"{error}")


def outcome(binary, work, case):
    config = case["config"]
    if config:
        config = config.replace("testdata/", "")
    exporter = Exporter(binary, work, config or None)
    try:
        if not exporter.started:
            return "start refused", exporter
        got = request(exporter.port, work, case)
        if got[0] == "status":
            # Plain HTTP to a TLS port: a 400 that says so, as Go's server
            # answers it (the toolkit's client reads its body as the error).
            if got[1] == 400 and case["error"] in FAILED:
                return "request failed", exporter
            if case.get("actual") and got[2] != GO_SUITES[case["actual"]]:
                return f"served with {got[2]}", exporter
            return {200: "served", 401: "401"}.get(
                got[1], f"status {got[1]}"), exporter
        if got[0] == "handshake":
            # Plain HTTP to a TLS port, or TLS to a plain one, fails in the
            # handshake here; the toolkit's words differ, the outcome not.
            return ("request failed" if case["error"] in FAILED
                    else "handshake refused"), exporter
        return "request failed", exporter
    finally:
        exporter.said = exporter.stop()


def handler_cases(binary, work):
    """handler_test.go, written out: the cache of checks under 300
    concurrent logins, a made-up user twice, CVE-2022-46146's cache
    poisoning, and the configured headers."""
    problems = []
    exporter = Exporter(binary, work, "web_config_users_noTLS.good.yml")
    try:
        def status(user, password):
            # An unknown name may be checked at bob's cost 18, longer than
            # a request waits for its check (see DIFFERENCES): its 503 is
            # followed, once the check ends, by the remembered answer.
            deadline = time.monotonic() + 60
            while True:
                got = request(exporter.port, work,
                              {"user": user, "password": password})
                code = got[1] if got[0] == "status" else got[0]
                if code != 503 or time.monotonic() > deadline:
                    return code
                time.sleep(1)

        if status("alice", "alice123") != 200 or \
                status("alice", "alice1234") != 401:
            problems.append("TestBasicAuthCache: the first logins")
        results = []
        lock = threading.Lock()

        def login(password, want):
            got = status("alice", password)
            with lock:
                results.append(got == want)
        threads = [threading.Thread(target=login, args=args)
                   for _ in range(150)
                   for args in (("alice123", 200), ("alice1234", 401))]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if not all(results):
            problems.append(f"TestBasicAuthCache: {results.count(False)} of "
                            f"300 concurrent logins answered otherwise")
        for attempt in ("cold", "cached"):
            if status("fakeuser", "fakepassword") != 401:
                problems.append(f"TestBasicAuthWithFakepassword ({attempt})")
        poison = ("alice$2y$12$1DpfPeqF9HzHJt.EWswy1exHluGfbhnn3yXhR7Xes6m3"
                  "WJqFg0Wby", "fakepassword")
        bypass = ("alice", "$2y$10$QOauhQNbBCuQDKes6eFzPeMqBSjb7Mr5DUmpZ/Vc"
                  "Ed00UAV/LDeSifakepassword")
        if status(*poison) != 401 or status(*bypass) != 401:
            problems.append("TestByPassBasicAuthVuln")
    finally:
        exporter.stop()
    exporter = Exporter(binary, work, "web_config_headers.good.yml")
    try:
        got = request(exporter.port, work, {})
        want = {"Strict-Transport-Security":
                "max-age=31536000; includeSubDomains",
                "X-Frame-Options": "deny", "X-Content-Type-Options": "nosniff",
                "X-XSS-Protection": "1"}
        if got[0] != "status" or any(got[3].get(k) != v
                                     for k, v in want.items()):
            problems.append(f"TestHTTPHeaders: {got}")
    finally:
        exporter.stop()
    return problems


def toolkit(kept):
    """The toolkit's web folder: the installed package's, or one unpacked
    from the package under `kept`."""
    installed = os.path.join("/", WEB)
    if os.path.isdir(installed):
        return installed
    return os.path.join(unpacked_package(PACKAGE, kept), WEB)


def main():
    binary, monfile, kept = sys.argv[1], sys.argv[2], sys.argv[3]
    global TOOLKIT
    TOOLKIT = toolkit(kept)
    with open(os.path.join(TOOLKIT, "tls_config_test.go")) as f:
        source = f.read()
    cases = []
    for function in ("TestYAMLFiles", "TestServerBehaviour", "TestUsers"):
        cases += [dict(c, test=function) for c in go_cases(source, function)]
    assert len(cases) >= 40, f"only {len(cases)} cases read from the toolkit"
    work = tempfile.mkdtemp(prefix="zidev-toolkit-")
    try:
        for name in os.listdir(os.path.join(TOOLKIT, "testdata")):
            shutil.copy(os.path.join(TOOLKIT, "testdata", name), work)
        subprocess.run([monfile, "create", "monfile.mem", "-n", "3"],
                       cwd=work, check=True, stdout=subprocess.DEVNULL)
        problems = []
        for case in cases:
            want = expected(case)
            got, exporter = outcome(binary, work, case)
            label = f"{case['test']}/{case['name']}"
            allowed = {want}
            if case["name"] in DIFFERENCES:
                allowed = DIFFERENCES[case["name"]][0]
            if got not in allowed:
                problems.append(f"{label}: the toolkit's test expects "
                                f"{want} ({case['error']}), the exporter: "
                                f"{got}\n    {exporter.said.strip()}")
        # TestConfigReloading: the toolkit serves a configuration that
        # requires verified client certificates without a CA (and fails
        # every handshake); the exporter refuses it at the start.
        blocking = Exporter(binary, work, "web_config_noAuth.good.blocking.yml")
        if blocking.started:
            problems.append("TestConfigReloading: RequireAndVerifyClientCert "
                            "without a CA was served")
        blocking.stop()
        problems += handler_cases(binary, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if problems:
        sys.exit("the exporter parts from exporter-toolkit's tests:\n" +
                 "\n".join(problems))
    print(f"ok: {len(cases)} of exporter-toolkit's table cases and its "
          f"handler tests behave alike")


if __name__ == "__main__":
    main()
