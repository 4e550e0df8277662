#!/usr/bin/env python3
"""Checks the shipped monitoring: the rules with promtool (check and unit
tests), and the Grafana dashboard: valid JSON with job and instance
selectors, every panel query parsed by promtool (through a rules file made
from the panels), and every metric a query names served by the exporter
(from a one-shot scrape of a file laid out like a server's) or recorded by
the rules."""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

import yaml  # Debian's python3-yaml

# Words of PromQL that are not metric names.
KEYWORDS = {"by", "without", "on", "ignoring", "group_left", "group_right",
            "bool", "and", "or", "unless", "offset", "inf", "nan"}
# Template variables, replaced by what Grafana would put there.
VARIABLES = {"$job": "viz", "$instance": ".*", "$__rate_interval": "5m",
             "$__interval": "1m", "${datasource}": "prometheus"}


def run(command, **kwargs):
    result = subprocess.run(command, capture_output=True, text=True,
                            timeout=120, **kwargs)
    if result.returncode != 0:
        sys.exit(f"{' '.join(command)} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def metric_names(expr):
    """The metric names an expression selects."""
    text = re.sub(r'"(?:[^"\\]|\\.)*"', '""', expr)           # strings
    text = re.sub(r"\{[^}]*\}", "", text)                    # label matchers
    text = re.sub(r"\[[^\]]*\]", "", text)                   # ranges
    text = re.sub(r"\b(by|without|on|ignoring|group_left|group_right)\s*\([^)]*\)",
                  "", text)                                  # label lists
    names = set()
    for match in re.finditer(r"[a-zA-Z_:][a-zA-Z0-9_:]*", text):
        word = match.group(0)
        rest = text[match.end():].lstrip()
        if rest.startswith("("):                             # a function
            continue
        if word.lower() in KEYWORDS:
            continue
        names.add(word)
    return names


def served_names(exporter, monfile, work):
    run([monfile, "create", "monfile.mem", "-n", "2"], cwd=work)
    scrape = run([exporter, "-o", "monfile.mem"], cwd=work)
    names = set()
    for line in scrape.splitlines():
        if line.startswith("# TYPE "):
            name, kind = line.split()[2:4]
            names.add(name)
            if kind == "summary":
                names.update({name + "_sum", name + "_count"})
    return names


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--monitoring", required=True)
    parser.add_argument("--exporter", required=True)
    parser.add_argument("--monfile", required=True)
    args = parser.parse_args()
    rules = os.path.join(args.monitoring, "rules.yml")

    run(["promtool", "check", "rules", rules])
    print(run(["promtool", "test", "rules", "rules_test.yml"],
              cwd=args.monitoring).strip())

    with open(os.path.join(args.monitoring, "dashboard.json")) as f:
        dashboard = json.load(f)
    variables = {v["name"] for v in dashboard["templating"]["list"]}
    assert {"datasource", "job", "instance"} <= variables, variables
    assert dashboard["schemaVersion"] >= 36, "an old Grafana schema"

    expressions = []
    for panel in dashboard["panels"]:
        if panel["type"] == "row":
            continue
        assert panel.get("targets"), f"panel {panel['title']} has no query"
        for target in panel["targets"]:
            expr = target["expr"]
            assert '$job' in expr and '$instance' in expr, \
                f"{panel['title']}: {expr} ignores the selectors"
            for name, value in VARIABLES.items():
                expr = expr.replace(name, value)
            expressions.append((panel["title"], expr))
    assert expressions, "no panel queries"

    with tempfile.TemporaryDirectory(prefix="zidev-monitoring-") as work:
        # promtool parses every query as a recording rule's expression.
        panel_rules = os.path.join(work, "panels.yml")
        with open(panel_rules, "w") as f:
            f.write("groups:\n  - name: dashboard\n    rules:\n")
            for i, (_, expr) in enumerate(expressions):
                f.write(f"      - record: dashboard:panel_{i}\n"
                        f"        expr: {json.dumps(expr)}\n")
        run(["promtool", "check", "rules", panel_rules])

        known = served_names(args.exporter, args.monfile, work) | {"up"}
        with open(rules) as f:
            known |= {r["record"] for g in yaml.safe_load(f)["groups"]
                      for r in g["rules"] if "record" in r}
        unknown = []
        for title, expr in expressions:
            for name in sorted(metric_names(expr) - known):
                unknown.append(f"{title}: {name}")
        assert not unknown, "metrics the exporter does not serve:\n" + "\n".join(unknown)

        # The rules' queries name served or recorded metrics too.
        with open(rules) as f:
            groups = yaml.safe_load(f)["groups"]
        for rule in (r for g in groups for r in g["rules"]):
            missing = metric_names(rule["expr"]) - known
            assert not missing, f"rule {rule['expr']!r} names {sorted(missing)}"

    print(f"ok: {len(expressions)} dashboard queries parse and name served metrics")


if __name__ == "__main__":
    main()
