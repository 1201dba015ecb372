#!/usr/bin/env python3
"""Guest benchmarks: boots the test image with "ktest=bench" under QEMU
-icount shift=0, and then with each benchmark program of BENCH_PROGRAMS as
init, and prints each benchmark in guest instructions per operation.

Under -icount shift=0 the guest executes one instruction per virtual
nanosecond, and malta's CP0 Count, which get_cycles() reads, ticks every
COUNT_NS virtual nanoseconds; the kernel reports cycles and this script turns
them into instructions. The figures depend only on the code measured, never on
the host's load, so they compare across runs and machines.

    bench.py [--config up|mt ...] [--build DIR]
"""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import harness  # noqa: E402
from cases import Case, Expect, init_exit  # noqa: E402

# Checked on all three configurations (QEMU 7.2) by booting with "-rtc clock=vm",
# which puts the RTC on the same virtual clock: the kernel's calibration of
# Count against it reads "CPU frequency 333.33 MHz", Count counting at half that.
COUNT_NS = 6

# Not gic: under -icount QEMU 7.2 stops there after the clock set-up, before
# the first tick, spinning with its gdb stub unresponsive. up and mt tick from
# the CP0 timer and run.
CONFIGS = ("up", "mt")

REPORT = re.compile(r"bench: (\S+): (\d+) cycles per (\d+)$")
# A benchmark measured against a floor: "bench: NAME: R times FLOOR".
RATIO = re.compile(r"bench: (\S+): [\d.]+ times (\S+)$")

RATIOS = {}

BENCH = Case(image="vmvorna-test", append="ktest=bench", ktest=True, icount=True, timeout=300.0)

# User programs (tests/system/<name>.cpp) that time user-visible paths with the
# same reports; each runs as init and must end with status 0.
BENCH_PROGRAMS = ("entry_bench", "fault_bench")


def program_case(name):
    return Case(image="vmvorna-test", append=f"init=/test/{name}", ktest=True, icount=True,
                expect=(f"Run /test/{name} as init process", Expect(init_exit(0), stamped=False)),
                allow=(init_exit(0),), timeout=300.0)


def run_config(config, build):
    """{name: instructions per operation} for one configuration, or the errors."""
    figures, errs, runs = {}, [], []
    for case in (BENCH, *(program_case(p) for p in BENCH_PROGRAMS)):
        run, case_errs = harness.run_case(case, config, build)
        runs.append(run)
        errs += [f"{case.append}: {e}" for e in case_errs]
        found = False
        for line in run.lines:
            m = REPORT.search(line)
            if m:
                cycles, ops = int(m.group(2)), int(m.group(3))
                figures[m.group(1)] = cycles * COUNT_NS / ops
                found = True
            m = RATIO.search(line)
            if m:
                RATIOS.setdefault((m.group(1), m.group(2)), None)
        if not found and not case_errs:
            errs.append(f"{case.append}: no 'bench:' report in the console output")
    lines = [line for run in runs for line in run.lines]
    return figures, errs, lines


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--config", action="append", choices=CONFIGS,
                    help="configuration to run (repeatable; default: up and mt)")
    ap.add_argument("--build", default=os.path.join(harness.ROOT, "build"))
    a = ap.parse_args()
    configs = a.config or list(CONFIGS)

    results, failed = {}, False
    for config in configs:
        figures, errs, lines = run_config(config, a.build)
        if errs:
            failed = True
            print("\n".join(lines[-40:]))
            for e in errs:
                print(f"FAIL bench/{config}: {e}")
        results[config] = figures

    names = []
    for config in configs:
        names += [n for n in results[config] if n not in names]
    width = max([len(n) for n in names] + [len(f"{a} / {b}") for a, b in RATIOS] + [len("benchmark")])
    print("guest instructions per operation (QEMU -icount shift=0)")
    print(f"{'benchmark':<{width}}" + "".join(f"{c:>8}" for c in configs))
    for n in names:
        cells = "".join(f"{results[c][n]:>8.0f}" if n in results[c] else f"{'-':>8}"
                        for c in configs)
        print(f"{n:<{width}}{cells}")
    for a, b in RATIOS:
        label = f"{a} / {b}"
        cells = "".join(f"{results[c][a] / results[c][b]:>8.1f}"
                        if a in results[c] and results[c].get(b) else f"{'-':>8}" for c in configs)
        print(f"{label:<{width}}{cells}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
