// The runner's own interface, shared with its tests (which include this file by path).
#pragma once

#include <vorna/ktest.h>

// Runs the cases of the suites in [first, last) that `list` selects ("all" or
// names separated by commas, up to a blank or the end), reporting each case and
// then the totals; returns the number of cases that failed.
unsigned int ktest_run(const char *list, const ktest_suite *const *first,
		       const ktest_suite *const *last);
