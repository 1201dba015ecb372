// The bound values that sysctl tables point at (SYSCTL_ZERO and the like), for
// code under test whose tables name them. kernel/sysctl.cpp has the real ones; a
// test that links its library without wanting the sysctl core names this file
// among its FAKES.
#include <vorna/compiler.h>
#include <vorna/sysctl.h>

__weak const int sysctl_vals[12] = { 0, 1, 2, 3, 4, 100, 200, 1000, 3000, 2147483647, 65535, -1 };
