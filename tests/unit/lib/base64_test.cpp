// Base64: the test vectors of RFC 4648 both ways, and the decoder's treatment of
// padding and stray bits. Uses only the test subset that also runs on the target.
#include <gtest/gtest.h>
#include <vorna/base64.h>
#include <vorna/string.h>

namespace {

// RFC 4648, section 10.
const struct {
	const char *plain;
	const char *encoded;
} rfc4648[] = {
	{ "", "" },
	{ "f", "Zg==" },
	{ "fo", "Zm8=" },
	{ "foo", "Zm9v" },
	{ "foob", "Zm9vYg==" },
	{ "fooba", "Zm9vYmE=" },
	{ "foobar", "Zm9vYmFy" },
};

TEST(Base64, Rfc4648Vectors)
{
	for (const auto &v : rfc4648) {
		char enc[16];
		u8 dec[16];
		int plen = static_cast<int>(strlen(v.plain));
		int elen = static_cast<int>(strlen(v.encoded));

		memset(enc, '#', sizeof(enc));
		EXPECT_EQ(base64_encode(reinterpret_cast<const u8 *>(v.plain), plen, enc), elen) << v.plain;
		EXPECT_EQ(memcmp(enc, v.encoded, elen), 0) << v.plain;
		EXPECT_EQ(enc[elen], '#') << v.plain;	// no NUL, nothing beyond
		EXPECT_EQ(base64_decode(v.encoded, elen, dec), plen) << v.encoded;
		EXPECT_EQ(memcmp(dec, v.plain, plen), 0) << v.encoded;
	}
}

// Every byte value in every position modulo 3 survives the round trip.
TEST(Base64, AllBytesRoundTrip)
{
	u8 src[258], back[258];
	char enc[344];

	for (int i = 0; i < 258; i++)
		src[i] = static_cast<u8>(i * 7 + (i >> 8));
	for (int len = 256; len <= 258; len++) {
		int elen = base64_encode(src, len, enc);
		EXPECT_EQ(elen, 4 * ((len + 2) / 3));
		EXPECT_EQ(base64_decode(enc, elen, back), len);
		EXPECT_EQ(memcmp(src, back, len), 0) << len;
	}
	// The alphabet, in order: 0x00 0x10 0x83 ... encodes as "ABCD...".
	const u8 seq[] = { 0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8b, 0x30, 0xd3, 0x8f,
			   0x41, 0x14, 0x93, 0x51, 0x55, 0x97, 0x61, 0x96, 0x9b, 0x71, 0xd7, 0x9f,
			   0x82, 0x18, 0xa3, 0x92, 0x59, 0xa7, 0xa2, 0x9a, 0xab, 0xb2, 0xdb, 0xaf,
			   0xc3, 0x1c, 0xb3, 0xd3, 0x5d, 0xb7, 0xe3, 0x9e, 0xbb, 0xf3, 0xdf, 0xbf };
	EXPECT_EQ(base64_encode(seq, sizeof(seq), enc), 64);
	EXPECT_EQ(memcmp(enc, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", 64), 0);
}

TEST(Base64, Decode)
{
	static const struct {
		const char *text;
		int result;
		u8 byte;	// the first byte, when there is one
	} cases[] = {
		{ "QQ==", 1, 0x41 },
		{ "QQ", 1, 0x41 },	// no padding: the 4 pending bits are zero
		{ "QR", -1, 0 },	// non-zero pending bits
		{ "QR==", 1, 0x41 },	// the padding shifts them out
		{ "Q Q==", -1, 0 },	// no white space
		{ "QUI=", 2, 0x41 },
		{ "QUJD", 3, 0x41 },
		{ "Q===", 0, 0 },
		{ "=QQ=", 2, 0x01 },	// padding counts wherever it stands: six zero bits first
		{ "QQ-=", -1, 0 },
		{ "////", 3, 0xff },
		{ "++++", 3, 0xfb },
	};

	for (const auto &c : cases) {
		u8 out[8] = {};
		EXPECT_EQ(base64_decode(c.text, static_cast<int>(strlen(c.text)), out), c.result) << c.text;
		if (c.result > 0) {
			EXPECT_EQ(out[0], c.byte) << c.text;
		}
	}
	// A NUL inside the given length is not part of the alphabet.
	u8 out[4];
	EXPECT_EQ(base64_decode("QQ\0=", 4, out), -1);
	EXPECT_EQ(base64_decode("QQ==", 0, out), 0);
	EXPECT_EQ(base64_decode("QQ==", -4, out), 0);
	char enc[4] = { '#', '#', '#', '#' };
	EXPECT_EQ(base64_encode(reinterpret_cast<const u8 *>("A"), -1, enc), 0);
	EXPECT_EQ(enc[0], '#');
	EXPECT_EQ(base64_encode(reinterpret_cast<const u8 *>("A"), 1, enc), 4);
	EXPECT_EQ(memcmp(enc, "QQ==", 4), 0);
	EXPECT_EQ(base64_encode(reinterpret_cast<const u8 *>("AB"), 2, enc), 4);
	EXPECT_EQ(memcmp(enc, "QUI=", 4), 0);
	EXPECT_EQ(base64_encode(reinterpret_cast<const u8 *>("ABC"), 3, enc), 4);
	EXPECT_EQ(memcmp(enc, "QUJD", 4), 0);
}

} // namespace
