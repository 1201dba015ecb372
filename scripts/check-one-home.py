#!/usr/bin/env python3
"""Fails when a fact that has one home in the kernel is defined a second time or
spelled out by hand: the page size, the cache-line size, the PKMAP base, the
page-frame rounding helpers, GFP_RECLAIM_MASK, the bounded append, the sequence
count's read loop, and GFP masks written as bare numbers instead of their flags.

Run with the source root; --self-test first checks that each rule fires."""
import argparse
import os
import re
import sys
import tempfile

# Kernel sources, and the test headers that stand in for architecture headers.
SOURCE_DIRS = ("arch", "init", "kernel", "mm", "lib", "drivers", "fs", "include", "net",
               "security", "ipc", "crypto", "block", "tests/unit/support")
# Portable code: no page shift by hand here (architecture code has register fields
# at bit 12).
PORTABLE_DIRS = ("init", "kernel", "mm", "lib", "drivers", "fs", "include/vorna", "net",
                 "security", "ipc", "crypto", "block")
SUFFIXES = (".h", ".cpp", ".c", ".S")
# Retry loops that read_seqcount_stable cannot express: hrtimer_active answers
# "active" at once and also retries when the timer moved to another clock. The
# dentry cache hands a lockless lookup's sample to its caller, who confirms it
# later (after taking references that a retried run must give back), and its
# suite checks those samples the same way.
HAND_LOOPS = ("kernel/time/hrtimer.cpp", "fs/dcache.cpp", "fs/dcache_ktest.cpp")

# Each name is defined in exactly one file.
HOMES = {
    "PAGE_SHIFT": "arch/mips/include/arch/page.h",
    "PAGE_SIZE": "arch/mips/include/arch/page.h",
    "L1_CACHE_SHIFT": "arch/mips/include/arch/cache.h",
    "L1_CACHE_BYTES": "arch/mips/include/arch/cache.h",
    "SMP_CACHE_BYTES": "include/vorna/cache.h",
    "PKMAP_BASE": "arch/mips/include/arch/pgtable.h",
    "PFN_UP": "include/vorna/pfn.h",
    "PFN_DOWN": "include/vorna/pfn.h",
    "PFN_PHYS": "include/vorna/pfn.h",
    "PAGE_ALIGN": "include/vorna/pfn.h",
    "GFP_RECLAIM_MASK": "mm/internal.h",
    "strlcat": "lib/string.cpp",
    "read_seqcount_retry": "include/vorna/seqlock.h",
    "read_seqcount_stable": "include/vorna/seqlock.h",
}

# Second names for a fact that has one: page-size aliases, private page-frame
# helpers, cache-line constants.
ALIAS = re.compile(r"^(?:\w+_)?PAGE_(?:SIZE|SHIFT|BYTES)(?:_\w+)?$|^CACHE_PAGE$|"
                   r"^(?:pfn_up|pfn_down|pfn_phys|page_align)$|"
                   r"^\w*CACHE_?LINE\w*$|^\w*CACHE_BYTES$|^\w*PKMAP_\w*(?:BASE|AREA)$")

DEFINE = re.compile(r"#\s*define\s+(\w+)")
CONSTANT = re.compile(r"\b(?:constexpr|const)\b[^=;(){}]*?\b(\w+)\s*(?:=(?!=)|\{|\[)")
FUNCTION = re.compile(r"^\s*(?:template\s*<[^;{]*>\s*)?"
                      r"(?!(?:return|else|case|do|goto|new|delete|throw)\b)"
                      r"(?:[\w:<>,]+[\s*&]+)+(\w+)\s*\(")
PAGE_SHIFT_BY_HAND = re.compile(r"(?:<<|>>)\s*12\b")
CACHE_ALIGN_BY_HAND = re.compile(r"aligned\s*\(\s*64\s*\)")
PKMAP_LITERAL = re.compile(r"\b0x[fF][fF]800000")
RETRY_LOOP = re.compile(r"\bread_seqcount_retry\s*\(")
GFP_LITERAL = re.compile(r"\bconstexpr\s+gfp_t\s+(\w+)\s*=\s*(0x[0-9a-fA-F]+|\d+)u?\s*;")


