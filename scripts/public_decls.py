#!/usr/bin/env python3
"""Lists public declarations that nothing outside their folder uses.

A public declaration is a function or variable declared (without a body) in a
header under include/. Its folder is the folder of the kernel object file that
defines it (read from the built objects with nm, so definitions made by macros
count). A user is a mention of the name, as an identifier that is not a member
access, designated initialiser or declarator (a member, parameter or
redeclaration of that name), in a file of another folder: sources, assembly,
linker scripts and system-call tables of the kernel, every header and the tests. A test under tests/unit/P (or tests/bench/P) belongs
to folder P and to the folders above and below it, since such tests reach a
folder's internals by path.

Uses are found by name, not by scope: a local or a parameter spelled like a
public name, outside a declarator, counts as a use, so the report errs towards
keeping a name public, never towards hiding one somebody calls.

A listed name belongs in its folder's internals.h. Names that stay public on
purpose are kept in the allowlist (one "folder name" per line, '#' comments);
the run fails when it lists a name the allowlist does not hold, and notes
allowlist entries that are no longer listed.
"""
import argparse
import os
import re
import subprocess
import sys
from collections import defaultdict

KERNEL_DIRS = ["arch/mips", "init", "kernel", "lib", "mm", "drivers", "fs", "block", "net",
               "ipc", "security", "crypto"]
PUBLIC_DIRS = ["include"]
HEADER_DIRS = ["include", "arch/mips/include"]
TEST_DIRS = ["tests/unit", "tests/bench"]
SCAN_SUFFIXES = (".cpp", ".h", ".S", ".lds", ".tbl")

KEYWORDS = {
    "alignas", "alignof", "auto", "bool", "break", "case", "char", "class", "const", "consteval",
    "constexpr", "constinit", "continue", "decltype", "default", "delete", "do", "double", "else",
    "enum", "explicit", "extern", "float", "for", "friend", "goto", "if", "inline", "int", "long",
    "namespace", "new", "noexcept", "nullptr", "operator", "return", "short", "signed", "sizeof",
    "static", "static_assert", "struct", "switch", "template", "this", "typedef", "typename",
    "union", "unsigned", "using", "virtual", "void", "volatile", "while", "requires", "concept",
}
# Words that make a statement something other than a declaration of an object
# or function with external linkage defined elsewhere.
SKIP_WORDS = {"typedef", "using", "static_assert", "template", "friend", "static", "constexpr",
              "consteval", "inline", "namespace", "concept"}
ATTRIBUTE_CALLS = {"__attribute__", "__attribute", "alignas", "__declspec", "asm", "__asm__",
                   "__asm", "noexcept", "__typeof__", "decltype"}

