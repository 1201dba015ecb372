// The combined Tausworthe generator: a known sequence from the minimum seed
// (computed separately from the recurrences), a differently written reference
// over a long run, the byte filler's order, and per-CPU seeding. Runs natively
// and under qemu-mips.
#include <gtest/gtest.h>
#include <string.h>

#include <vorna/cpumask.h>
#include <vorna/prandom.h>

namespace {

// The reference: each component as (state, mask, q, s, k-shift) in a loop.
struct component {
	u32 mask;
	unsigned int a, b, shift;
};
const component comps[4] = {
	{0xfffffffeu, 6, 13, 18},
	{0xfffffff8u, 2, 27, 2},
	{0xfffffff0u, 13, 21, 7},
	{0xffffff80u, 3, 12, 13},
};

u32 ref_step(u32 s[4])
{
	u32 out = 0;
	for (int i = 0; i < 4; i++) {
		u32 hi = (s[i] & comps[i].mask) << comps[i].shift;
		u32 lo = ((s[i] << comps[i].a) ^ s[i]) >> comps[i].b;
		s[i] = hi ^ lo;
		out ^= s[i];
	}
	return out;
}

// Seeding draws its words from here.
u32 scripted[8];
size_t scripted_pos;

}

void get_random_bytes(void *buf, size_t len)
{
	memcpy(buf, reinterpret_cast<char *>(scripted) + scripted_pos, len);
	scripted_pos += len;
}

cpumask __cpu_possible_mask = { { 3 } };

TEST(Prandom, KnownSequenceFromTheMinimumSeed)
{
	static const u32 want[] = {0x00180820, 0x000419c8, 0x42200624, 0x00828214, 0x31412e59, 0x904da602,
				   0x2e02050c, 0x40b8c817, 0x01602386, 0xad8dd0e9, 0x11a02440, 0x1b0c1218};
	prandom_state st = {2, 8, 16, 128};

	for (u32 w : want)
		EXPECT_EQ(prandom_u32_state(&st), w);
	for (int i = 12; i < 999; i++)
		prandom_u32_state(&st);
	EXPECT_EQ(prandom_u32_state(&st), 0x37d83989u);
	EXPECT_EQ(st.s1, 228755774u);
	EXPECT_EQ(st.s2, 3221312566u);
	EXPECT_EQ(st.s3, 809453645u);
	EXPECT_EQ(st.s4, 3393498316u);
}

TEST(Prandom, MatchesReferenceOnALongRun)
{
	prandom_state st = {0x12345678, 0x9abcdef0, 0x0fedcba9, 0x87654321};
	u32 ref[4] = {st.s1, st.s2, st.s3, st.s4};

	for (int i = 0; i < 20000; i++)
		ASSERT_EQ(prandom_u32_state(&st), ref_step(ref)) << "step " << i;
	EXPECT_EQ(st.s4, ref[3]);
}

TEST(Prandom, BytesWholeValuesThenTail)
{
	prandom_state st = {2, 8, 16, 128}, copy = st;
	u32 v1 = prandom_u32_state(&copy), v2 = prandom_u32_state(&copy);
	unsigned char buf[9];

	// At an odd address: no alignment is needed.
	memset(buf, 0xee, sizeof(buf));
	prandom_bytes_state(&st, buf + 1, 6);
	EXPECT_EQ(buf[0], 0xee);
	EXPECT_EQ(buf[1], u8(v1 >> 24));
	EXPECT_EQ(buf[2], u8(v1 >> 16));
	EXPECT_EQ(buf[3], u8(v1 >> 8));
	EXPECT_EQ(buf[4], u8(v1));
	EXPECT_EQ(buf[5], u8(v2));
	EXPECT_EQ(buf[6], u8(v2 >> 8));
	EXPECT_EQ(buf[7], 0xee);
	EXPECT_EQ(memcmp(&st, &copy, sizeof(st)), 0);

	// Nothing asked, nothing drawn.
	prandom_bytes_state(&st, buf, 0);
	EXPECT_EQ(memcmp(&st, &copy, sizeof(st)), 0);
}

TEST(Prandom, SeedingLiftsSmallWordsAndWarmsUp)
{
	static DEFINE_PER_CPU(prandom_state, states);
	const u32 words[8] = {0, 7, 15, 127, 2, 8, 16, 128};

	memcpy(scripted, words, sizeof(words));
	scripted_pos = 0;
	prandom_seed_full_state(&states);
	EXPECT_EQ(scripted_pos, sizeof(words));

	// Each CPU's state is its lifted seed after ten discarded steps.
	u32 lifted[2][4] = {{2, 15, 31, 255}, {2, 8, 16, 128}};
	for (int cpu = 0; cpu < 2; cpu++) {
		for (int i = 0; i < 10; i++)
			ref_step(lifted[cpu]);
		const prandom_state *st = per_cpu_ptr(&states, cpu);
		EXPECT_EQ(st->s1, lifted[cpu][0]) << "cpu " << cpu;
		EXPECT_EQ(st->s2, lifted[cpu][1]) << "cpu " << cpu;
		EXPECT_EQ(st->s3, lifted[cpu][2]) << "cpu " << cpu;
		EXPECT_EQ(st->s4, lifted[cpu][3]) << "cpu " << cpu;
	}
}
