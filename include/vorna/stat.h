// File types and permission bits of a mode.
#pragma once

#include <vorna/types.h>

#ifdef VORNA_HOSTED
// Host test builds carry the C library's mode macros, of the same values.
#include <sys/stat.h>
#else
constexpr umode_t S_IFMT = 0170000;
constexpr umode_t S_IFSOCK = 0140000;
constexpr umode_t S_IFLNK = 0120000;
constexpr umode_t S_IFREG = 0100000;
constexpr umode_t S_IFBLK = 0060000;
constexpr umode_t S_IFDIR = 0040000;
constexpr umode_t S_IFCHR = 0020000;
constexpr umode_t S_IFIFO = 0010000;

constexpr umode_t S_ISUID = 04000;
constexpr umode_t S_ISGID = 02000;
constexpr umode_t S_ISVTX = 01000;
constexpr umode_t S_IRWXU = 00700;
constexpr umode_t S_IRUSR = 00400;
constexpr umode_t S_IWUSR = 00200;
constexpr umode_t S_IXUSR = 00100;
constexpr umode_t S_IRWXG = 00070;
constexpr umode_t S_IRGRP = 00040;
constexpr umode_t S_IWGRP = 00020;
constexpr umode_t S_IXGRP = 00010;
constexpr umode_t S_IRWXO = 00007;
constexpr umode_t S_IROTH = 00004;
constexpr umode_t S_IWOTH = 00002;
constexpr umode_t S_IXOTH = 00001;

constexpr bool S_ISLNK(umode_t m) { return (m & S_IFMT) == S_IFLNK; }
constexpr bool S_ISREG(umode_t m) { return (m & S_IFMT) == S_IFREG; }
constexpr bool S_ISDIR(umode_t m) { return (m & S_IFMT) == S_IFDIR; }
constexpr bool S_ISCHR(umode_t m) { return (m & S_IFMT) == S_IFCHR; }
constexpr bool S_ISBLK(umode_t m) { return (m & S_IFMT) == S_IFBLK; }
constexpr bool S_ISFIFO(umode_t m) { return (m & S_IFMT) == S_IFIFO; }
constexpr bool S_ISSOCK(umode_t m) { return (m & S_IFMT) == S_IFSOCK; }
#endif

constexpr umode_t S_IALLUGO = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;
