// RC4 against the published short vectors and a model of the cipher over long
// keys, cut keys and long streams; encrypting twice restores the input.
#include <gtest/gtest.h>
#include <vorna/arc4.h>
#include <vorna/string.h>

#include "crypto_golden.h"

namespace {

struct published {
	const char *key, *text;
	u8 out[16];
};

const published vectors[] = {
	{"Key", "Plaintext", {0xbb, 0xf3, 0x16, 0xe8, 0xd9, 0x40, 0xaf, 0x0a, 0xd3}},
	{"Wiki", "pedia", {0x10, 0x21, 0xbf, 0x04, 0x20}},
	{"Secret", "Attack at dawn",
	 {0x45, 0xa0, 0x1f, 0x64, 0x5f, 0xc3, 0x5b, 0x38, 0x35, 0x52, 0x54, 0x4b, 0x9b, 0xf5}},
};

arc4_context ctx;
u8 key_buf[300], in[300], out[300];

}	// namespace

TEST(arc4, published_vectors)
{
	for (const published &v : vectors) {
		size_t n = strlen(v.text);
		EXPECT_EQ(arc4_setkey(&ctx, reinterpret_cast<const u8 *>(v.key), unsigned(strlen(v.key))), 0);
		arc4_crypt(&ctx, out, reinterpret_cast<const u8 *>(v.text), unsigned(n));
		EXPECT_EQ(memcmp(out, v.out, n), 0) << v.key;
	}
}

// Long keys count only their first 256 bytes; the stream goes on across calls.
TEST(arc4, model_in_pieces)
{
	for (size_t i = 0; i < sizeof(key_buf); i++)
		key_buf[i] = static_cast<u8>(0x40 + i * 13);
	for (size_t i = 0; i < sizeof(in); i++)
		in[i] = static_cast<u8>(i * 7 + 3);
	for (const arc4_golden &c : arc4_cases) {
		arc4_setkey(&ctx, key_buf, c.key_len);
		unsigned int first = c.len / 3;
		arc4_crypt(&ctx, out, in, first);
		arc4_crypt(&ctx, out + first, in + first, 0);
		arc4_crypt(&ctx, out + first, in + first, c.len - first);
		EXPECT_EQ(memcmp(out, c.out, c.len), 0) << c.key_len << " key bytes";
	}
}

TEST(arc4, twice_in_place_restores)
{
	for (size_t i = 0; i < sizeof(in); i++)
		out[i] = in[i] = static_cast<u8>(i * 31);
	arc4_setkey(&ctx, reinterpret_cast<const u8 *>("k"), 1);
	arc4_crypt(&ctx, out, out, sizeof(out));
	EXPECT_NE(memcmp(out, in, sizeof(in)), 0);
	arc4_setkey(&ctx, reinterpret_cast<const u8 *>("k"), 1);
	arc4_crypt(&ctx, out, out, sizeof(out));
	EXPECT_EQ(memcmp(out, in, sizeof(in)), 0);
}
