#!/usr/bin/env python3
"""Writes the target tier's build lines from the unit-test registrations that CMake
reads for the host tier, so that each test is registered once for both tiers.

Reads the vorna_kernel_library calls of tests/unit/libraries.cmake and the
vorna_test calls of tests/unit/CMakeLists.txt and tests/unit/**/*.cmake, and writes
a make fragment of target_library and target_test calls (scripts/target-tests.mk
defines both) for the tests marked TARGET or TARGET_ONLY.

Usage: unittests.py ROOT OUTPUT
"""
import glob
import os
import re
import sys

LIBRARY_KEYWORDS = ("HOST", "TARGET")
TEST_KEYWORDS = ("SOURCES", "HOST_SOURCES", "TARGET_SOURCES", "FAKES", "LIBS")
TEST_FLAGS = ("TARGET", "TARGET_ONLY")


class RegistrationError(Exception):
    pass


def calls(text, function):
    """Yields the argument words of each call of FUNCTION in a CMake text."""
    text = re.sub(r"#[^\n]*", "", text)
    for m in re.finditer(r"\b%s\(([^)]*)\)" % re.escape(function), text):
        words = m.group(1).split()
        for w in words:
            if "$" in w or '"' in w:
                raise RegistrationError("%s: variables and quotes are not read here: %s" % (function, w))
        yield words


def parse_library(words):
    name, rest = words[0], words[1:]
    groups = {"": [], "HOST": [], "TARGET": []}
    key = ""
    for w in rest:
        if w in LIBRARY_KEYWORDS:
            key = w
        else:
            groups[key].append(w)
    return name, groups[""] + groups["TARGET"]


def parse_test(words):
    name, rest = words[0], words[1:]
    groups = {k: [] for k in TEST_KEYWORDS}
    flags = set()
    key = None
    for w in rest:
        if w in TEST_KEYWORDS:
            key = w
        elif w in TEST_FLAGS:
            flags.add(w)
        elif key is None:
            raise RegistrationError("vorna_test(%s): %s before any keyword" % (name, w))
        else:
            groups[key].append(w)
    return name, groups, flags


def main(root, output):
    libraries = {}
    with open(os.path.join(root, "tests/unit/libraries.cmake")) as f:
        for words in calls(f.read(), "vorna_kernel_library"):
            name, sources = parse_library(words)
            libraries[name] = sources

    fragments = [os.path.join(root, "tests/unit/CMakeLists.txt")]
    fragments += sorted(glob.glob(os.path.join(root, "tests/unit/**/*.cmake"), recursive=True))
    tests = []
    for path in fragments:
        if os.path.basename(path) == "libraries.cmake":
            continue
        with open(path) as f:
            for words in calls(f.read(), "vorna_test"):
                name, groups, flags = parse_test(words)
                if not flags:
                    continue
                libs = groups["LIBS"]
                unknown = [lib for lib in libs if lib not in libraries]
                if unknown:
                    raise RegistrationError("vorna_test(%s): not a kernel library for the target: %s"
                                            % (name, " ".join(unknown)))
                sources = groups["SOURCES"] + groups["TARGET_SOURCES"]
                sources += ["tests/unit/support/common/%s.cpp" % fake for fake in groups["FAKES"]]
                tests.append((name, sources, libs))

    lines = ["# Written by scripts/unittests.py from the unit-test registrations; do not edit."]
    for name, sources in sorted(libraries.items()):
        if sources:
            lines.append("$(eval $(call target_library,%s,%s))" % (name, " ".join(sources)))
    for name, sources, libs in tests:
        lines.append("$(eval $(call target_test,%s,%s,%s))" % (name, " ".join(sources), " ".join(libs)))
    tmp = output + ".tmp"
    os.makedirs(os.path.dirname(output), exist_ok=True)
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, output)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    try:
        main(sys.argv[1], sys.argv[2])
    except RegistrationError as e:
        sys.exit("unittests.py: %s" % e)