TOKEN = re.compile(r"""
    (?P<id>[A-Za-z_]\w*)
  | (?P<num>\.?\d[\w.']*)
  | (?P<str>"(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')
  | (?P<punct>::|->|\.\.\.|\[\[|\]\]|[{}()\[\];,=<>*&:.~!?+\-/%^|\#@$\\])
""", re.X)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def strip_comments(text, hash_comments=False):
    """Removes comments and blanks string contents, keeping line structure."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif hash_comments and c == "#" and (i == 0 or text[i - 1] == "\n"):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif c in "\"'":
            # Digit separators (1'000) are not character literals.
            if c == "'" and i > 0 and text[i - 1].isalnum():
                out.append(c)
                i += 1
                continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def split_preprocessor(text):
    """Returns (code without directive lines, {macro name: (takes arguments, body)})."""
    macros = {}
    code = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.lstrip().startswith("#"):
            full = line
            while full.endswith("\\") and i + 1 < len(lines):
                i += 1
                full = full[:-1] + " " + lines[i]
            m = re.match(r"\s*#\s*define\s+([A-Za-z_]\w*)(\()?(.*)", full)
            if m:
                body = m.group(3)
                if m.group(2):
                    body = body.split(")", 1)[1] if ")" in body else ""
                macros[m.group(1)] = (bool(m.group(2)), body.strip())
            code.append("")
        else:
            code.append(line)
        i += 1
    return "\n".join(code), macros


def tokens(text):
    return [m.group(0) for m in TOKEN.finditer(text)]


def matching(toks, i, open_, close):
    """Index just past the bracket that closes toks[i]."""
    depth = 0
    for j in range(i, len(toks)):
        if toks[j] == open_:
            depth += 1
        elif toks[j] == close:
            depth -= 1
            if depth == 0:
                return j + 1
    return len(toks)


ATTRIBUTE_LEADS = {"__attribute__", "[[", "alignas", "inline", "static", "extern", "noinline",
                   "__inline", "__inline__", "asm", "__asm__", "volatile", "__section"}


def attribute_words(macros):
    """Object-like macros that stand for attributes or specifiers (empty, or
    expanding to an attribute), which a declaration may carry around its name."""
    words = set()
    changed = True
    while changed:
        changed = False
        for name, (args, body) in macros.items():
            if args or name in words:
                continue
            first = tokens(body)[:1]
            if not first or first[0] in ATTRIBUTE_LEADS or first[0] in words or \
                    (first[0] in macros and macros[first[0]][0]):
                words.add(name)
                changed = True
    return words


def clean(stmt, calls, words):
    """Drops attributes, attribute macros and macro calls from a statement."""
    out = []
    i = 0
    while i < len(stmt):
        t = stmt[i]
        if t == "[[":
            i = matching(stmt, i, "[[", "]]")
            continue
        if (t in ATTRIBUTE_CALLS or t in calls) and i + 1 < len(stmt) and stmt[i + 1] == "(":
            i = matching(stmt, i + 1, "(", ")")
            continue
        if t in words or t == "__attribute__":
            i += 1
            continue
        out.append(t)
        i += 1
    return out


def is_ident(t):
    return re.match(r"[A-Za-z_]\w*$", t) is not None and t not in KEYWORDS


def top_level(stmt):
    """Yields (index, token) of tokens outside parentheses, brackets and braces."""
    depth = 0
    for i, t in enumerate(stmt):
        if t in ("(", "[", "{", "[["):
            if depth == 0:
                yield i, t
            depth += 1
        elif t in (")", "]", "}", "]]"):
            depth -= 1
        elif depth == 0:
            yield i, t


def declared_names(stmt):
    """Names of functions and variables a body-less statement declares."""
    # Record definitions and forward declarations declare no object or function.
    if not stmt or stmt[0] in ("struct", "class", "union", "enum") and ("{" in stmt or "(" not in stmt):
        return []
    if any(t in SKIP_WORDS for t in stmt):
        return []
    # extern "C" prefix.
    stmt = [t for k, t in enumerate(stmt) if not (t.startswith('"') and k > 0 and stmt[k - 1] == "extern")]
    names = []
    parts = []
    # Split at top-level commas: only variable declarations list several names.
    cuts = [i for i, t in top_level(stmt) if t == ","]
    start = 0
    for c in cuts + [len(stmt)]:
        parts.append(stmt[start:c])
        start = c + 1
    first = True
    for part in parts:
        paren = next((i for i, t in top_level(part) if t == "("), None)
        if paren is not None and paren + 1 < len(part) and part[paren + 1] in ("*", "&"):
            # Pointer to function or array: the name sits inside the parentheses.
            ids = [t for t in part[paren + 1:matching(part, paren, "(", ")")] if is_ident(t)]
            if ids:
                names.append(ids[-1] if ids[-1] not in ("const", "volatile") else ids[0])
        elif paren is not None:
            if first and paren > 0 and is_ident(part[paren - 1]):
                if paren < 2 or part[paren - 2] not in ("operator", "::", "~"):
                    names.append(part[paren - 1])
        else:
            if first and "extern" not in part:
                # Without extern a namespace-scope object here would be a definition;
                # const ones have internal linkage.
                if "const" in part:
                    break
            end = next((i for i, t in top_level(part) if t in ("[", "=", ":")), len(part))
            ids = [t for t in part[:end] if is_ident(t)]
            if ids and (not first or len(ids) >= 2 or "extern" in part):
                names.append(ids[-1])
        first = False
        if paren is not None:
            break
    return names


def header_declarations(path, macros):
    """Names declared without a body at namespace scope of a header."""
    calls = {n for n, (args, _) in macros.items() if args}
    words = attribute_words(macros)
    text = strip_comments(read(path))
    code, _ = split_preprocessor(text)
    toks = tokens(code)
    decls = []
    stmt = []
    i = 0
    while i < len(toks):
        t = toks[i]
        if t == ";":
            decls.extend(declared_names(clean(stmt, calls, words)))
            stmt = []
            i += 1
        elif t == "{":
            cs = clean(stmt, calls, words)
            if cs[:1] == ["namespace"] or (cs[:1] == ["extern"] and len(cs) == 2 and cs[1].startswith('"')):
                stmt = []            # transparent block
                i += 1
                continue
            end = matching(toks, i, "{", "}")
            head = cs
            if head[:1] == ["template"] and head[1:2] == ["<"]:
                head = head[matching(head, 1, "<", ">"):]
            has_call = any(tt == "(" for _, tt in top_level(head))
            has_init = any(tt == "=" for _, tt in top_level(head))
            aggregate = head[:1] in (["struct"], ["class"], ["union"], ["enum"]) or \
                (len(head) > 1 and head[0] in ("typedef", "using"))
            if has_call and not has_init and not aggregate:
                stmt = []            # a function defined in the header
            else:
                stmt.extend(toks[i:end])
            i = end
        elif t == "}":
            stmt = []                # end of a transparent block
            i += 1
        else:
            stmt.append(t)
            i += 1
    return decls


def itanium_name(sym):
    """The plain name of a global symbol: C names as they are, C++ free
    functions from their mangled form; None for anything else."""
    if not sym.startswith("_Z"):
        return sym
    m = re.match(r"_Z(\d+)", sym)
    if not m:
        return None
    n = int(m.group(1))
    start = m.end()
    return sym[start:start + n]


def definitions(root, objdir, nm):
    """name -> set of folders whose objects define it. The objects are those of
    the last link (objects.list), so a deleted source's stale object is not read."""
    listing = os.path.join(objdir, "objects.list")
    if os.path.exists(listing):
        # Paths as make wrote them, relative to the source tree.
        objs = [os.path.join(root, o) for o in read(listing).split()]
        objs = [o for o in objs if os.path.exists(o)]
    else:
        objs = []
        for root, _, files in os.walk(objdir):
            objs += [os.path.join(root, f) for f in files if f.endswith(".o")]
    defs = defaultdict(set)
    if not objs:
        return defs
    out = subprocess.run([nm, "-A", "-g", "--defined-only"] + sorted(objs), check=True,
                         capture_output=True, text=True).stdout
    # "object.o: value type symbol" (llvm-nm) or "object.o:value type symbol" (GNU nm).
    for line in out.splitlines():
        m = re.match(r"(.*\.o):\s*\S+\s+\S\s+(\S+)$", line)
        if not m:
            continue
        path = m.group(1)
        name = itanium_name(m.group(2))
        if not name:
            continue
        rel = os.path.relpath(path, objdir)
        defs[name].add(os.path.dirname(rel))
    # Symbols the linker scripts define belong to the script's folder.
    for d in KERNEL_DIRS:
        for dirpath, _, files in os.walk(os.path.join(root, d)):
            for f in files:
                if f.endswith(".lds"):
                    text = strip_comments(read(os.path.join(dirpath, f)))
                    for name in re.findall(r"\b([A-Za-z_]\w*)\s*=[^=]", text):
                        defs[name].add(os.path.relpath(dirpath, root))
    return defs


