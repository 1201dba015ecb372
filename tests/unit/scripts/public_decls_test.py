#!/usr/bin/env python3
"""The public-declaration report: which names a header declares, what counts
as a use, and when the run fails against its allowlist."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import public_decls  # noqa: E402

SCRIPT = os.path.join(ROOT, "scripts", "public_decls.py")


def declared(header, macros_text=""):
    macros = public_decls.split_preprocessor(public_decls.strip_comments(macros_text))[1]
    with tempfile.NamedTemporaryFile("w", suffix=".h", delete=False) as f:
        f.write(header)
    try:
        return public_decls.header_declarations(f.name, macros)
    finally:
        os.unlink(f.name)


class Declarations(unittest.TestCase):
    def test_table(self):
        cases = [
            ("int f(int a, int b);", ["f"]),
            ("extern int v;", ["v"]),
            ("extern const char *argv[MAX + 2];", ["argv"]),
            ("extern const ops a, b,\n\tc;", ["a", "b", "c"]),
            ("extern void (*hook)(int);", ["hook"]),
            ("void take(void (*cb)(int), int n);", ["take"]),
            ('extern "C" [[noreturn]] void start();', ["start"]),
            ('extern "C" {\nint g();\n}\nint h();', ["g", "h"]),
            ("irq_desc *to_desc(unsigned int irq);", ["to_desc"]),
            # Bodies, constants, types and internal linkage declare nothing public.
            ("static inline int s() { return 1; }\nint after();", ["after"]),
            ("inline int i();", []),
            ("constexpr int K = 3;", []),
            ("const int C = 3;", []),
            ("struct S { int (*op)(int); int m; };\nint after();", ["after"]),
            ("struct fwd;\nenum class e { a, b };", []),
            ("typedef int (*fn_t)(int);\nusing u = int;", []),
            ("template <typename T> bool w(T t)\n{\n\treturn t();\n}\nvoid after();", ["after"]),
            ("struct O { bool operator==(const O &) const; };", []),
        ]
        for text, names in cases:
            self.assertEqual(declared(text), names, text)

    def test_attribute_macros_around_the_name(self):
        macros = "#define __cold __attribute__((cold))\n#define __must_check\n" \
                 "#define __printf(a, b) __attribute__((format(printf, a, b)))\n" \
                 "#define __setup_start __start_x\n"
        self.assertEqual(declared("__printf(1, 2) int pr(const char *f, ...) __cold;", macros), ["pr"])
        self.assertEqual(declared("__must_check int take();", macros), ["take"])
        # A macro that renames an object is no attribute: the name stays.
        self.assertEqual(declared("extern const opt __setup_start[];", macros), ["__setup_start"])


class Uses(unittest.TestCase):
    def toks(self, text):
        return public_decls.tokens(text)

    def flags(self, text, name):
        toks = self.toks(text)
        return [public_decls.is_declarator(toks, k, {"irq_desc", "u32"}, set())
                for k, t in enumerate(toks) if t == name]

    def test_declarators_are_no_use(self):
        self.assertEqual(self.flags("u32 f;", "f"), [True])
        self.assertEqual(self.flags("irq_desc *f(int);", "f"), [True])
        self.assertEqual(self.flags("unsigned int (*f)(irq_desc *d);", "f"), [True])
        self.assertEqual(self.flags("extern const u32 a, f;", "f"), [True])

    def test_uses(self):
        self.assertEqual(self.flags("x = f(1);", "f"), [False])
        self.assertEqual(self.flags("g(a, f);", "f"), [False])
        self.assertEqual(self.flags("return f;", "f"), [False])
        self.assertEqual(self.flags("p = &f;", "f"), [False])
        self.assertEqual(self.flags("int a[] = { 1, f };", "f"), [False])


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "w") as f:
        f.write(textwrap.dedent(text))


class Report(unittest.TestCase):
    """A small tree with a stand-in nm that names what each object defines."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        r = self.root = self.tmp.name
        write(r, "include/vorna/x.h", """\
            struct ops { int (*only_inside)(int); };
            int used_outside(int);
            int only_inside(int);
            extern int var_inside;
            int test_only(void);
            int shared(void);
            void never_defined(void);
            """)
        write(r, "kernel/a/a.cpp", """\
            #include <vorna/x.h>
            int used_outside(int x) { return only_inside(x) + var_inside; }
            int only_inside(int x) { return x; }
            int var_inside;
            int test_only(void) { return 0; }
            """)
        write(r, "kernel/a/b.cpp", "int z() { return only_inside(2); }\n")
        write(r, "drivers/d/d.cpp", """\
            // only_inside(3) in a comment is no use, nor a member or a declarator.
            int d(ops *p) { int only_inside = 0; return used_outside(p->only_inside(1)); }
            int shared(void) { return 1; }
            """)
        write(r, "arch/mips/kernel/s.cpp", "int shared(void) { return 2; }\n")
        write(r, "tests/unit/kernel/a/a_test.cpp", "int t() { return test_only(); }\n")
        objs = {"kernel/a/a.cpp.o": ["_Z12used_outsidei", "_Z11only_insidei", "var_inside",
                                     "_Z9test_onlyv"],
                "kernel/a/b.cpp.o": ["_Z1zv"],
                "drivers/d/d.cpp.o": ["_Z1dP3ops", "_Z6sharedv"],
                "arch/mips/kernel/s.cpp.o": ["_Z6sharedv"]}
        lines = []
        for obj, syms in objs.items():
            path = os.path.join(r, "build/kernel", obj)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
            lines += [f"{path}: 00000000 T {s}" for s in syms]
        with open(os.path.join(r, "build/kernel/objects.list"), "w") as f:
            f.write(" ".join("build/kernel/" + o for o in objs))
        with open(os.path.join(r, "nm.out"), "w") as f:
            f.write("\n".join(lines) + "\n")
        self.nm = os.path.join(r, "nm")
        with open(self.nm, "w") as f:
            f.write(f"#!/bin/sh\ncat {os.path.join(r, 'nm.out')}\n")
        os.chmod(self.nm, 0o755)

    def tearDown(self):
        self.tmp.cleanup()

    def run_report(self, allow=None):
        args = [sys.executable, SCRIPT, "--root", self.root, "--objects", "build/kernel",
                "--nm", self.nm]
        if allow is not None:
            path = os.path.join(self.root, "allow")
            with open(path, "w") as f:
                f.write(allow)
            args += ["--allowlist", path]
        return subprocess.run(args, capture_output=True, text=True)

    def test_listing(self):
        public, listed, undefined = public_decls.analyse(
            self.root, os.path.join(self.root, "build/kernel"), self.nm)
        self.assertEqual({f: [n for n, _ in v] for f, v in listed.items()},
                         {"kernel/a": ["only_inside", "test_only", "var_inside"]})
        self.assertEqual(undefined, [("never_defined", "include/vorna/x.h")])

    def test_allowlist(self):
        r = self.run_report("kernel/a only_inside\nkernel/a var_inside  # why\n")
        self.assertEqual(r.returncode, 1, r.stdout + r.stderr)
        self.assertIn("kernel/a test_only", r.stderr)
        r = self.run_report("kernel/a only_inside\nkernel/a var_inside\nkernel/a test_only\n"
                            "kernel/a gone\n")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("no longer listed", r.stdout)
        self.assertIn("kernel/a gone", r.stdout)

    def test_without_objects(self):
        os.unlink(os.path.join(self.root, "build/kernel/objects.list"))
        for dirpath, _, files in os.walk(os.path.join(self.root, "build")):
            for f in files:
                os.unlink(os.path.join(dirpath, f))
        self.assertEqual(self.run_report("").returncode, 2)


if __name__ == "__main__":
    unittest.main()
