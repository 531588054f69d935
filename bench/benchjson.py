"""Reads Google Benchmark's JSON output (run with --benchmark_repetitions and aggregates only)."""
import json


def median_reader(path):
    """Returns a function giving a benchmark's median CPU time in nanoseconds, by run name."""
    runs = json.load(open(path))["benchmarks"]
    scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}

    def median_ns(name):
        for r in runs:
            if r["run_name"] == name and r.get("aggregate_name") == "median":
                return r["cpu_time"] * scale[r["time_unit"]]
        raise SystemExit("missing " + name)

    return median_ns


def median_counter(path, name, counter):
    """A counter's median over the repetitions of one benchmark."""
    runs = json.load(open(path))["benchmarks"]
    for r in runs:
        if r["run_name"] == name and r.get("aggregate_name") == "median":
            return r[counter]
    raise SystemExit("missing " + name)
