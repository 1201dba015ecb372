// Test images only: "ktest_panic" on the command line panics on purpose, so that
// boot tests can watch the whole panic sequence and what follows it.
#include <vorna/init.h>
#include <vorna/panic.h>

static int __init ktest_panic_setup(char *value)
{
	panic("ktest_panic requested");
}
__setup("ktest_panic", ktest_panic_setup);
