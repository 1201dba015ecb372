// MAC address text. Uses only the test subset that also runs on the target.
#include <gtest/gtest.h>
#include <vorna/net_utils.h>
#include <vorna/string.h>

namespace {

TEST(NetUtils, MacPton)
{
	static const struct {
		const char *text;
		bool ok;
	} cases[] = {
		{ "00:11:22:aa:BB:cc", true },
		{ "00:11:22:aa:bb:ccdd", true },	// characters after the 17th are not looked at
		{ "00-11-22-aa-bb-cc", false },
		{ "0:11:22:aa:bb:cc", false },
		{ "00:11:22:aa:bb:c", false },
		{ "00:11:22:aa:bb:cg", false },
		{ "00:11:22:aa:bb;cc", false },
		{ "g0:11:22:aa:bb:cc", false },
		{ "", false },
	};
	const u8 expect[6] = { 0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc };

	for (const auto &c : cases) {
		u8 mac[6] = { 1, 2, 3, 4, 5, 6 };
		const u8 untouched[6] = { 1, 2, 3, 4, 5, 6 };
		EXPECT_EQ(mac_pton(c.text, mac), c.ok) << c.text;
		EXPECT_EQ(memcmp(mac, c.ok ? expect : untouched, 6), 0) << c.text;
	}
}

} // namespace
