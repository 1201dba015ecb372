// Warnings raised by the code under test, recorded by tests/unit/support/warn.cpp.
#pragma once

extern unsigned int warn_count;	// how many were raised
extern char warn_text[256];	// the text of the last one
