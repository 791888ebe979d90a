"""The benchmarks of the pieces (Google Benchmark's tolvane_bench), run for
their JSON, and their figures in the table's units."""

import json
import os
import subprocess
import sys

from benchlib import state

bench_tool = ""


def run(name, benchmark_filter):
    """The benchmarks the filter picks, as Google Benchmark's JSON lists them."""
    output = os.path.join(state.work, name + ".json")
    errors = os.path.join(state.work, name + ".err")
    with open(output, "w") as out, open(errors, "w") as err:
        result = subprocess.run([bench_tool, "--benchmark_min_time=1",
                                 "--benchmark_filter=" + benchmark_filter,
                                 "--benchmark_format=json"], cwd=state.work, stdout=out, stderr=err)
    if result.returncode != 0:
        with open(errors) as err:
            sys.stderr.write(err.read())
        raise SystemExit(1)
    with open(output) as out:
        return json.load(out)["benchmarks"]


def field(benchmarks, name, key):
    """A field of the first benchmark whose name starts with name; "nan"
    where there is none."""
    for benchmark in benchmarks:
        if benchmark["name"].startswith(name):
            value = benchmark.get(key)
            return "nan" if value is None or value is False else value
    return "nan"


def scaled(value, unit, factors):
    return float(value) * factors.get(unit, 1)


def ms(benchmarks, name, key):
    value = scaled(field(benchmarks, name, key), field(benchmarks, name, "time_unit"),
                   {"us": 0.001, "ns": 0.000001})
    return "%.2f" % value


def us(benchmarks, name, key, digits=3):
    value = scaled(field(benchmarks, name, key), field(benchmarks, name, "time_unit"),
                   {"ms": 1000, "ns": 0.001})
    return "%.*f" % (digits, value)


def plain(benchmarks, name, key, digits):
    return "%.*f" % (digits, float(field(benchmarks, name, key)))


def count(benchmarks, name, key):
    """A counter as a whole number where it is one, as jq prints it."""
    value = field(benchmarks, name, key)
    if isinstance(value, float) and value.is_integer():
        return str(int(value))
    return str(value)
