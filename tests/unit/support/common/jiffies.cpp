// The tick count, for code under test that reads it; tests move it by hand. A test
// that links the timer wheel's library without wanting the wheel names this file
// among its FAKES.
#include <vorna/compiler.h>
#include <vorna/jiffies.h>

__weak volatile unsigned long jiffies;
