// Conversions between bytes and hexadecimal text, and hex dumps for the log.
#pragma once

#include <vorna/types.h>

// Hex digits are written in lower case; both cases are read.
inline constexpr char hex_asc[] = "0123456789abcdef";

// How print_hex_dump labels each row.
constexpr int DUMP_PREFIX_NONE = 0;
constexpr int DUMP_PREFIX_ADDRESS = 1;
constexpr int DUMP_PREFIX_OFFSET = 2;

// The value 0-15 of a hex digit, or -1; takes the same time for every character.
int hex_to_bin(unsigned char ch);
// 2 * count hex characters into count bytes; -EINVAL at the first bad character.
int hex2bin(u8 *dst, const char *src, size_t count);
// 2 * count lower-case hex characters, no NUL; returns the end of what was written.
char *bin2hex(char *dst, const void *src, size_t count);

// Formats one row (16 or 32 bytes, in groups of 1, 2, 4 or 8) into linebuf; returns
// its length, or on overflow the length the whole row would need.
int hex_dump_to_buffer(const void *buf, size_t len, int rowsize, int groupsize, char *linebuf,
		       size_t linebuflen, bool ascii);
void print_hex_dump(const char *level, const char *prefix_str, int prefix_type, int rowsize,
		    int groupsize, const void *buf, size_t len, bool ascii);