def owner(rel):
    """The folder a file belongs to, and whether it is a test."""
    for t in TEST_DIRS:
        if rel.startswith(t + "/"):
            return os.path.dirname(rel[len(t) + 1:]), True
    return os.path.dirname(rel), False


def inside(file_folder, is_test, folder):
    if file_folder == folder:
        return True
    if is_test:
        return folder.startswith(file_folder + "/") or file_folder.startswith(folder + "/")
    return False


def scan_files(root):
    for d in KERNEL_DIRS + HEADER_DIRS + TEST_DIRS:
        top = os.path.join(root, d)
        for dirpath, dirnames, files in os.walk(top):
            dirnames.sort()
            for f in sorted(files):
                if f.endswith(SCAN_SUFFIXES):
                    yield os.path.relpath(os.path.join(dirpath, f), root)


TYPE_WORDS = {"void", "bool", "char", "short", "int", "long", "float", "double", "unsigned",
              "signed", "const", "volatile", "auto", "struct", "union", "enum", "class",
              "typename", "constexpr", "constinit", "extern", "static", "inline",
              # Types from the compiler's own headers.
              "size_t", "ptrdiff_t", "uintptr_t", "intptr_t", "va_list", "wchar_t",
              "int8_t", "int16_t", "int32_t", "int64_t", "uint8_t", "uint16_t", "uint32_t",
              "uint64_t", "nullptr_t"}


