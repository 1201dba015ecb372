#!/usr/bin/env python3
"""The o32 system-call data file and the generator that turns it into the
kernel's sys_call_table and the user runtime's numbers and stubs."""
import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import syscalltbl  # noqa: E402

TABLE = os.path.join(ROOT, "arch", "mips", "kernel", "syscalls", "syscall_o32.tbl")
SCRIPT = os.path.join(ROOT, "scripts", "syscalltbl.py")

# The numbers without a call, as the call list states them apart from its rows.
FREE = {4017, 4018, 4028, 4031, 4032, 4035, 4044, 4048, 4051, 4053, 4056, 4058, 4068,
        4069, 4082, 4084, 4086, 4098, 4101, 4110, 4112, 4113, 4123, 4127, 4130, 4134,
        4135, 4137, 4150, 4153, 4187, 4189, 4208, 4209, 4221, 4247, 4268, 4269, 4270,
        4277, 4279, 4287, 4308, 4311, 4318, 4333, 4345, 4346, 4357, 4363, 4364, 4365,
        4367, *range(4369, 4393), 4415, 4425, 4426, 4427, 4444, 4445, 4446, 4447,
        4450, 4451, 4453, 4459, 4460, 4461, 4462}


def load():
    with open(TABLE) as f:
        return syscalltbl.parse(f.read(), TABLE)


class DataFile(unittest.TestCase):
    def setUp(self):
        self.rows = load()

    def test_shape(self):
        self.assertEqual(len(self.rows), 470)
        self.assertEqual([r.number for r in self.rows], list(range(4000, 4470)))
        free = {r.number for r in self.rows if r.name is None}
        self.assertEqual(len(FREE), 92)
        self.assertEqual(free, FREE)
        names = [r.name for r in self.rows if r.name]
        self.assertEqual(len(names), len(set(names)))

    def test_rows(self):
        by_number = {r.number: r for r in self.rows}
        for number, name, entry in [
                (4000, "syscall", "sys_syscall"),
                (4001, "exit", "sys_exit"),
                (4002, "fork", "__sys_fork"),
                (4003, "read", "sys_read"),
                (4004, "write", "sys_write"),
                (4042, "pipe", "sysm_pipe"),
                (4090, "mips_mmap", "sys_mips_mmap"),
                (4120, "clone", "__sys_clone"),
                (4149, "sysmips", "__sys_sysmips"),
                (4239, "sched_setaffinity", "mipsmt_sys_sched_setaffinity"),
                (4240, "sched_getaffinity", "mipsmt_sys_sched_getaffinity"),
                (4246, "exit_group", "sys_exit_group"),
                (4283, "set_thread_area", "sys_set_thread_area"),
                (4393, "semget", "sys_semget"),
                (4435, "clone3", "__sys_clone3"),
                (4469, "file_setattr", "sys_file_setattr")]:
            r = by_number[number]
            self.assertEqual((r.name, r.entry), (name, entry), number)


class Generator(unittest.TestCase):
    SAMPLE = ("4000 syscall sys_syscall no\n"
              "4001 - ni   # free\n"
              "\n"
              "4002 read sys_read yes\n"
              "4003 pipe sysm_pipe no\n")

    def generate(self, text):
        with tempfile.TemporaryDirectory() as d:
            tbl = os.path.join(d, "t.tbl")
            with open(tbl, "w") as f:
                f.write(text)
            outs = {k: os.path.join(d, "out", k) for k in ("kernel", "header", "stubs")}
            run = subprocess.run([sys.executable, SCRIPT, tbl] +
                                 [a for k, p in outs.items() for a in (f"--{k}", p)],
                                 capture_output=True, text=True)
            result = {"rc": run.returncode, "stderr": run.stderr}
            for k, p in outs.items():
                if os.path.exists(p):
                    with open(p) as f:
                        result[k] = f.read()
            return result

    def test_kernel_table(self):
        out = self.generate(self.SAMPLE)
        self.assertEqual(out["rc"], 0, out["stderr"])
        words = [line.split()[1] for line in out["kernel"].splitlines()
                 if line.strip().startswith(".word")]
        # Free numbers and handlers not built yet both go to sys_ni_syscall.
        self.assertEqual(words, ["sys_ni_syscall", "sys_ni_syscall", "sys_read", "sys_ni_syscall"])
        self.assertIn("sys_call_table:", out["kernel"])

    def test_user_header_and_stubs(self):
        out = self.generate(self.SAMPLE)
        header = out["header"]
        for line in ("#define __NR_syscall 4000", "#define __NR_read 4002",
                     "#define __NR_pipe 4003", "long sc_read(...);", "long sc_pipe(int fd[2]);"):
            self.assertIn(line, header)
        self.assertNotIn("4001", header)
        stubs = out["stubs"]
        for sym, number in (("sc_syscall", 4000), ("sc_read", 4002), ("sc_pipe", 4003)):
            body = stubs.split(f"{sym}:\n", 1)[1].split(".size", 1)[0]
            self.assertIn(f"li $2, {number}\n", body)
            self.assertIn("syscall\n", body)
        self.assertIn("sw $3, 4($4)", stubs.split("sc_pipe:\n", 1)[1])

    def test_full_table_generates(self):
        with open(TABLE) as f:
            out = self.generate(f.read())
        self.assertEqual(out["rc"], 0, out["stderr"])
        self.assertEqual(out["kernel"].count(".word"), 470)
        self.assertEqual(out["header"].count("#define __NR_"), 378)
        self.assertEqual(out["stubs"].count("\tsyscall\n"), 378)

    def test_malformed_tables_are_refused(self):
        for text, why in [
                ("4001 read sys_read no\n", "does not start at 4000"),
                ("4000 a sys_a no\n4002 b sys_b no\n", "gap"),
                ("4000 a sys_a no\n4000 b sys_b no\n", "repeated number"),
                ("4000 a sys_a no\n4001 a sys_b no\n", "name used twice"),
                ("4000 a sys_a maybe\n", "bad built field"),
                ("4000 a sys_a\n", "missing built field"),
                ("4000 - sys_a no\n", "free name with an entry"),
                ("4000 a ni no\n", "ni as an entry"),
                ("4000 a-b sys_a no\n", "name not an identifier"),
                ("x000 a sys_a no\n", "bad number"),
                ("# only a comment\n", "no rows")]:
            out = self.generate(text)
            self.assertNotEqual(out["rc"], 0, why)
            self.assertIn("syscalltbl:", out["stderr"], why)
            self.assertNotIn("kernel", out, why)


if __name__ == "__main__":
    unittest.main()
