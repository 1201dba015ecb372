// Base64 with the standard alphabet and '=' padding.
#include <vorna/base64.h>

namespace {

constexpr char base64_table[65] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The index of c in the alphabet, or -1.
int base64_index(char c)
{
	if (c >= 'A' && c <= 'Z')
		return c - 'A';
	if (c >= 'a' && c <= 'z')
		return c - 'a' + 26;
	if (c >= '0' && c <= '9')
		return c - '0' + 52;
	if (c == '+')
		return 62;
	if (c == '/')
		return 63;
	return -1;
}

} // namespace

int base64_encode(const u8 *src, int srclen, char *dst)
{
	u32 ac = 0;
	int bits = 0;
	char *cp = dst;

	for (int i = 0; i < srclen; i++) {
		ac = (ac << 8) | src[i];
		bits += 8;
		do {
			bits -= 6;
			*cp++ = base64_table[(ac >> bits) & 0x3f];
		} while (bits >= 6);
	}
	if (bits) {
		*cp++ = base64_table[(ac << (6 - bits)) & 0x3f];
		bits -= 6;
	}
	// One '=' for every 2 bits the last group lacked.
	while (bits < 0) {
		*cp++ = '=';
		bits += 2;
	}
	return static_cast<int>(cp - dst);
}

int base64_decode(const char *src, int srclen, u8 *dst)
{
	u32 ac = 0;
	int bits = 0;
	u8 *bp = dst;

	for (int i = 0; i < srclen; i++) {
		if (src[i] == '=') {
			// Padding shifts the pending bits on without adding a byte.
			ac <<= 6;
			bits += 6;
			if (bits >= 8)
				bits -= 8;
			continue;
		}
		int v = base64_index(src[i]);
		if (v < 0)
			return -1;
		ac = (ac << 6) | static_cast<u32>(v);
		bits += 6;
		if (bits >= 8) {
			bits -= 8;
			*bp++ = static_cast<u8>(ac >> bits);
		}
	}
	// Leftover bits that are not zero mean the text was not an encoding.
	if (ac & ((1u << bits) - 1))
		return -1;
	return static_cast<int>(bp - dst);
}
