#!/usr/bin/env python3
"""The error-number data file and the generator that turns it into the kernel's
errno header, errname's tables and the user-space header."""
import os
import re
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import errnotbl  # noqa: E402

TABLE = os.path.join(ROOT, "include", "vorna", "errno.tbl")

# Every named error number, typed apart from the data file.
NAMES = {
    1:"EPERM", 2:"ENOENT", 3:"ESRCH", 4:"EINTR", 5:"EIO", 6:"ENXIO", 7:"E2BIG", 8:"ENOEXEC",
    9:"EBADF", 10:"ECHILD", 11:"EAGAIN", 12:"ENOMEM", 13:"EACCES", 14:"EFAULT", 15:"ENOTBLK",
    16:"EBUSY", 17:"EEXIST", 18:"EXDEV", 19:"ENODEV", 20:"ENOTDIR", 21:"EISDIR", 22:"EINVAL",
    23:"ENFILE", 24:"EMFILE", 25:"ENOTTY", 26:"ETXTBSY", 27:"EFBIG", 28:"ENOSPC", 29:"ESPIPE",
    30:"EROFS", 31:"EMLINK", 32:"EPIPE", 33:"EDOM", 34:"ERANGE", 35:"ENOMSG", 36:"EIDRM",
    37:"ECHRNG", 38:"EL2NSYNC", 39:"EL3HLT", 40:"EL3RST", 41:"ELNRNG", 42:"EUNATCH",
    43:"ENOCSI", 44:"EL2HLT", 45:"EDEADLK", 46:"ENOLCK", 50:"EBADE", 51:"EBADR", 52:"EXFULL",
    53:"ENOANO", 54:"EBADRQC", 55:"EBADSLT", 56:"EDEADLOCK", 59:"EBFONT", 60:"ENOSTR",
    61:"ENODATA", 62:"ETIME", 63:"ENOSR", 64:"ENONET", 65:"ENOPKG", 66:"EREMOTE", 67:"ENOLINK",
    68:"EADV", 69:"ESRMNT", 70:"ECOMM", 71:"EPROTO", 73:"EDOTDOT", 74:"EMULTIHOP",
    77:"EBADMSG", 78:"ENAMETOOLONG", 79:"EOVERFLOW", 80:"ENOTUNIQ", 81:"EBADFD", 82:"EREMCHG",
    83:"ELIBACC", 84:"ELIBBAD", 85:"ELIBSCN", 86:"ELIBMAX", 87:"ELIBEXEC", 88:"EILSEQ",
    89:"ENOSYS", 90:"ELOOP", 91:"ERESTART", 92:"ESTRPIPE", 93:"ENOTEMPTY", 94:"EUSERS",
    95:"ENOTSOCK", 96:"EDESTADDRREQ", 97:"EMSGSIZE", 98:"EPROTOTYPE", 99:"ENOPROTOOPT",
    120:"EPROTONOSUPPORT", 121:"ESOCKTNOSUPPORT", 122:"EOPNOTSUPP", 123:"EPFNOSUPPORT",
    124:"EAFNOSUPPORT", 125:"EADDRINUSE", 126:"EADDRNOTAVAIL", 127:"ENETDOWN",
    128:"ENETUNREACH", 129:"ENETRESET", 130:"ECONNABORTED", 131:"ECONNRESET", 132:"ENOBUFS",
    133:"EISCONN", 134:"ENOTCONN", 135:"EUCLEAN", 137:"ENOTNAM", 138:"ENAVAIL", 139:"EISNAM",
    140:"EREMOTEIO", 141:"EINIT", 142:"EREMDEV", 143:"ESHUTDOWN", 144:"ETOOMANYREFS",
    145:"ETIMEDOUT", 146:"ECONNREFUSED", 147:"EHOSTDOWN", 148:"EHOSTUNREACH", 149:"EALREADY",
    150:"EINPROGRESS", 151:"ESTALE", 158:"ECANCELED", 159:"ENOMEDIUM", 160:"EMEDIUMTYPE",
    161:"ENOKEY", 162:"EKEYEXPIRED", 163:"EKEYREVOKED", 164:"EKEYREJECTED", 165:"EOWNERDEAD",
    166:"ENOTRECOVERABLE", 167:"ERFKILL", 168:"EHWPOISON", 512:"ERESTARTSYS",
    513:"ERESTARTNOINTR", 514:"ERESTARTNOHAND", 515:"ENOIOCTLCMD", 516:"ERESTART_RESTARTBLOCK",
    517:"EPROBE_DEFER", 518:"EOPENSTALE", 519:"ENOPARAM", 521:"EBADHANDLE", 522:"ENOTSYNC",
    523:"EBADCOOKIE", 524:"ENOTSUPP", 525:"ETOOSMALL", 526:"ESERVERFAULT", 527:"EBADTYPE",
    528:"EJUKEBOX", 529:"EIOCBQUEUED", 530:"ERECALLCONFLICT", 1133:"EDQUOT",
}
ALIASES = {"EWOULDBLOCK": 11}
KERNEL_ONLY = set(range(512, 531)) - {520}


