// Text forms of network addresses.
#include <vorna/ctype.h>
#include <vorna/hex.h>
#include <vorna/net_utils.h>
#include <vorna/string.h>

namespace {

constexpr unsigned int ETH_ALEN = 6;

} // namespace

bool mac_pton(const char *s, u8 *mac)
{
	const size_t maxlen = 3 * ETH_ALEN - 1;

	if (strnlen(s, maxlen) < maxlen)
		return false;

	// Check everything first, so that a bad text leaves mac alone.
	for (unsigned int i = 0; i < ETH_ALEN; i++) {
		if (!isxdigit(s[i * 3]) || !isxdigit(s[i * 3 + 1]))
			return false;
		if (i != ETH_ALEN - 1 && s[i * 3 + 2] != ':')
			return false;
	}
	for (unsigned int i = 0; i < ETH_ALEN; i++)
		mac[i] = static_cast<u8>((hex_to_bin(static_cast<unsigned char>(s[i * 3])) << 4) |
					 hex_to_bin(static_cast<unsigned char>(s[i * 3 + 1])));
	return true;
}
