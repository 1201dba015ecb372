// What the code under test reported without stopping, for tests to check: warnings
// (recorded by tests/unit/support/warn.cpp) and stack dumps (tests/unit/support/
// dump_stack.cpp). Both tiers see this header.
#pragma once

extern unsigned int warn_count;		// how many warnings were raised
extern char warn_text[256];		// the text of the last one
extern unsigned int dump_stack_count;	// how many stack dumps were asked for
