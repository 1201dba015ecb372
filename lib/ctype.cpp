// The character-class table: ISO 8859-1, so that Latin-1 letters in names and
// option texts classify as letters.
#include <vorna/ctype.h>

namespace {
constexpr u8 U = CTYPE_UPPER, L = CTYPE_LOWER, D = CTYPE_DIGIT, C = CTYPE_CNTRL;
constexpr u8 P = CTYPE_PUNCT, S = CTYPE_SPACE, X = CTYPE_XDIGIT, SP = CTYPE_HARDSPACE;
}

const u8 _ctype[256] = {
	// 0x00: control; tab to carriage return are also white space
	C, C, C, C, C, C, C, C,
	C, C|S, C|S, C|S, C|S, C|S, C, C,
	// 0x10: control
	C, C, C, C, C, C, C, C,
	C, C, C, C, C, C, C, C,
	// 0x20: space, punctuation
	S|SP, P, P, P, P, P, P, P,
	P, P, P, P, P, P, P, P,
	// 0x30: digits, punctuation
	D, D, D, D, D, D, D, D,
	D, D, P, P, P, P, P, P,
	// 0x40: upper case, A-F hex
	P, U|X, U|X, U|X, U|X, U|X, U|X, U,
	U, U, U, U, U, U, U, U,
	// 0x50: upper case, punctuation
	U, U, U, U, U, U, U, U,
	U, U, U, P, P, P, P, P,
	// 0x60: lower case, a-f hex
	P, L|X, L|X, L|X, L|X, L|X, L|X, L,
	L, L, L, L, L, L, L, L,
	// 0x70: lower case, punctuation; 0x7f control
	L, L, L, L, L, L, L, L,
	L, L, L, P, P, P, P, C,
	// 0x80: control
	C, C, C, C, C, C, C, C,
	C, C, C, C, C, C, C, C,
	// 0x90: control
	C, C, C, C, C, C, C, C,
	C, C, C, C, C, C, C, C,
	// 0xa0: hard space, symbols
	S|SP, P, P, P, P, P, P, P,
	P, P, P, P, P, P, P, P,
	// 0xb0: symbols
	P, P, P, P, P, P, P, P,
	P, P, P, P, P, P, P, P,
	// 0xc0: upper case
	U, U, U, U, U, U, U, U,
	U, U, U, U, U, U, U, U,
	// 0xd0: upper case; 0xd7 multiplication sign; 0xdf sharp s
	U, U, U, U, U, U, U, P,
	U, U, U, U, U, U, U, L,
	// 0xe0: lower case
	L, L, L, L, L, L, L, L,
	L, L, L, L, L, L, L, L,
	// 0xf0: lower case; 0xf7 division sign
	L, L, L, L, L, L, L, P,
	L, L, L, L, L, L, L, L,
};
