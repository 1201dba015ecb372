// Sequence-count readers: read_seqcount_stable runs the read again when a writer
// got in between, hands back what the stable run returned, and with a real
// writer thread (host) never lets a torn pair of values out.
#include <gtest/gtest.h>

#include <vorna/seqlock.h>

#ifdef VORNA_HOSTED
#include <atomic>
#include <thread>
#endif

namespace {

seqcount_t count = SEQCNT_ZERO;
int value;

// A writer's whole section, run from inside a read as if it came in between.
void write_value(int v)
{
	write_seqcount_begin(&count);
	WRITE_ONCE(value, v);
	write_seqcount_end(&count);
}

}

TEST(Seqcount, ReadRunsAgainAfterAWriter)
{
	int runs = 0;

	value = 1;
	int got = read_seqcount_stable(&count, [&] {
		int v = READ_ONCE(value);
		if (++runs < 3)
			write_value(v + 1);	// the first two runs see a writer come in
		return v;
	});
	EXPECT_EQ(runs, 3);
	EXPECT_EQ(got, 3);
	EXPECT_EQ(count.sequence % 2, 0u);
}

TEST(Seqcount, ReadWithoutResult)
{
	int seen = 0, runs = 0;

	value = 7;
	read_seqcount_stable(&count, [&] {
		seen = READ_ONCE(value);
		if (++runs == 1)
			write_value(8);
	});
	EXPECT_EQ(runs, 2);
	EXPECT_EQ(seen, 8);

	// Nothing in between: one run.
	runs = 0;
	read_seqcount_stable(&count, [&] { runs++; });
	EXPECT_EQ(runs, 1);
}

#ifdef VORNA_HOSTED
// A writer keeps two words equal under the count; a reader must never see them differ.
TEST(Seqcount, NoTornPairUnderARealWriter)
{
	static seqcount_t pair_count = SEQCNT_ZERO;
	static unsigned long a, b;
	std::atomic<bool> stop{false};

	std::thread writer([&] {
		for (unsigned long i = 1; !stop.load(std::memory_order_relaxed); i++) {
			write_seqcount_begin(&pair_count);
			WRITE_ONCE(a, i);
			WRITE_ONCE(b, i);
			write_seqcount_end(&pair_count);
		}
	});
	// Read until the writer has moved on under us often enough (or for long).
	unsigned long torn = 0, changes = 0, last = 0;
	for (long i = 0; i < 20000000 && changes < 2000; i++) {
		struct pair { unsigned long a, b; };
		pair p = read_seqcount_stable(&pair_count, [&] {
			return pair{READ_ONCE(a), READ_ONCE(b)};
		});
		torn += p.a != p.b;
		changes += p.a != last;
		last = p.a;
	}
	stop = true;
	writer.join();
	EXPECT_EQ(torn, 0u);
	EXPECT_GE(changes, 2000u);	// the writer really ran while we read
}
#endif