def type_names(texts):
    """Identifiers that name types: tags, aliases and typedefs."""
    names = set()
    for text in texts:
        names.update(re.findall(r"\b(?:struct|class|union|enum)\s+([A-Za-z_]\w*)", text))
        names.update(re.findall(r"\busing\s+([A-Za-z_]\w*)\s*=", text))
        names.update(re.findall(r"\btypedef\b[^;{]*?\b([A-Za-z_]\w*)\s*(?:\[[^;]*\])?;", text))
        names.update(re.findall(r"\btypedef\b[^;{]*\(\s*\*\s*([A-Za-z_]\w*)\s*\)", text))
    return names


def is_declarator(toks, k, types, words):
    """Whether toks[k] is the name being declared (a member, parameter, local or
    a redeclaration) rather than a use: it follows a type, a type and pointer or
    reference marks, or sits in a function pointer declarator "type (*name)";
    attributes between the type and the name do not count."""
    def typeish(t):
        return t in TYPE_WORDS or t in types
    def back_over_attributes(j):
        while j >= 0:
            if toks[j] in words:
                j -= 1
            elif toks[j] == "]]":
                while j >= 0 and toks[j] != "[[":
                    j -= 1
                j -= 1
            elif toks[j] == ")" and j > 0:
                # __attribute__((...)) or an attribute macro call: find its start.
                depth, i = 0, j
                while i >= 0:
                    depth += toks[i] == ")"
                    depth -= toks[i] == "("
                    if depth == 0:
                        break
                    i -= 1
                if i > 0 and (toks[i - 1] in words or toks[i - 1] == "__attribute__" or
                              toks[i - 1] in ATTRIBUTE_CALLS):
                    j = i - 2
                else:
                    return j
            else:
                return j
        return j
    j = back_over_attributes(k - 1)
    if j >= 0 and typeish(toks[j]):
        return True
    if j >= 0 and toks[j] == ",":
        # A later declarator of "extern T a, b;": the comma is outside brackets
        # and the statement starts with a type.
        depth = 0
        while j >= 0:
            t = toks[j]
            if t in (")", "]", "}") and depth >= 0:
                if t == "}" and depth == 0:
                    break
                depth += 1
            elif t in ("(", "[", "{"):
                if depth == 0:
                    return False
                depth -= 1
            elif t == ";" and depth == 0:
                break
            j -= 1
        return j + 1 < k and typeish(toks[j + 1])
    end = j
    while j >= 0 and toks[j] in ("*", "&", "&&", "const"):
        j -= 1
    j = back_over_attributes(j) if j < end else j
    if j < end and j >= 0:
        if typeish(toks[j]) or toks[j] == ">":
            return True
        if toks[j] == "(" and j > 0 and typeish(toks[j - 1]) and k + 1 < len(toks) and toks[k + 1] == ")":
            return True
    return False


