// Error sequence counters. Uses only the test subset that also runs on the
// target.
#include <gtest/gtest.h>
#include <vorna/errno.h>
#include <vorna/errseq.h>
#include <warn_record.h>

namespace {

TEST(Errseq, SampleSetCheckAdvance)
{
	errseq_value eseq = 0;
	errseq_value since = errseq_sample(&eseq);

	EXPECT_EQ(since, 0u);
	EXPECT_EQ(errseq_check(&eseq, since), 0);

	EXPECT_EQ(errseq_set(&eseq, -EIO), 5u);
	EXPECT_EQ(eseq, 5u);
	EXPECT_EQ(errseq_check(&eseq, since), -EIO);
	// Nobody has seen it yet: a new sampler will be told too.
	EXPECT_EQ(errseq_sample(&eseq), 0u);

	EXPECT_EQ(errseq_check_and_advance(&eseq, &since), -EIO);
	EXPECT_EQ(eseq, 5u | ERRSEQ_SEEN);
	EXPECT_EQ(since, eseq);
	EXPECT_EQ(errseq_check_and_advance(&eseq, &since), 0);
	EXPECT_EQ(errseq_check(&eseq, since), 0);

	// A second opener sampled after the error was seen: nothing to report.
	errseq_value late = errseq_sample(&eseq);
	EXPECT_EQ(late, 5u | ERRSEQ_SEEN);
	EXPECT_EQ(errseq_check(&eseq, late), 0);

	// The error was seen, so a new one advances the counter and clears seen;
	// repeats nobody looked at change nothing.
	EXPECT_EQ(errseq_set(&eseq, -EIO), 0x2005u);
	EXPECT_EQ(errseq_set(&eseq, -EIO), 0x2005u);
	EXPECT_EQ(eseq, 0x2005u);
	EXPECT_EQ(errseq_check(&eseq, since), -EIO);
	EXPECT_EQ(errseq_check(&eseq, late), -EIO);

	// An unseen error is replaced without moving the counter.
	EXPECT_EQ(errseq_set(&eseq, -ENOSPC), 0x2000u | ENOSPC);

	// Each opener is told once.
	EXPECT_EQ(errseq_check_and_advance(&eseq, &since), -ENOSPC);
	EXPECT_EQ(errseq_check_and_advance(&eseq, &late), -ENOSPC);
	EXPECT_EQ(since, late);
	EXPECT_EQ(errseq_check_and_advance(&eseq, &since), 0);
	EXPECT_EQ(errseq_check_and_advance(&eseq, &late), 0);
}

// A change that carries no new error (only the seen flag was set by another
// reader) still moves since, and reports 0.
TEST(Errseq, SeenByAnotherReader)
{
	errseq_value eseq = 0;
	errseq_value a = 0, b = 0;

	errseq_set(&eseq, -EIO);
	EXPECT_EQ(errseq_check_and_advance(&eseq, &a), -EIO);
	EXPECT_EQ(errseq_check_and_advance(&eseq, &b), -EIO);
	EXPECT_EQ(a, b);

	b = 5;	// sampled before the seen flag was set
	EXPECT_EQ(errseq_check(&eseq, b), -EIO);
}

TEST(Errseq, CounterWraps)
{
	errseq_value eseq = 0xffffe000u | ERRSEQ_SEEN | EIO;

	EXPECT_EQ(errseq_set(&eseq, -EIO), static_cast<errseq_value>(EIO));
}

TEST(Errseq, RejectsWhatIsNotAnError)
{
	static const int bad[] = { 0, 1, -4096, -5000 };

	for (int err : bad) {
		errseq_value eseq = 0x2005u;
		unsigned int before = warn_count;

		EXPECT_EQ(errseq_set(&eseq, err), 0x2005u) << err;
		EXPECT_EQ(eseq, 0x2005u) << err;
		EXPECT_EQ(warn_count, before + 1) << err;
	}

	errseq_value eseq = 0;
	unsigned int before = warn_count;
	errseq_set(&eseq, -5000);
	EXPECT_STREQ(warn_text, "err = -5000\n");
	EXPECT_EQ(errseq_set(&eseq, -4095), 4095u);
	EXPECT_EQ(warn_count, before + 1);
}

}