def strip_comments(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def definitions(line):
    """Names a line defines: macros, constants and function bodies (not prototypes)."""
    names = DEFINE.findall(line) + CONSTANT.findall(line)
    m = FUNCTION.match(line)
    if m and not line.rstrip().endswith(";"):
        names.append(m.group(1))
    return names


def sources(root):
    for top in SOURCE_DIRS:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for f in sorted(files):
                if f.endswith(SUFFIXES):
                    path = os.path.join(dirpath, f)
                    yield os.path.relpath(path, root)


def check(root):
    problems = []
    defined = {name: [] for name in HOMES}
    for rel in sources(root):
        with open(os.path.join(root, rel), errors="replace") as f:
            lines = strip_comments(f.read()).split("\n")
        portable = rel.startswith(PORTABLE_DIRS)
        # In-kernel tests may spell expected addresses and sizes out.
        test = rel.endswith("_ktest.cpp") or rel.startswith("tests/")
        for n, line in enumerate(lines, 1):
            where = f"{rel}:{n}"
            for name in definitions(line):
                if name in defined:
                    defined[name].append(where)
                    if rel != HOMES[name]:
                        problems.append(f"{where}: {name} is defined in {HOMES[name]}")
                elif ALIAS.match(name):
                    problems.append(f"{where}: {name} is a second name for a fact with one home")
            if portable and not test and PAGE_SHIFT_BY_HAND.search(line):
                problems.append(f"{where}: a shift by 12 by hand; use PAGE_SHIFT")
            if CACHE_ALIGN_BY_HAND.search(line):
                problems.append(f"{where}: aligned(64) by hand; use SMP_CACHE_BYTES")
            if not test and rel != HOMES["PKMAP_BASE"] and PKMAP_LITERAL.search(line):
                problems.append(f"{where}: the PKMAP base by hand; use PKMAP_BASE")
            hand_loop_ok = rel == HOMES["read_seqcount_retry"] or rel in HAND_LOOPS
            if not hand_loop_ok and RETRY_LOOP.search(line):
                problems.append(f"{where}: a sequence-count retry loop by hand; "
                                "use read_seqcount_stable")
            for name, value in GFP_LITERAL.findall(line):
                if bin(int(value, 0)).count("1") > 1:
                    problems.append(f"{where}: {name} is a number; compose it from its flags")
    for name, places in defined.items():
        if not places:
            problems.append(f"{HOMES[name]}: {name} is not defined in its home")
    return problems


SAMPLES = {
    # Each file breaks exactly one rule.
    "mm/alias.cpp": "constexpr unsigned long MB_PAGE_SIZE = 4096;\n",
    "mm/helper.cpp": "static unsigned long pfn_up(unsigned long x)\n{\n\treturn x;\n}\n",
    "mm/shift.cpp": "unsigned long f(unsigned long pfn) { return pfn << 12; }\n",
    "mm/aligned.cpp": "struct s { int x; } __aligned(64);\n",
    "mm/line.cpp": "constexpr unsigned int CACHE_LINE_SIZE = 64;\n",
    "mm/pkmap.cpp": "unsigned long base() { return 0xff800000ul; }\n",
    "mm/second.cpp": "constexpr gfp_t GFP_RECLAIM_MASK = __GFP_IO | __GFP_FS;\n",
    "kernel/loop.cpp": "void f() { do { } while (read_seqcount_retry(&s, seq)); }\n",
    "include/vorna/gfp2.h": "constexpr gfp_t GFP_SOMETHING = 0xcc0;\n",
    "arch/mips/append.cpp": "size_t strlcat(char *d, const char *s, size_t n)\n{\n\treturn n;\n}\n",
}
# Uses and prototypes that must not count as definitions or be reported.
CLEAN = {
    "mm/clean.cpp": "void g(unsigned long a) { h(PFN_UP(a), a >> PAGE_SHIFT, PAGE_SIZE); }\n"
                    "size_t strlcat(char *d, const char *s, size_t n);\n"
                    "// constexpr unsigned long X_PAGE_SIZE = 4096; in a comment\n"
                    "constexpr gfp_t __GFP_IO = 0x40;\n"
                    "unsigned long k() { return read_seqcount_stable(&s, [&] { return 1; }); }\n",
    "arch/mips/regs.cpp": "unsigned int bit() { return 1u << 12; }\n",
}


def self_test():
    with tempfile.TemporaryDirectory() as root:
        for rel, text in list(SAMPLES.items()) + list(CLEAN.items()):
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        found = [p for p in check(root) if "is not defined in its home" not in p]
        ok = True
        for rel in SAMPLES:
            hits = [p for p in found if p.startswith(rel + ":")]
            if len(hits) != 1:
                print(f"check-one-home self-test: {rel}: expected one report, got {hits}",
                      file=sys.stderr)
                ok = False
        for rel in CLEAN:
            hits = [p for p in found if p.startswith(rel + ":")]
            if hits:
                print(f"check-one-home self-test: {rel}: unexpected {hits}", file=sys.stderr)
                ok = False
        return ok


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--self-test", action="store_true")
    args = ap.parse_args()
    if args.self_test and not self_test():
        return 1
    problems = check(args.root)
    for p in problems:
        print(f"check-one-home: {p}", file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
