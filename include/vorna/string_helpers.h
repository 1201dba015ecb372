// Text utilities: human-readable sizes, escaping of arbitrary bytes and its
// reverse, printable copies of untrusted strings, keyword matching for /sys
// files, trimming, and the run-time report of the string bounds checks.
#pragma once

#include <vorna/compiler.h>
#include <vorna/gfp.h>
#include <vorna/types.h>

struct file;
struct task_struct;

// string_get_size units: bit 0 picks powers of 1024 over powers of 1000.
constexpr int STRING_UNITS_10 = 0;
constexpr int STRING_UNITS_2 = 1;
constexpr int STRING_UNITS_MASK = 1;
constexpr int STRING_UNITS_NO_SPACE = 1 << 30;	// "4.00GiB"
constexpr int STRING_UNITS_NO_BYTES = 1 << 31;	// "4.00 Gi"

// size * blk_size with three significant digits and a unit, e.g. "33.6 MB".
// Returns what snprintf returns.
int string_get_size(u64 size, u64 blk_size, int units, char *buf, int len);

// Escape classes of string_escape_mem.
constexpr unsigned int ESCAPE_SPACE = 0x01;
constexpr unsigned int ESCAPE_SPECIAL = 0x02;
constexpr unsigned int ESCAPE_NULL = 0x04;
constexpr unsigned int ESCAPE_OCTAL = 0x08;
constexpr unsigned int ESCAPE_ANY = ESCAPE_SPACE | ESCAPE_OCTAL | ESCAPE_SPECIAL | ESCAPE_NULL;
constexpr unsigned int ESCAPE_NP = 0x10;	// printable characters pass
constexpr unsigned int ESCAPE_ANY_NP = ESCAPE_ANY | ESCAPE_NP;
constexpr unsigned int ESCAPE_HEX = 0x20;
constexpr unsigned int ESCAPE_NA = 0x40;	// ASCII passes
constexpr unsigned int ESCAPE_NAP = 0x80;	// printable ASCII passes
constexpr unsigned int ESCAPE_APPEND = 0x100;	// only adds to the escaped set

// Writes at most osz bytes (no NUL); returns the length the whole escaped text needs.
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only);

// Unescape classes of string_unescape.
constexpr unsigned int UNESCAPE_SPACE = 0x01;
constexpr unsigned int UNESCAPE_OCTAL = 0x02;
constexpr unsigned int UNESCAPE_HEX = 0x04;
constexpr unsigned int UNESCAPE_SPECIAL = 0x08;
constexpr unsigned int UNESCAPE_ANY = UNESCAPE_SPACE | UNESCAPE_OCTAL | UNESCAPE_HEX | UNESCAPE_SPECIAL;

// Decodes backslash escapes into dst (which may be src); size 0 is unlimited.
// Returns the length written, without the NUL appended.
int string_unescape(char *src, char *dst, size_t size, unsigned int flags);

// Copies with the characters that could confuse a reader written as \xNN.
[[nodiscard]] char *kstrdup_quotable(const char *src, gfp_t gfp);
[[nodiscard]] char *kstrdup_quotable_cmdline(task_struct *task, gfp_t gfp);
[[nodiscard]] char *kstrdup_quotable_file(file *file, gfp_t gfp);
[[nodiscard]] char *kstrdup_and_replace(const char *src, char old, char n, gfp_t gfp);

char *strreplace(char *str, char old, char n);
char *skip_spaces(const char *str);
char *strim(char *s);

// Equal, or equal but for one trailing newline on either side (a value written
// to a /sys file).
bool sysfs_streq(const char *s1, const char *s2);
// Index of the first entry equal to string (stopping at n or a null entry), or -EINVAL.
int __sysfs_match_string(const char *const *array, size_t n, const char *string);
int match_string(const char *const *array, size_t n, const char *string);

template <size_t N>
static inline int sysfs_match_string(const char *const (&array)[N], const char *string)
{
	return __sysfs_match_string(array, N, string);
}

void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad);

// Parses a list of integers; (*array)[0] is their count and the values follow.
// The caller frees the array.
int parse_int_array(const char *buf, size_t count, int **array);
int parse_int_array_user(const char __user *from, size_t count, int **array);

// Reports of the fortified string and memory operations. reason: bit 0 is the
// direction (1 write), the rest names the checked function.
void __fortify_report(u8 reason, size_t avail, size_t size);
[[noreturn]] void __fortify_panic(u8 reason, size_t avail, size_t size);
void __read_overflow2_field(size_t avail, size_t wanted);
void __write_overflow_field(size_t avail, size_t wanted);
