// BLAKE2s against RFC 7693 (the "abc" and empty-message digests and the
// appendix's self-test over every mode) and against Python's hashlib.blake2s
// for every digest length, unkeyed and keyed, fed whole and in pieces.
#include <gtest/gtest.h>
#include <vorna/blake2s.h>
#include <vorna/string.h>

#include "crypto_golden.h"

namespace {

void fill_message(u8 *out, size_t n)
{
	for (size_t i = 0; i < n; i++)
		out[i] = static_cast<u8>(i * 7 + 3);
}

void fill_key(u8 *out, size_t n)
{
	for (size_t i = 0; i < n; i++)
		out[i] = static_cast<u8>(0x40 + i * 13);
}

// RFC 7693 appendix E's deterministic input.
void selftest_seq(u8 *out, size_t len, u32 seed)
{
	u32 a = 0xdead4badu * seed, b = 1;

	for (size_t i = 0; i < len; i++) {
		u32 t = a + b;
		a = b;
		b = t;
		out[i] = static_cast<u8>(t >> 24);
	}
}

u8 message_buf[1024];

}	// namespace

TEST(blake2s, rfc7693_vectors)
{
	static const u8 abc[32] = {
		0x50, 0x8c, 0x5e, 0x8c, 0x32, 0x7c, 0x14, 0xe2, 0xe1, 0xa7, 0x2b, 0xa3, 0x4e, 0xeb, 0x45, 0x2f,
		0x37, 0x45, 0x8b, 0x20, 0x9e, 0xd6, 0x3a, 0x29, 0x4d, 0x99, 0x9b, 0x4c, 0x86, 0x67, 0x59, 0x82 };
	static const u8 empty[32] = {
		0x69, 0x21, 0x7a, 0x30, 0x79, 0x90, 0x80, 0x94, 0xe1, 0x11, 0x21, 0xd0, 0x42, 0x35, 0x4a, 0x7c,
		0x1f, 0x55, 0xb6, 0x48, 0x2c, 0xa1, 0xa5, 0x1e, 0x1b, 0x25, 0x0d, 0xfd, 0x1e, 0xd0, 0xee, 0xf9 };
	static const u8 grand[32] = {
		0x6a, 0x41, 0x1f, 0x08, 0xce, 0x25, 0xad, 0xcd, 0xfb, 0x02, 0xab, 0xa6, 0x41, 0x45, 0x1c, 0xec,
		0x53, 0xc5, 0x98, 0xb2, 0x4f, 0x4f, 0xc7, 0x87, 0xfb, 0xdc, 0x88, 0x79, 0x7f, 0x4c, 0x1d, 0xfe };
	static const size_t md_len[] = {16, 20, 28, 32};
	static const size_t in_len[] = {0, 3, 64, 65, 255, 1024};
	u8 md[32], key[32];

	blake2s(md, "abc", nullptr, 32, 3, 0);
	EXPECT_EQ(memcmp(md, abc, 32), 0);
	blake2s(md, "", nullptr, 32, 0, 0);
	EXPECT_EQ(memcmp(md, empty, 32), 0);

	blake2s_context ctx;
	blake2s_init(&ctx, 32);
	for (size_t outlen : md_len) {
		for (size_t inlen : in_len) {
			selftest_seq(message_buf, inlen, static_cast<u32>(inlen));
			blake2s(md, message_buf, nullptr, outlen, inlen, 0);
			blake2s_update(&ctx, md, outlen);
			selftest_seq(key, outlen, static_cast<u32>(outlen));
			blake2s(md, message_buf, key, outlen, inlen, outlen);
			blake2s_update(&ctx, md, outlen);
		}
	}
	blake2s_final(&ctx, md);
	EXPECT_EQ(memcmp(md, grand, 32), 0);
}

TEST(blake2s, hashlib_every_length_whole_and_in_pieces)
{
	static const size_t pieces[] = {1, 13, 64, 100};
	u8 key[32], md[32];

	fill_message(message_buf, sizeof(message_buf));
	fill_key(key, sizeof(key));
	for (const blake2s_golden &c : blake2s_cases) {
		memset(md, 0xee, sizeof(md));
		blake2s(md, message_buf, key, c.digest_len, c.msg_len, c.key_len);
		EXPECT_EQ(memcmp(md, c.digest, c.digest_len), 0)
			<< "digest " << int(c.digest_len) << " key " << int(c.key_len) << " msg " << c.msg_len;
		if (c.digest_len < 32)
			EXPECT_EQ(md[c.digest_len], 0xee);	// nothing past the digest

		blake2s_context ctx;
		if (c.key_len)
			blake2s_init_key(&ctx, c.digest_len, key, c.key_len);
		else
			blake2s_init(&ctx, c.digest_len);
		for (size_t done = 0, i = 0; done < c.msg_len; i++) {
			size_t n = pieces[i % 4] < c.msg_len - done ? pieces[i % 4] : c.msg_len - done;
			blake2s_update(&ctx, message_buf + done, n);
			done += n;
		}
		blake2s_final(&ctx, md);
		EXPECT_EQ(memcmp(md, c.digest, c.digest_len), 0)
			<< "pieces: digest " << int(c.digest_len) << " key " << int(c.key_len) << " msg " << c.msg_len;
	}
}

// The last block waits in the buffer for finalisation's last-block flag.
TEST(blake2s, last_block_left_for_final)
{
	blake2s_context ctx, zero;

	fill_message(message_buf, 65);
	blake2s_init(&ctx, 32);
	blake2s_update(&ctx, message_buf, 0);
	EXPECT_EQ(ctx.buffered_bytes, 0u);
	blake2s_update(&ctx, message_buf, 64);
	EXPECT_EQ(ctx.byte_counter[0], 0u);
	EXPECT_EQ(ctx.buffered_bytes, 64u);

	blake2s_init(&ctx, 32);
	blake2s_update(&ctx, message_buf, 65);
	EXPECT_EQ(ctx.byte_counter[0], 64u);
	EXPECT_EQ(ctx.buffered_bytes, 1u);
	u8 md[32];
	blake2s_final(&ctx, md);
	memset(&zero, 0, sizeof(zero));
	EXPECT_EQ(memcmp(&ctx, &zero, sizeof(ctx)), 0);	// wiped
}
