// The ChaCha block function against RFC 8439 section 2.3.2, HChaCha against
// the XChaCha draft's test vector, and other round counts against the model
// of crypto_model.py.
#include <gtest/gtest.h>
#include <vorna/chacha.h>
#include <vorna/string.h>
#include <warn_record.h>

#include "crypto_golden.h"

namespace {

// Key 00..1f, counter 1, nonce 00:00:00:09:00:00:00:4a:00:00:00:00.
chacha_block_state rfc_state()
{
	chacha_block_state s;

	chacha_init_consts(&s);
	for (int i = 0; i < 8; i++)
		s.x[4 + i] = 0x03020100u + 0x04040404u * i;
	s.x[12] = 1;
	s.x[13] = 0x09000000;
	s.x[14] = 0x4a000000;
	s.x[15] = 0;
	return s;
}

}	// namespace

TEST(chacha, rfc8439_block)
{
	static const u8 want[64] = {
		0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15, 0x50, 0x0f, 0xdd, 0x1f, 0xa3, 0x20, 0x71, 0xc4,
		0xc7, 0xd1, 0xf4, 0xc7, 0x33, 0xc0, 0x68, 0x03, 0x04, 0x22, 0xaa, 0x9a, 0xc3, 0xd4, 0x6c, 0x4e,
		0xd2, 0x82, 0x64, 0x46, 0x07, 0x9f, 0xaa, 0x09, 0x14, 0xc2, 0xd7, 0x05, 0xd9, 0x8b, 0x02, 0xa2,
		0xb5, 0x12, 0x9c, 0xd1, 0xde, 0x16, 0x4e, 0xb9, 0xcb, 0xd0, 0x83, 0xe8, 0xa2, 0x50, 0x3c, 0x4e };
	chacha_block_state s = rfc_state();
	u8 out[65];

	chacha20_block(&s, out + 1);	// any alignment
	EXPECT_EQ(memcmp(out + 1, want, 64), 0);
	EXPECT_EQ(s.x[12], 2u);
	EXPECT_EQ(s.x[13], 0x09000000u);
}

TEST(chacha, counter_wraps_without_carry)
{
	chacha_block_state s = rfc_state();
	u8 out[64];

	s.x[12] = 0xffffffffu;
	chacha20_block(&s, out);
	EXPECT_EQ(s.x[12], 0u);
	EXPECT_EQ(s.x[13], 0x09000000u);
}

// Other counts warn once and are honoured: none below 1, an odd count one more.
TEST(chacha, round_counts)
{
	unsigned int warned = warn_count;
	u8 out[64];

	for (const chacha_golden &c : chacha_cases) {
		chacha_block_state s = rfc_state();
		chacha_block_generic(&s, out, c.nrounds);
		EXPECT_EQ(memcmp(out, c.block, 64), 0) << c.nrounds << " rounds";
	}
	EXPECT_EQ(warn_count - warned, 1u);
}

TEST(chacha, hchacha_draft_vector)
{
	static const u32 want[8] = { 0x423b4182, 0xfe7bb227, 0x50420ed3, 0x737d878a,
				     0xd5e4f9a0, 0x53a8748a, 0x13c42ec1, 0xdcecd326 };
	chacha_block_state s = rfc_state();
	u32 out[8];

	s.x[12] = 0x09000000;
	s.x[13] = 0x4a000000;
	s.x[14] = 0;
	s.x[15] = 0x27594131;
	chacha_block_state before = s;
	hchacha_block_generic(&s, out, 20);
	for (int i = 0; i < 8; i++)
		EXPECT_EQ(out[i], want[i]) << i;
	EXPECT_EQ(memcmp(&s, &before, sizeof(s)), 0);
}
