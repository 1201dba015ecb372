// What the log ring needs around it in a test program.
#ifdef VORNA_HOSTED
#include <gtest/gtest.h>
#endif
#include <vorna/panic.h>
#include <vorna/printk.h>

// Set by a test to read the ring as the CPU handling a panic.
bool test_in_panic;

bool panic_on_this_cpu()
{
	return test_in_panic;
}

#ifdef VORNA_HOSTED
// The ring warns only about broken state: in these tests that is a failure.
// (Target programs print warnings through the runtime.)
void __warn_printk(const char *file, int line, bool, const char *, ...)
{
	ADD_FAILURE() << "warning at " << file << ":" << line;
}

int _printk(const char *fmt, ...)
{
	ADD_FAILURE() << "unexpected message: " << fmt;
	return 0;
}
#endif