def load():
    with open(TABLE) as f:
        return errnotbl.parse(f.read(), TABLE)


def defines(text):
    return dict(re.findall(r"^#define (E[A-Z0-9_]+) (\S+)$", text, re.M))


class DataFile(unittest.TestCase):
    def test_names_and_numbers(self):
        rows = load()
        primary = {r.number: r.name for r in rows if not r.alias}
        self.assertEqual(len(NAMES), 152)
        self.assertEqual(primary, NAMES)
        self.assertEqual({r.name: r.number for r in rows if r.alias}, ALIASES)
        self.assertEqual({r.number for r in rows if r.kernel}, KERNEL_ONLY)


class Generator(unittest.TestCase):
    def test_kernel_header(self):
        rows = load()
        d = defines(errnotbl.kernel_header(rows, "t"))
        for number, name in NAMES.items():
            self.assertEqual(d[name], str(number), name)
        self.assertEqual(d["EWOULDBLOCK"], "EAGAIN")
        self.assertIn("#define MAX_ERRNO_VALUE 1133\n", errnotbl.kernel_header(rows, "t"))

    def test_user_header_leaves_kernel_numbers_out(self):
        d = defines(errnotbl.user_header(load(), "t"))
        for number, name in NAMES.items():
            if number in KERNEL_ONLY:
                self.assertNotIn(name, d)
            else:
                self.assertEqual(d[name], str(number), name)
        self.assertEqual(d["EWOULDBLOCK"], "EAGAIN")

    def test_name_tables(self):
        text = errnotbl.name_table(load(), "t")
        low = re.search(r"errname_low\[[A-Z_]+\] = \{\n(.*?)\};", text, re.S).group(1).split(",\n")
        high = re.search(r"errname_high\[[A-Z_]+\] = \{\n(.*?)\};", text, re.S).group(1).split(",\n")
        low = [e.strip() for e in low if e.strip()]
        high = [e.strip() for e in high if e.strip()]
        self.assertEqual(len(low), 169)
        self.assertEqual(len(high), 19)
        for i, e in enumerate(low):
            self.assertEqual(e, f'"-{NAMES[i]}"' if i in NAMES else "nullptr", i)
        for i, e in enumerate(high, 512):
            self.assertEqual(e, f'"-{NAMES[i]}"' if i in NAMES else "nullptr", i)
        self.assertIn('{1133, "-EDQUOT"}', text)

    def test_bad_tables(self):
        for text in ["1 EPERM\n1 EOTHER\n",          # a number named twice
                     "1 EPERM\n2 EPERM\n",           # a name used twice
                     "7 EALIAS alias\n",             # alias of an unnamed number
                     "0 EZERO\n", "4096 EBIG\n",     # outside the error range
                     "1 eperm\n", "1 EPERM odd\n", "x EPERM\n", "", "# only\n"]:
            with self.assertRaises(errnotbl.TableError, msg=text):
                errnotbl.parse(text)

    def test_command_line_writes_all_three(self):
        with tempfile.TemporaryDirectory() as d:
            out = [os.path.join(d, "k", "errno.h"), os.path.join(d, "k", "errname.h"),
                   os.path.join(d, "u", "errno.h")]
            rc = errnotbl.main([TABLE, "--header", out[0], "--names", out[1], "--user", out[2]])
            self.assertEqual(rc, 0)
            for p in out:
                with open(p) as f:
                    self.assertIn("do not edit", f.readline())
            bad = os.path.join(d, "bad.tbl")
            with open(bad, "w") as f:
                f.write("1 EPERM\n1 EPERM2\n")
            self.assertEqual(errnotbl.main([bad, "--header", os.path.join(d, "x.h")]), 1)
            self.assertFalse(os.path.exists(os.path.join(d, "x.h")))


if __name__ == "__main__":
    unittest.main()
