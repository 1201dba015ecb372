// Lock-protected counts and decrement-and-lock. Uses only the test subset that
// also runs on the target.
#include <gtest/gtest.h>
#include <test_support.h>
#include <arch/irqflags.h>
#include <vorna/lockref.h>

namespace {

lockref make(int count)
{
	lockref l;

	spin_lock_init(&l.lock);
	l.count = count;
	return l;
}

TEST(Lockref, Gets)
{
	static const struct {
		int start;
		bool not_zero;	// lockref_get_not_zero, else lockref_get_not_dead
		bool taken;
		int after;
	} cases[] = {
		{ 0, true, false, 0 },
		{ 1, true, true, 2 },
		{ -128, true, false, -128 },
		{ 0, false, true, 1 },
		{ 5, false, true, 6 },
		{ -128, false, false, -128 },
		{ -1, false, false, -1 },
	};

	for (const auto &c : cases) {
		lockref l = make(c.start);

		EXPECT_EQ(c.not_zero ? lockref_get_not_zero(&l) : lockref_get_not_dead(&l), c.taken)
			<< c.start << (c.not_zero ? " not_zero" : " not_dead");
		EXPECT_EQ(l.count, c.after) << c.start;
		EXPECT_EQ(test_locks_held(), 0);
	}

	lockref l = make(0);
	lockref_get(&l);
	EXPECT_EQ(l.count, 1);
	EXPECT_EQ(test_locks_held(), 0);
}

TEST(Lockref, PutOrLockKeepsTheLockForTheLastReference)
{
	lockref l = make(2);

	EXPECT_EQ(lockref_put_return(&l), -1);
	EXPECT_EQ(l.count, 2);

	EXPECT_TRUE(lockref_put_or_lock(&l));
	EXPECT_EQ(l.count, 1);
	EXPECT_EQ(test_locks_held(), 0);

	ASSERT_FALSE(lockref_put_or_lock(&l));
	EXPECT_EQ(l.count, 1);
	EXPECT_EQ(test_locks_held(), 1);
	lockref_mark_dead(&l);
	EXPECT_EQ(l.count, -128);
	spin_unlock(&l.lock);
	EXPECT_FALSE(lockref_get_not_dead(&l));
}

TEST(DecAndLock, AllForms)
{
	for (int form = 0; form < 4; form++) {
		DEFINE_SPINLOCK(lock);
		unsigned long flags = 0;
		atomic_t a = ATOMIC_INIT(3);

		auto call = [&] {
			switch (form) {
			case 0: return _atomic_dec_and_lock(&a, &lock);
			case 1: return _atomic_dec_and_lock_irqsave(&a, &lock, &flags);
			case 2: return _atomic_dec_and_raw_lock(&a, &lock.rlock);
			default: return _atomic_dec_and_raw_lock_irqsave(&a, &lock.rlock, &flags);
			}
		};
		bool irqsave = form & 1;

		test_irqs_disabled = false;
		EXPECT_EQ(call(), 0) << form;
		EXPECT_EQ(atomic_read(&a), 2) << form;
		EXPECT_EQ(test_locks_held(), 0) << form;
		EXPECT_EQ(call(), 0) << form;
		EXPECT_EQ(atomic_read(&a), 1) << form;
		EXPECT_EQ(test_locks_held(), 0) << form;

		ASSERT_EQ(call(), 1) << form;
		EXPECT_EQ(atomic_read(&a), 0) << form;
		EXPECT_EQ(test_locks_held(), 1) << form;
		EXPECT_EQ(test_irqs_disabled, irqsave) << form;
		if (irqsave)
			spin_unlock_irqrestore(&lock, flags);
		else
			spin_unlock(&lock);
		EXPECT_FALSE(test_irqs_disabled) << form;
	}
}

}
