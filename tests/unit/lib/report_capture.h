// Warnings and memory-object descriptions raised by kernel code under test,
// kept as text. The "%px" arguments are rendered here, so that a test can
// build the expected text with report_expect from the message and the
// pointers it expects, independently of the kernel's formatter.
#pragma once

void report_clear();
const char *report_text();		// everything captured since report_clear()
unsigned int report_warnings();		// warnings since report_clear()
const char *report_last_file();		// source file of the last warning
// The text a warning with this message and these pointer arguments leaves.
const char *report_expect(const char *fmt, ...);
// The same, preceded by a description of the address dumped.
const char *report_expect_dump(const void *dumped, const char *fmt, ...);
