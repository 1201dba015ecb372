// Per-user counts of resources limited per user (pending signals and others).
#pragma once

struct ucounts;

// Kinds of per-user resource-limit counts.
constexpr int UCOUNT_RLIMIT_NPROC = 0;
constexpr int UCOUNT_RLIMIT_MSGQUEUE = 1;
constexpr int UCOUNT_RLIMIT_SIGPENDING = 2;
constexpr int UCOUNT_RLIMIT_MEMLOCK = 3;
constexpr int UCOUNT_RLIMIT_COUNTS = 4;

// The initial user's counts (root in the initial user namespace).
extern ucounts init_ucounts;

// Counts one more of kind; the new count, or 0 on failure (nothing counted).
long inc_rlimit_get_ucounts(ucounts *ucounts, int kind, bool override_rlimit);
// Gives back one count of inc_rlimit_get_ucounts.
void dec_rlimit_put_ucounts(ucounts *ucounts, int kind);
