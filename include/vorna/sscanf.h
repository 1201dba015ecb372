// Formatted input: the permissive number parsers that report where they stopped.
#pragma once

#include <vorna/types.h>

u64 simple_strtoull(const char *cp, char **endp, unsigned int base);
unsigned long simple_strtoul(const char *cp, char **endp, unsigned int base);
