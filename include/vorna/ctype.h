// Character classes: one table classifies every byte as ISO 8859-1.
#pragma once

#include <vorna/types.h>

#ifdef VORNA_HOSTED
// Host test builds also carry the C library's classifiers, whose names would clash
// with these (and whose C locale knows no Latin-1 letters); keep ours apart.
#include <ctype.h>
#define isalnum vorna_isalnum
#define isalpha vorna_isalpha
#define iscntrl vorna_iscntrl
#define isdigit vorna_isdigit
#define isgraph vorna_isgraph
#define islower vorna_islower
#define isprint vorna_isprint
#define ispunct vorna_ispunct
#define isspace vorna_isspace
#define isupper vorna_isupper
#define isxdigit vorna_isxdigit
#undef isascii
#define isascii vorna_isascii
#endif

// Class bits of _ctype.
constexpr u8 CTYPE_UPPER = 0x01;
constexpr u8 CTYPE_LOWER = 0x02;
constexpr u8 CTYPE_DIGIT = 0x04;
constexpr u8 CTYPE_CNTRL = 0x08;
constexpr u8 CTYPE_PUNCT = 0x10;
constexpr u8 CTYPE_SPACE = 0x20;	// white space
constexpr u8 CTYPE_XDIGIT = 0x40;	// the letters among the hexadecimal digits
constexpr u8 CTYPE_HARDSPACE = 0x80;	// 0x20 and 0xA0: blanks that print

extern const u8 _ctype[256];

static inline u8 __ismask(int c) { return _ctype[static_cast<u8>(c)]; }

static inline bool isalnum(int c) { return __ismask(c) & (CTYPE_UPPER | CTYPE_LOWER | CTYPE_DIGIT); }
static inline bool isalpha(int c) { return __ismask(c) & (CTYPE_UPPER | CTYPE_LOWER); }
static inline bool iscntrl(int c) { return __ismask(c) & CTYPE_CNTRL; }
static inline bool isdigit(int c) { return __ismask(c) & CTYPE_DIGIT; }
static inline bool isgraph(int c)
{
	return __ismask(c) & (CTYPE_PUNCT | CTYPE_UPPER | CTYPE_LOWER | CTYPE_DIGIT);
}
static inline bool islower(int c) { return __ismask(c) & CTYPE_LOWER; }
static inline bool isprint(int c)
{
	return __ismask(c) & (CTYPE_PUNCT | CTYPE_UPPER | CTYPE_LOWER | CTYPE_DIGIT | CTYPE_HARDSPACE);
}
static inline bool ispunct(int c) { return __ismask(c) & CTYPE_PUNCT; }
static inline bool isspace(int c) { return __ismask(c) & CTYPE_SPACE; }
static inline bool isupper(int c) { return __ismask(c) & CTYPE_UPPER; }
static inline bool isxdigit(int c) { return __ismask(c) & (CTYPE_DIGIT | CTYPE_XDIGIT); }
static inline bool isascii(int c) { return static_cast<unsigned int>(c) <= 0x7f; }
