// UUIDs and GUIDs: parsing, validation and the version bits of random ones.
// Uses only the test subset that also runs on the target.
#include <gtest/gtest.h>
#include <vorna/errno.h>
#include <vorna/random.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/uuid.h>

// The random source, chosen by the test: every bit set, so that the version and
// variant bits must be cleared as well as set.
void get_random_bytes(void *buf, size_t len)
{
	memset(buf, 0xff, len);
}

namespace {

TEST(Uuid, Parse)
{
	const char *text = "c0ffee00-0000-4000-8000-000000000001";
	const u8 as_uuid[16] = { 0xc0, 0xff, 0xee, 0x00, 0x00, 0x00, 0x40, 0x00,
				 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01 };
	const u8 as_guid[16] = { 0x00, 0xee, 0xff, 0xc0, 0x00, 0x00, 0x00, 0x40,
				 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01 };
	uuid_t u;
	guid_t g;

	EXPECT_EQ(uuid_parse(text, &u), 0);
	EXPECT_EQ(memcmp(u.b, as_uuid, 16), 0);
	EXPECT_EQ(guid_parse(text, &g), 0);
	EXPECT_EQ(memcmp(g.b, as_guid, 16), 0);

	// Every position of both orders, in either case.
	const char *all = "00112233-4455-6677-8899-AaBbCcDdEeFf";
	const u8 all_uuid[16] = { 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
				  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
	const u8 all_guid[16] = { 0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
				  0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff };
	EXPECT_EQ(uuid_parse(all, &u), 0);
	EXPECT_EQ(memcmp(u.b, all_uuid, 16), 0);
	EXPECT_EQ(guid_parse(all, &g), 0);
	EXPECT_EQ(memcmp(g.b, all_guid, 16), 0);
}

// The formatter prints each kind back in its own byte order: the text survives
// parse and print, whatever the case it was written in.
TEST(Uuid, PrintBack)
{
	static const char *const texts[] = {
		"00112233-4455-6677-8899-AaBbCcDdEeFf",
		"c0ffee00-0000-4000-8000-000000000001",
	};
	static const char *const lower[] = {
		"00112233-4455-6677-8899-aabbccddeeff",
		"c0ffee00-0000-4000-8000-000000000001",
	};

	for (unsigned int i = 0; i < 2; i++) {
		uuid_t u;
		guid_t g;
		char out[40];
		ASSERT_EQ(uuid_parse(texts[i], &u), 0);
		ASSERT_EQ(guid_parse(texts[i], &g), 0);
		EXPECT_EQ(snprintf(out, sizeof(out), "%pUb", &u), 36);
		EXPECT_STREQ(out, lower[i]);
		snprintf(out, sizeof(out), "%pUl", &g);
		EXPECT_STREQ(out, lower[i]);
	}
}

TEST(Uuid, Validity)
{
	static const struct {
		const char *text;
		bool valid;
	} cases[] = {
		{ "c0ffee00-0000-4000-8000-000000000001", true },
		{ "c0ffee00-0000-4000-8000-000000000001 and more", true },	// only 36 are looked at
		{ "c0ffee000-000-4000-8000-000000000001", false },		// a dash at 9
		{ "c0ffee00-0000-4000-8000-00000000000", false },		// too short
		{ "c0ffee00-0000-4000-8000-00000000000g", false },
		{ "c0ffee00:0000-4000-8000-000000000001", false },
		{ "c0ffee00-0000-4000-8000-0000-0000001", false },
		{ "{0ffee00-0000-4000-8000-000000000001", false },
		{ "", false },
	};
	const u8 untouched[16] = { 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a,
				   0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a, 0x5a };

	for (const auto &c : cases) {
		EXPECT_EQ(uuid_is_valid(c.text), c.valid) << c.text;
		uuid_t u;
		guid_t g;
		memset(&u, 0x5a, sizeof(u));
		memset(&g, 0x5a, sizeof(g));
		EXPECT_EQ(uuid_parse(c.text, &u), c.valid ? 0 : -EINVAL) << c.text;
		EXPECT_EQ(guid_parse(c.text, &g), c.valid ? 0 : -EINVAL) << c.text;
		if (!c.valid) {
			EXPECT_EQ(memcmp(u.b, untouched, 16), 0) << c.text;
			EXPECT_EQ(memcmp(g.b, untouched, 16), 0) << c.text;
		}
	}
}

// Version 4 in byte 6 (7 for a GUID), variant binary 10 in byte 8; the rest random.
TEST(Uuid, RandomVersionBits)
{
	u8 b[16];

	generate_random_uuid(b);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(b[i], i == 6 ? 0x4f : i == 8 ? 0xbf : 0xff) << i;
	generate_random_guid(b);
	for (int i = 0; i < 16; i++)
		EXPECT_EQ(b[i], i == 7 ? 0x4f : i == 8 ? 0xbf : 0xff) << i;

	uuid_t u;
	uuid_gen(&u);
	EXPECT_EQ(u.b[6], 0x4f);
	EXPECT_EQ(u.b[8], 0xbf);
	guid_t g;
	guid_gen(&g);
	EXPECT_EQ(g.b[6], 0xff);
	EXPECT_EQ(g.b[7], 0x4f);
	EXPECT_EQ(g.b[8], 0xbf);
}

} // namespace
