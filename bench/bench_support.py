"""What the Python benchmarks share: the release build's programs (built
when missing), the tools a benchmark needs, the scraper's credentials and
a TLS client context that trusts any certificate (the benchmarks measure
what is served, not who serves it)."""

import base64
import os
import shutil
import ssl
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

LOGIN = "Basic " + base64.b64encode(b"prometheus:pw").decode()
TLS = ssl.create_default_context()
TLS.check_hostname = False
TLS.verify_mode = ssl.CERT_NONE


def release_programs(binary=None):
    """(exporter, monfile tool): `binary` or the release build's exporter,
    and the release build's monfile tool; builds them when missing."""
    exporter = binary or os.path.join(ROOT, "build", "release", "exporter",
                                      "zidev-prometheus-exporter")
    monfile = os.path.join(ROOT, "build", "release", "tools", "monfile",
                           "zidev-monfile")
    if not os.access(monfile, os.X_OK) or not os.access(exporter, os.X_OK):
        subprocess.run([os.path.join(ROOT, "scripts", "build-release")],
                       check=True, stdout=subprocess.DEVNULL)
    return exporter, monfile


def require(*tools):
    """Ends the benchmark, saying so, when one of `tools` is missing."""
    for tool in tools:
        if shutil.which(tool) is None:
            sys.exit(f"{tool} is not installed (scripts/deps installs it)")
