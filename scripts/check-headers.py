#!/usr/bin/env python3
"""Fails when a compiled file included a header from outside the project tree
and the compiler's resource directory (the build is freestanding)."""
import argparse
import os
import sys


def deps(path):
    with open(path) as f:
        text = f.read().replace("\\\n", " ")
    for line in text.splitlines():
        if ":" not in line:
            continue
        target, _, rest = line.partition(":")
        for dep in rest.split():
            yield dep


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--allow", action="append", default=[])
    ap.add_argument("depfiles", nargs="*")
    args = ap.parse_args()
    allowed = [os.path.realpath(args.root)] + [os.path.realpath(a) for a in args.allow]
    bad = set()
    for d in args.depfiles:
        if not os.path.exists(d):
            continue
        for dep in deps(d):
            real = os.path.realpath(os.path.join(args.root, dep))
            if not any(real == a or real.startswith(a + os.sep) for a in allowed):
                bad.add((d, dep))
    for d, dep in sorted(bad):
        print(f"check-headers: {d}: includes {dep}, outside the project", file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
