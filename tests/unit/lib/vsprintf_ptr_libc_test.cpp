// The pointer extensions held against the host C library where both print the
// same thing: compressed IPv6 and dotted IPv4 addresses (inet_ntop) and calendar
// time (gmtime). Many random inputs, so host only.
#include <gtest/gtest.h>

#include <random>

#include <vorna/sprintf.h>

#include "vsprintf_ptr_env.h"
#include "vsprintf_ptr_ref.h"

namespace {

// Groups are zero more often than not, so that runs of every length and place
// occur. Forms the library prints its own way are skipped: an IPv4 address in
// the last word after 96 zero bits, and ISATAP addresses, which the kernel
// prints dotted.
bool special(const unsigned char *a)
{
	static const unsigned char zero12[12] = {};
	if (!memcmp(a, zero12, 12))
		return true;
	return (a[8] | 2) == 2 && !a[9] && a[10] == 0x5e && a[11] == 0xfe;
}

TEST(PointerExtLibc, Ipv6MatchesInetNtop)
{
	std::mt19937 rng(1);
	unsigned char a[16];
	char want[64], got[64];

	for (int n = 0; n < 20000; n++) {
		for (int g = 0; g < 8; g++) {
			unsigned int w = rng() % 3 ? 0 : rng() & (rng() % 2 ? 0xffff : 0xf);
			a[2 * g] = static_cast<unsigned char>(w >> 8);
			a[2 * g + 1] = static_cast<unsigned char>(w);
		}
		if (n % 7 == 0) {		// IPv4-mapped
			memset(a, 0, 10);
			a[10] = a[11] = 0xff;
		}
		if (special(a))
			continue;
		ref_inet_ntop6(a, want, sizeof(want));
		snprintf(got, sizeof(got), "%pI6c", a);
		ASSERT_STREQ(got, want);
	}
}

TEST(PointerExtLibc, Ipv4MatchesInetNtop)
{
	std::mt19937 rng(2);
	unsigned char a[4];
	char want[32], got[32];

	for (int n = 0; n < 2000; n++) {
		for (auto &b : a)
			b = static_cast<unsigned char>(rng() % 4 ? rng() : 0);
		ref_inet_ntop4(a, want, sizeof(want));
		snprintf(got, sizeof(got), "%pI4", a);
		ASSERT_STREQ(got, want);
	}
}

TEST(PointerExtLibc, CalendarMatchesGmtime)
{
	std::mt19937_64 rng(3);
	char want[64], got[64];

	for (int n = 0; n < 100000; n++) {
		// From year -1000 to 9000 and around the leap days, seconds apart.
		long long secs = static_cast<long long>(rng() % 316000000000ull) - 93700000000ll;
		if (n % 4 == 0)
			secs = (static_cast<long long>(rng() % 40000) - 20000) * 86400 + static_cast<long long>(rng() % 3) - 1;
		long ref[8], kern[8];
		ref_gmtime(secs, ref);
		env_time64_to_tm(secs, kern);
		for (int i = 0; i < 8; i++)
			ASSERT_EQ(kern[i], ref[i]) << "seconds " << secs << " field " << i;

		snprintf(want, sizeof(want), "%04ld-%02ld-%02ldT%02ld:%02ld:%02ld", ref[5] + 1900, ref[4] + 1,
			 ref[3], ref[2], ref[1], ref[0]);
		if (ref[5] + 1900 < 0)
			continue;	// the year is printed unsigned
		snprintf(got, sizeof(got), "%ptT", &secs);
		ASSERT_STREQ(got, want);
	}
}

}