def analyse(root, objdir, nm):
    """Returns (public: name -> header, listed: folder -> [(name, header)],
    undefined: [(name, header)])."""
    headers = [f for f in scan_files(root) if f.endswith(".h") and
               any(f.startswith(d + "/") for d in HEADER_DIRS)]
    macros = {}
    for h in headers:
        text = strip_comments(read(os.path.join(root, h)))
        macros.update(split_preprocessor(text)[1])
    decls = {h: header_declarations(os.path.join(root, h), macros) for h in headers}
    public = {}
    for h in headers:
        if any(h.startswith(d + "/") for d in PUBLIC_DIRS):
            for name in decls[h]:
                if name not in macros:
                    public.setdefault(name, h)

    defs = definitions(root, objdir, nm)
    if not defs:
        return public, None, None

    texts = {}
    for rel in scan_files(root):
        text = read(os.path.join(root, rel))
        texts[rel] = strip_comments(text, hash_comments=rel.endswith(".tbl"))
    types = type_names(texts.values())
    words = attribute_words(macros) | {n for n, (args, _) in macros.items() if args}
    wanted = set(public)
    outside_users = defaultdict(set)
    for rel, text in texts.items():
        toks = tokens(text)
        counts = defaultdict(int)
        for k, t in enumerate(toks):
            # Members (x.name, p->name, .name = ...) and declarators are no use.
            if t in wanted and not (k > 0 and toks[k - 1] in (".", "->")) and \
                    not is_declarator(toks, k, types, words):
                counts[t] += 1
        folder, is_test = owner(rel)
        public_header = any(rel.startswith(d + "/") for d in HEADER_DIRS)
        for name, c in counts.items():
            if c > 0 and (public_header or
                          not any(inside(folder, is_test, f) for f in defs.get(name, ()))):
                outside_users[name].add(rel)

    listed = defaultdict(list)
    undefined = []
    for name, header in sorted(public.items()):
        if name not in defs:
            undefined.append((name, header))
        elif len(defs[name]) == 1 and not outside_users[name]:
            # A name defined in several folders (a default and its override)
            # is shared between them by construction.
            listed[next(iter(defs[name]))].append((name, header))
    return public, listed, undefined


def read_allowlist(path):
    allowed = set()
    if path and os.path.exists(path):
        for line in read(path).splitlines():
            words = line.split("#", 1)[0].split()
            if len(words) >= 2:
                allowed.add((words[0], words[1]))
    return allowed


ALLOWLIST_HEAD = """\
# Public declarations that no other folder uses yet, kept public on purpose:
# "folder name" per line. scripts/public_decls.py (a make test entry) fails
# when it finds such a name that is not listed here. Mostly interfaces that
# other subsystems will call once they exist; a name only its own folder will
# ever use belongs in that folder's internals.h instead. Remove a line when its
# name gains a user elsewhere or moves (the report lists such lines);
# "scripts/public_decls.py --objects build/kernel --allowlist THIS --update"
# rewrites the file from today's report.
"""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--root", default=".", help="source tree")
    ap.add_argument("--objects", required=True, help="kernel object directory (build/kernel)")
    ap.add_argument("--nm", default="mips-linux-gnu-nm")
    ap.add_argument("--allowlist", help="names that stay public on purpose")
    ap.add_argument("--update", action="store_true", help="rewrite the allowlist with today's list")
    args = ap.parse_args()
    root = os.path.realpath(args.root)

    public, listed, undefined = analyse(root, os.path.join(root, args.objects), args.nm)
    if listed is None:
        print(f"public-decls: no kernel objects under {args.objects}; build the kernel first",
              file=sys.stderr)
        return 2
    allowed = read_allowlist(args.allowlist)
    found = {(folder, name) for folder, v in listed.items() for name, _ in v}

    if args.update:
        with open(args.allowlist, "w") as f:
            f.write(ALLOWLIST_HEAD)
            for folder, name in sorted(found):
                f.write(f"{folder} {name}\n")
        print(f"public-decls: wrote {len(found)} names to {args.allowlist}")
        return 0

    print(f"public-decls: {len(public)} declarations in {', '.join(PUBLIC_DIRS)}/; "
          f"{len(found)} have no user outside the folder that defines them:")
    for folder in sorted(listed):
        print(f"  {folder}:")
        for name, header in listed[folder]:
            mark = "" if (folder, name) in allowed else "   <- not in the allowlist"
            print(f"    {name:40} {header}{mark}")
    if undefined:
        print(f"public-decls: {len(undefined)} declarations that no kernel object defines "
              "(host-only or unused; not a failure):")
        for name, header in undefined:
            print(f"    {name:40} {header}")
    stale = sorted(allowed - found)
    if stale:
        print("public-decls: allowlist lines no longer listed (remove them):")
        for folder, name in stale:
            print(f"    {folder} {name}")
    new = sorted(found - allowed)
    if new and args.allowlist:
        print(f"public-decls: {len(new)} names that only their own folder uses are declared "
              "in a public header: move them to the folder's internals.h, or add them to "
              f"{os.path.relpath(args.allowlist, root)} when they are public on purpose:",
              file=sys.stderr)
        for folder, name in new:
            print(f"    {folder} {name}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
