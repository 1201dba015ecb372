// The dentry cache's name hash, bucket choices and name comparison.
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/dcache.h>

#include "fs/internals.h"

namespace {

const void *salt(uintptr_t v) { return reinterpret_cast<const void *>(v); }

// The hash by its definition, one byte at a time, as an independent reference.
u32 reference_hash(u32 s, const char *p, unsigned int n)
{
	u32 h = s;

	for (unsigned int i = 0; i < n; i++) {
		u32 c = static_cast<unsigned char>(p[i]);
		h = (h + (c << 4) + (c >> 4)) * 11u;
	}
	return h * 0x61C88647u;
}

TEST(NameHash, KnownValues)
{
	EXPECT_EQ(full_name_hash(salt(0), "", 0), 0u);
	EXPECT_EQ(full_name_hash(salt(1), "", 0), 0x61C88647u);
	u64 hl = hashlen_string(salt(0), "a");
	EXPECT_EQ(hashlen_len(hl), 1u);
	EXPECT_EQ(hashlen_hash(hl), 0x222D3D1Eu);
	// Bytes above 0x7f count as unsigned.
	EXPECT_EQ(full_name_hash(salt(0x80001000), "\xff\x80", 2), reference_hash(0x80001000, "\xff\x80", 2));
}

TEST(NameHash, SaltSeparatesParentsAndFormsAgree)
{
	static const char *const names[] = { "etc", "passwd", "a-name-of-exactly-thirty-six-bytes!!", "x" };

	for (const char *n : names) {
		unsigned int len = static_cast<unsigned int>(__builtin_strlen(n));
		u32 h = full_name_hash(salt(0x81000040), n, len);

		EXPECT_EQ(h, reference_hash(0x81000040, n, len)) << n;
		EXPECT_NE(h, full_name_hash(salt(0x81000080), n, len)) << n;
		EXPECT_EQ(hashlen_string(salt(0x81000040), n), hashlen_create(h, len)) << n;
	}
}

TEST(NameHash, ComponentEndsAtSlashOrNul)
{
	u64 hl = hash_name(salt(7), "usr/bin");
	EXPECT_EQ(hashlen_len(hl), 3u);
	EXPECT_EQ(hashlen_hash(hl), full_name_hash(salt(7), "usr", 3));
	EXPECT_EQ(hash_name(salt(7), "bin"), hashlen_string(salt(7), "bin"));
	EXPECT_EQ(hashlen_len(hash_name(salt(7), "/x")), 0u);
}

TEST(NameHash, HashAndLengthPairOrder)
{
	qstr q = { .len = 5, .hash = 0xdeadbeef, .name = "hello" };
	EXPECT_EQ(qstr_hash_len(q), 0x00000005deadbeefull);
}

TEST(DentryBuckets, TopBitsOfTheHash)
{
	// 2^12 buckets: shift 20.
	EXPECT_EQ(d_bucket_index(0xFFFFFFFFu, 20), 0xFFFu);
	EXPECT_EQ(d_bucket_index(0x00100000u, 20), 1u);
	EXPECT_EQ(d_bucket_index(0x000FFFFFu, 20), 0u);
	// The smallest table, two buckets.
	EXPECT_EQ(d_bucket_index(0x80000000u, 31), 1u);
	EXPECT_EQ(d_bucket_index(0x7FFFFFFFu, 31), 0u);
}

TEST(DentryBuckets, InLookupByParentAndHash)
{
	// (parent / 64 + hash) * 0x61C88647, top 10 bits.
	const void *parent = salt(0x80400040);
	u32 v = (0x80400040u / 64 + 5u) * 0x61C88647u;
	EXPECT_EQ(in_lookup_bucket_index(parent, 5), v >> 22);
	EXPECT_LT(in_lookup_bucket_index(salt(0xFFFFFFC0), 0xFFFFFFFF), 1024u);
	// Parents 64 bytes apart land apart for the same hash (not all in one bucket).
	unsigned int first = in_lookup_bucket_index(salt(0x80000000), 42), differing = 0;
	for (uintptr_t i = 1; i < 16; i++)
		differing += in_lookup_bucket_index(salt(0x80000000 + 64 * i), 42) != first;
	EXPECT_GT(differing, 12u);
}

TEST(DentryNames, CompareOverTheLength)
{
	static const struct {
		const char *a, *b;
		unsigned int n;
		bool equal;
	} cases[] = {
		{ "abc", "abc", 3, true },
		{ "abc", "abd", 3, false },
		{ "abc", "abd", 2, true },
		{ "", "x", 0, true },
		{ "xyz\xff", "xyz\x7f", 4, false },
	};

	for (const auto &c : cases)
		EXPECT_EQ(dentry_string_cmp(c.a, c.b, c.n) == 0, c.equal) << c.a << " " << c.b << " " << c.n;
}

} // namespace
