// Open flags: the flags argument of open and the flags an open file keeps.
#pragma once

constexpr unsigned int O_ACCMODE = 0x3;
constexpr unsigned int O_RDONLY = 0x0;
constexpr unsigned int O_WRONLY = 0x1;
constexpr unsigned int O_RDWR = 0x2;
constexpr unsigned int O_APPEND = 0x8;
constexpr unsigned int O_DSYNC = 0x10;
constexpr unsigned int OPEN_FOR_EXEC = 0x20;	// internal: opened for execution
constexpr unsigned int O_NONBLOCK = 0x80;
constexpr unsigned int O_CREAT = 0x100;
constexpr unsigned int O_TRUNC = 0x200;
constexpr unsigned int O_EXCL = 0x400;
constexpr unsigned int O_NOCTTY = 0x800;
constexpr unsigned int OPEN_ASYNC_SIGNAL = 0x1000;	// signal-driven I/O
constexpr unsigned int OPEN_LARGE = 0x2000;	// files beyond 0x7fffffff bytes may be opened
constexpr unsigned int OPEN_FULL_SYNC = 0x4000;
constexpr unsigned int O_SYNC = OPEN_FULL_SYNC | O_DSYNC;
constexpr unsigned int O_DIRECT = 0x8000;
constexpr unsigned int O_DIRECTORY = 0x10000;
constexpr unsigned int O_NOFOLLOW = 0x20000;
constexpr unsigned int OPEN_NO_ATIME = 0x40000;
constexpr unsigned int O_CLOEXEC = 0x80000;
constexpr unsigned int OPEN_PATH_ONLY = 0x200000;
constexpr unsigned int OPEN_UNNAMED_TMP = 0x400000 | O_DIRECTORY;
static_assert(O_SYNC == 0x4010 && OPEN_UNNAMED_TMP == 0x410000);
