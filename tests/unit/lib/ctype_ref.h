// Character classes as one bit each, for comparing two classifiers.
#pragma once

constexpr unsigned int REF_UPPER = 1 << 0, REF_LOWER = 1 << 1, REF_DIGIT = 1 << 2,
	REF_CNTRL = 1 << 3, REF_PUNCT = 1 << 4, REF_SPACE = 1 << 5, REF_XDIGIT = 1 << 6,
	REF_PRINT = 1 << 7, REF_ALNUM = 1 << 8, REF_ALPHA = 1 << 9, REF_GRAPH = 1 << 10;

unsigned int ref_classes(int c);
