#include <gtest/gtest.h>

#include <vector>
#include <string>

#include "init/internals.h"

namespace {

// Builds a RAM disk image: payload, then data, size, checksum, magic and padding.
std::vector<u8> image(const std::string &payload, const std::string &data, int pad,
		      int csum_delta = 0, u32 size_override = ~0u)
{
	std::vector<u8> v(payload.begin(), payload.end());
	v.insert(v.end(), data.begin(), data.end());
	u32 size = size_override != ~0u ? size_override : static_cast<u32>(data.size());
	u32 sum = csum_delta;
	for (unsigned char c : data)
		sum += c;
	for (u32 w : {size, sum})
		for (int i = 0; i < 4; i++)
			v.push_back(static_cast<u8>(w >> (8 * i)));
	std::string magic = "#BOOTCONFIG\n";
	v.insert(v.end(), magic.begin(), magic.end());
	v.insert(v.end(), pad, 0);
	return v;
}

struct Case {
	const char *what;
	std::vector<u8> img;
	bootconfig_result want;
	size_t data_offset;
};

TEST(BootConfig, Trailers)
{
	std::string big(40000, 'x');
	const Case cases[] = {
		{"valid, no padding", image("PAYLOAD", "key=value\n", 0), bootconfig_result::stripped, 7},
		{"valid, 3 bytes padding", image("PAYLOAD", "a=b", 3), bootconfig_result::stripped, 7},
		{"bad checksum", image("PAYLOAD", "a=b", 1, 1), bootconfig_result::bad_checksum, 0},
		{"size beyond the disk", image("P", "a=b", 0, 0, 100), bootconfig_result::beyond_initrd, 0},
		{"size over the limit", image("P", "a=b", 0, 0, 32768), bootconfig_result::too_big, 0},
		{"largest allowed size", image("", big.substr(0, 32767), 0), bootconfig_result::stripped, 0},
		{"4 bytes padding is not searched", image("PAYLOAD", "a=b", 4), bootconfig_result::none, 0},
	};
	for (const auto &c : cases) {
		const u8 *data = nullptr;
		u32 size = 0;
		auto r = bootconfig_find(c.img.data(), c.img.data() + c.img.size(), &data, &size);
		EXPECT_EQ(r, c.want) << c.what;
		if (c.want == bootconfig_result::stripped)
			EXPECT_EQ(data, c.img.data() + c.data_offset) << c.what;
	}
}

TEST(BootConfig, ShortOrMissing)
{
	std::vector<u8> plain(64, 'z');
	const u8 *data = nullptr;
	u32 size = 0;
	EXPECT_EQ(bootconfig_find(plain.data(), plain.data() + plain.size(), &data, &size),
		  bootconfig_result::none);
	EXPECT_EQ(bootconfig_find(plain.data(), plain.data() + 19, &data, &size), bootconfig_result::none);
	EXPECT_EQ(bootconfig_find(plain.data() + 8, plain.data(), &data, &size), bootconfig_result::none);
	// Magic with no room for the size and checksum words before it.
	std::string m = "1234#BOOTCONFIG\n";
	std::vector<u8> tight(m.begin(), m.end());
	tight.insert(tight.begin(), 4, 0);
	EXPECT_EQ(bootconfig_find(tight.data() + 4, tight.data() + tight.size(), &data, &size),
		  bootconfig_result::none);
}

}
