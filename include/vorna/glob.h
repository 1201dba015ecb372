// Shell-style wildcard matching of names: '?', '*', [classes] and '\' escapes.
#pragma once

#include <vorna/types.h>

// True when the whole string matches the pattern.
bool glob_match(const char *pat, const char *str);
// The same with the string ending after len characters (or at a NUL before that).
bool glob_match_len(const char *pat, const char *str, size_t len);
