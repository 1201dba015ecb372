// Option pattern matching: tables of patterns such as "uid=%u" that name the
// options a file system or driver accepts.
#pragma once

#include <vorna/types.h>

// Arguments a pattern may have.
constexpr int MAX_OPT_ARGS = 3;

// A table ends with an entry whose pattern is null; its token answers "no match".
struct match_table_entry {
	int token;
	const char *pattern;
};

// One argument of a matched option: [from, to) within the option word.
struct match_substring {
	char *from;
	char *to;
};

int match_token(char *s, const match_table_entry table[], match_substring args[]);
int match_int(match_substring *s, int *result);
int match_uint(match_substring *s, unsigned int *result);
int match_u64(match_substring *s, u64 *result);
int match_octal(match_substring *s, int *result);
int match_hex(match_substring *s, int *result);
bool match_wildcard(const char *pattern, const char *str);
size_t match_strlcpy(char *dest, const match_substring *src, size_t size);
[[nodiscard]] char *match_strdup(const match_substring *s);
