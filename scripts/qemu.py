#!/usr/bin/env python3
"""Runs vmvorna on QEMU's malta board in one of the reference configurations."""
import argparse
import os
import sys

CONFIGS = {
    "up": ["-M", "malta", "-cpu", "24Kf", "-m", "256"],
    "mt": ["-M", "malta", "-cpu", "34Kf", "-smp", "2", "-m", "256"],
    "gic": ["-M", "malta", "-cpu", "P5600", "-smp", "2", "-m", "256"],
}


def qemu_command(config, kernel, append="", initrd=None, memory=None, gdb=False, icount=False):
    args = ["qemu-system-mips"] + list(CONFIGS[config])
    if memory:
        i = args.index("-m")
        args[i + 1] = str(memory)
    if icount:
        # One guest instruction per virtual nanosecond: the guest's clocks count
        # instructions, whatever the host's load.
        args += ["-icount", "shift=0"]
    args += ["-nographic", "-no-reboot", "-monitor", "none", "-serial", "stdio",
             "-kernel", kernel]
    if append:
        args += ["-append", append]
    if initrd:
        args += ["-initrd", initrd]
    if gdb:
        args += ["-s", "-S"]
    return args


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--config", default="up", choices=sorted(CONFIGS))
    ap.add_argument("--kernel", required=True)
    ap.add_argument("--append", default="")
    ap.add_argument("--initrd")
    ap.add_argument("--memory")
    ap.add_argument("--gdb", action="store_true")
    ap.add_argument("--interactive", action="store_true")
    a = ap.parse_args()
    cmd = qemu_command(a.config, a.kernel, a.append, a.initrd, a.memory, a.gdb)
    if a.gdb:
        print("qemu: waiting for gdb-multiarch on localhost:1234", file=sys.stderr)
    os.execvp(cmd[0], cmd)


if __name__ == "__main__":
    main()
