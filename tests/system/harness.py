#!/usr/bin/env python3
"""Boot-test harness: boots a Vorna image on QEMU malta, reads the serial console
until the case's expectations are met, QEMU ends or the time limit passes, then
ends QEMU. A run fails on a panic, an oops, an unexpected warning, a missing or
out-of-order expected line, a line the case forbids, a once-only line missing or
repeated, a failed in-kernel test,
or the time limit.

    harness.py --case NAME --config up|mt|gic [--build DIR] [--log FILE]
"""
import argparse
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, HERE)

import qemu  # noqa: E402
from cases import CASES  # noqa: E402

STAMP = re.compile(r"^\[\s*\d+\.\d{6}\] ")
FATAL = [
    re.compile(r"Kernel panic"),
    re.compile(r"\bOops\b"),
    re.compile(r"^(\[\s*\d+\.\d{6}\] )?WARNING:"),
    re.compile(r"Unable to handle kernel"),
]
KTEST_RESULT = re.compile(r"(?:^|\] )(ok|not ok) (\d+) - (\S+)")
# A user program's runner names a failed case this way.
GTEST_FAILED = re.compile(r"^\[  FAILED  \] (\S+)$")
KTEST_SUMMARY = re.compile(r"(?:^|\] )(\d+) passed, (\d+) failed(?:, \d+ skipped)?$")


class Run:
    def __init__(self, case, config):
        self.case = case
        self.config = config
        self.lines = []
        self.errors = []
        self.expect = list(case.expect_for(config))
        self.found = 0
        self.summary = None
        self.ktest_failures = []
        self.once_seen = [0] * len(case.once)

    def feed(self, line):
        self.lines.append(line)
        for pat in FATAL:
            if pat.search(line) and not any(a in line for a in self.case.allow):
                self.errors.append(f"fatal console line: {line}")
        for text in self.case.forbid:
            if text in line:
                self.errors.append(f"forbidden console line: {line}")
        for i, text in enumerate(self.case.once):
            if text in line:
                self.once_seen[i] += 1
                if self.once_seen[i] > 1:
                    self.errors.append(f"console line seen again (once only): {line}")
        if self.case.ktest:
            m = KTEST_RESULT.search(line)
            if m and m.group(1) == "not ok":
                self.ktest_failures.append(m.group(3))
            m = GTEST_FAILED.search(line)
            if m:
                self.ktest_failures.append(m.group(1))
            m = KTEST_SUMMARY.search(line)
            if m:
                self.summary = (int(m.group(1)), int(m.group(2)))
        if self.found < len(self.expect):
            want = self.expect[self.found]
            if want.matches(line):
                if want.stamped and not STAMP.match(line):
                    self.errors.append(f"expected a time stamp on: {line}")
                self.found += 1

    def done(self):
        if self.errors:
            return True
        if self.case.expect_exit:
            return False  # only QEMU's own end completes the run
        if self.case.ktest:
            return self.summary is not None and self.found == len(self.expect)
        return self.found == len(self.expect)

    def verdict(self, exited, timed_out):
        errs = list(self.errors)
        if self.found < len(self.expect):
            errs.append(f"never saw (in order): {self.expect[self.found].text!r}")
        for text, seen in zip(self.case.once, self.once_seen):
            if not seen:
                errs.append(f"never saw (once only): {text!r}")
        if self.case.ktest:
            if self.summary is None:
                errs.append("no 'N passed, N failed' summary from the in-kernel tests")
            else:
                passed, failed = self.summary
                if failed or self.ktest_failures:
                    errs.append(f"in-kernel test failures: {', '.join(self.ktest_failures)}")
                if passed == 0:
                    errs.append("no in-kernel test ran")
        if self.case.expect_exit and not exited:
            errs.append("QEMU did not exit: the machine never restarted")
        if timed_out and not errs:
            errs.append("time limit reached")
        return errs


def run_case(case, config, build, log=None, timeout=None):
    kernel = os.path.join(build, case.image)
    initrd = None
    if case.initrd_size:
        with tempfile.NamedTemporaryFile(prefix="initrd-", delete=False) as f:
            f.write(bytes(case.initrd_size))
            initrd = f.name
    try:
        for i in range(case.repeat):
            run, errs = boot_case(case, config, kernel, initrd, log, timeout)
            if errs:
                if case.repeat > 1:
                    errs = [f"boot {i + 1} of {case.repeat}: {e}" for e in errs]
                break
        return run, errs
    finally:
        if initrd:
            os.unlink(initrd)


def boot_case(case, config, kernel, initrd, log, timeout):
    cmd = qemu.qemu_command(config, kernel, case.append, initrd=initrd, memory=case.memory,
                            icount=case.icount)
    run = Run(case, config)
    limit = time.monotonic() + (timeout or case.timeout)
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, start_new_session=True)
    buf = b""
    exited = timed_out = False
    try:
        while True:
            left = limit - time.monotonic()
            if left <= 0:
                timed_out = True
                break
            ready, _, _ = select.select([proc.stdout], [], [], min(left, 0.5))
            if ready:
                chunk = os.read(proc.stdout.fileno(), 4096)
                if not chunk:
                    exited = True
                    break
                buf += chunk
                # The verdict rests on the lines up to the one that completes
                # the run, however the console's output was cut into reads: a
                # boot that ends in the missing-init panic right after its
                # last expected line still passes.
                while b"\n" in buf and not run.done():
                    raw, buf = buf.split(b"\n", 1)
                    run.feed(raw.decode("latin-1").rstrip("\r"))
                if run.done():
                    buf = b""
                    break
            elif proc.poll() is not None:
                exited = True
                break
    finally:
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()
    if buf:
        run.feed(buf.decode("latin-1").rstrip("\r"))
    if log:
        with open(log, "w") as f:
            f.write("\n".join(run.lines) + "\n")
    return run, run.verdict(exited, timed_out)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--case", required=True, choices=sorted(CASES))
    ap.add_argument("--config", required=True, choices=sorted(qemu.CONFIGS))
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--log")
    ap.add_argument("--timeout", type=float)
    a = ap.parse_args()
    run, errs = run_case(CASES[a.case], a.config, a.build, a.log, a.timeout)
    if errs:
        print("\n".join(run.lines[-60:]))
        for e in errs:
            print(f"FAIL {a.case}/{a.config}: {e}")
        print("0 passed, 1 failed")
        return 1
    print(f"PASS {a.case}/{a.config}: {run.found} expected lines"
          + (f", in-kernel {run.summary[0]} passed" if run.summary else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
