// Saturating reference counts, kref and the RCU-safe count. Uses only the test
// subset that also runs on the target.
#include <gtest/gtest.h>
#include <test_support.h>
#include <arch/irqflags.h>
#include <vorna/kernel.h>
#include <vorna/kref.h>
#include <vorna/rcuref.h>
#include <vorna/refcount.h>
#include <warn_record.h>

namespace {

constexpr unsigned int SAT = 0xc0000000u;

// Every one-time warning of these counts, with the text it prints the first
// time. Each has its own flag, which lives as long as the program: the checks
// below remember which ones have fired already.
enum Warning {
	W_NONE = -1,
	W_ADD_NOT_ZERO_OVF = REFCOUNT_ADD_NOT_ZERO_OVF,
	W_ADD_OVF = REFCOUNT_ADD_OVF,
	W_ADD_UAF = REFCOUNT_ADD_UAF,
	W_SUB_UAF = REFCOUNT_SUB_UAF,
	W_DEC_LEAK = REFCOUNT_DEC_LEAK,
	W_UNKNOWN,
	W_DEC_NOT_ONE,
	W_RCUREF_SATURATED,
	W_RCUREF_IMBALANCED,
	W_COUNT
};

const char *const warning_text[W_COUNT] = {
	"refcount_t: saturated; leaking memory.\n",
	"refcount_t: saturated; leaking memory.\n",
	"refcount_t: addition on 0; use-after-free.\n",
	"refcount_t: underflow; use-after-free.\n",
	"refcount_t: decrement hit 0; leaking memory.\n",
	"refcount_t: unknown saturation event!?.\n",
	"refcount_t: underflow; use-after-free.\n",
	"rcuref saturated - leaking memory",
	"rcuref - imbalanced put()",
};

bool fired[W_COUNT];

// Checks what the operation since `before` warned: the text on the first
// occurrence of a warning, silence on every later one and when none is due.
void expect_warning(unsigned int before, int w, const char *what)
{
	if (w == W_NONE || fired[w]) {
		EXPECT_EQ(warn_count, before) << what << ": unexpected warning " << warn_text;
		return;
	}
	fired[w] = true;
	EXPECT_EQ(warn_count, before + 1) << what;
	EXPECT_STREQ(warn_text, warning_text[w]) << what;
}

enum Op { INC, ADD2, INC_NOT_ZERO, ADD2_NOT_ZERO, DEC_AND_TEST, SUB2_AND_TEST, DEC, DEC_IF_ONE, DEC_NOT_ONE };

// Runs the operation; -1 for operations without a result.
int run(Op op, refcount_t *r)
{
	switch (op) {
	case INC: refcount_inc(r); return -1;
	case ADD2: refcount_add(2, r); return -1;
	case INC_NOT_ZERO: return refcount_inc_not_zero(r);
	case ADD2_NOT_ZERO: return refcount_add_not_zero(2, r);
	case DEC_AND_TEST: return refcount_dec_and_test(r);
	case SUB2_AND_TEST: return refcount_sub_and_test(2, r);
	case DEC: refcount_dec(r); return -1;
	case DEC_IF_ONE: return refcount_dec_if_one(r);
	case DEC_NOT_ONE: return refcount_dec_not_one(r);
	}
	return -2;
}

TEST(Refcount, StatesAndOperations)
{
	// In order: the first row of each warning sees its text, later rows of the
	// same warning are silent.
	static const struct {
		const char *name;
		unsigned int start;
		Op op;
		int result;
		unsigned int after;
		int warning;
	} cases[] = {
		{ "inc 1", 1, INC, -1, 2, W_NONE },
		{ "inc 0", 0, INC, -1, SAT, W_ADD_UAF },
		{ "inc max", 0x7fffffff, INC, -1, SAT, W_ADD_OVF },
		{ "inc saturated", SAT, INC, -1, SAT, W_ADD_OVF },
		{ "inc 0 again", 0, INC, -1, SAT, W_ADD_UAF },
		{ "add 2 to 5", 5, ADD2, -1, 7, W_NONE },
		{ "add 2 to max-1", 0x7ffffffe, ADD2, -1, SAT, W_ADD_OVF },
		{ "add 2 to -1", 0xffffffff, ADD2, -1, SAT, W_ADD_OVF },
		{ "inc_not_zero 0", 0, INC_NOT_ZERO, 0, 0, W_NONE },
		{ "inc_not_zero 1", 1, INC_NOT_ZERO, 1, 2, W_NONE },
		// Same text as the plain add, under a flag of its own.
		{ "inc_not_zero max", 0x7fffffff, INC_NOT_ZERO, 1, SAT, W_ADD_NOT_ZERO_OVF },
		{ "inc_not_zero saturated", SAT, INC_NOT_ZERO, 1, SAT, W_ADD_NOT_ZERO_OVF },
		{ "add_not_zero 3", 3, ADD2_NOT_ZERO, 1, 5, W_NONE },
		{ "add_not_zero 0", 0, ADD2_NOT_ZERO, 0, 0, W_NONE },
		{ "dec_and_test 1", 1, DEC_AND_TEST, 1, 0, W_NONE },
		{ "dec_and_test 2", 2, DEC_AND_TEST, 0, 1, W_NONE },
		{ "dec_and_test 0", 0, DEC_AND_TEST, 0, SAT, W_SUB_UAF },
		{ "dec_and_test saturated", SAT, DEC_AND_TEST, 0, SAT, W_SUB_UAF },
		{ "sub_and_test 2 of 2", 2, SUB2_AND_TEST, 1, 0, W_NONE },
		{ "sub_and_test 2 of 3", 3, SUB2_AND_TEST, 0, 1, W_NONE },
		{ "sub_and_test 2 of 1", 1, SUB2_AND_TEST, 0, SAT, W_SUB_UAF },
		{ "dec 2", 2, DEC, -1, 1, W_NONE },
		{ "dec 1", 1, DEC, -1, SAT, W_DEC_LEAK },
		{ "dec 0", 0, DEC, -1, SAT, W_DEC_LEAK },
		{ "dec_if_one 1", 1, DEC_IF_ONE, 1, 0, W_NONE },
		{ "dec_if_one 2", 2, DEC_IF_ONE, 0, 2, W_NONE },
		{ "dec_if_one 0", 0, DEC_IF_ONE, 0, 0, W_NONE },
		{ "dec_not_one 3", 3, DEC_NOT_ONE, 1, 2, W_NONE },
		{ "dec_not_one 1", 1, DEC_NOT_ONE, 0, 1, W_NONE },
		{ "dec_not_one saturated", SAT, DEC_NOT_ONE, 1, SAT, W_NONE },
		{ "dec_not_one below saturated", SAT + 1, DEC_NOT_ONE, 1, SAT, W_NONE },
		// Warns under its own flag, although underflow already warned, and
		// leaves the count alone.
		{ "dec_not_one 0", 0, DEC_NOT_ONE, 1, 0, W_DEC_NOT_ONE },
		{ "dec_not_one 0 again", 0, DEC_NOT_ONE, 1, 0, W_DEC_NOT_ONE },
	};

	for (const auto &c : cases) {
		refcount_t r = REFCOUNT_INIT(static_cast<int>(c.start));
		unsigned int before = warn_count;

		EXPECT_EQ(run(c.op, &r), c.result) << c.name;
		EXPECT_EQ(refcount_read(&r), c.after) << c.name;
		expect_warning(before, c.warning, c.name);
	}
}

TEST(Refcount, UnknownEventStillSaturates)
{
	refcount_t r = REFCOUNT_INIT(5);
	unsigned int before = warn_count;

	refcount_warn_saturate(&r, static_cast<refcount_saturation_type>(7));
	EXPECT_EQ(refcount_read(&r), SAT);
	expect_warning(before, W_UNKNOWN, "unknown event");
}

// Once saturated, no sequence of increments and drops frees the object.
TEST(Refcount, SaturatedNeverReachesZero)
{
	refcount_t r = REFCOUNT_INIT(0x7fffffff);
	unsigned int before = warn_count;

	refcount_inc(&r);
	expect_warning(before, W_ADD_OVF, "overflow");
	for (int i = 0; i < 100000; i++) {
		refcount_add(0x3fffffff, &r);
		ASSERT_FALSE(refcount_sub_and_test(0x3fffffff, &r)) << i;
		ASSERT_FALSE(refcount_dec_and_test(&r)) << i;
		ASSERT_TRUE(refcount_inc_not_zero(&r)) << i;
		ASSERT_EQ(refcount_read(&r), SAT) << i;
	}
}

TEST(Refcount, DecAndLock)
{
	DEFINE_SPINLOCK(lock);
	refcount_t r = REFCOUNT_INIT(3);

	EXPECT_FALSE(refcount_dec_and_lock(&r, &lock));
	EXPECT_EQ(refcount_read(&r), 2u);
	EXPECT_EQ(test_locks_held(), 0);

	refcount_set(&r, 1);
	ASSERT_TRUE(refcount_dec_and_lock(&r, &lock));
	EXPECT_EQ(refcount_read(&r), 0u);
	EXPECT_EQ(test_locks_held(), 1);
	spin_unlock(&lock);
}

TEST(Refcount, DecAndLockIrqsave)
{
	DEFINE_SPINLOCK(lock);
	refcount_t r = REFCOUNT_INIT(2);
	unsigned long flags = 0;

	test_irqs_disabled = false;
	EXPECT_FALSE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	EXPECT_FALSE(test_irqs_disabled);
	EXPECT_EQ(test_locks_held(), 0);

	ASSERT_TRUE(refcount_dec_and_lock_irqsave(&r, &lock, &flags));
	EXPECT_EQ(refcount_read(&r), 0u);
	EXPECT_TRUE(test_irqs_disabled);
	spin_unlock_irqrestore(&lock, flags);
	EXPECT_FALSE(test_irqs_disabled);
	EXPECT_EQ(test_locks_held(), 0);
}

TEST(Refcount, DecAndMutexLock)
{
	DEFINE_MUTEX(lock);
	refcount_t r = REFCOUNT_INIT(2);

	EXPECT_FALSE(refcount_dec_and_mutex_lock(&r, &lock));
	EXPECT_FALSE(mutex_is_locked(&lock));
	ASSERT_TRUE(refcount_dec_and_mutex_lock(&r, &lock));
	EXPECT_TRUE(mutex_is_locked(&lock));
	EXPECT_EQ(refcount_read(&r), 0u);
	mutex_unlock(&lock);
}

// kref: an object whose release records that it ran, and whether the lock was
// held then.
struct object {
	kref ref;
	int released;
	bool lock_held;
	spinlock_t *spin;
	mutex *mtx;
};

void release(kref *k)
{
	object *o = container_of(k, &object::ref);

	o->released++;
	if (o->spin) {
		o->lock_held = test_locks_held() == 1;
		spin_unlock(o->spin);
	}
	if (o->mtx) {
		o->lock_held = mutex_is_locked(o->mtx);
		mutex_unlock(o->mtx);
	}
}

TEST(Kref, PutReleasesOnce)
{
	object o = {};

	kref_init(&o.ref);
	kref_get(&o.ref);
	EXPECT_EQ(kref_read(&o.ref), 2u);
	EXPECT_EQ(kref_put(&o.ref, release), 0);
	EXPECT_EQ(o.released, 0);
	EXPECT_EQ(kref_put(&o.ref, release), 1);
	EXPECT_EQ(o.released, 1);
	EXPECT_FALSE(kref_get_unless_zero(&o.ref));
	EXPECT_EQ(kref_read(&o.ref), 0u);
}

TEST(Kref, PutLockReleasesUnderTheLock)
{
	DEFINE_SPINLOCK(lock);
	object o = {};

	o.spin = &lock;
	kref_init(&o.ref);
	EXPECT_TRUE(kref_get_unless_zero(&o.ref));
	EXPECT_EQ(kref_put_lock(&o.ref, release, &lock), 0);
	EXPECT_EQ(test_locks_held(), 0);
	EXPECT_EQ(kref_put_lock(&o.ref, release, &lock), 1);
	EXPECT_EQ(o.released, 1);
	EXPECT_TRUE(o.lock_held);
	EXPECT_EQ(test_locks_held(), 0);
}

TEST(Kref, PutMutexReleasesUnderTheMutex)
{
	DEFINE_MUTEX(lock);
	object o = {};

	o.mtx = &lock;
	kref_init(&o.ref);
	kref_get(&o.ref);
	EXPECT_EQ(kref_put_mutex(&o.ref, release, &lock), 0);
	EXPECT_EQ(kref_put_mutex(&o.ref, release, &lock), 1);
	EXPECT_EQ(o.released, 1);
	EXPECT_TRUE(o.lock_held);
	EXPECT_FALSE(mutex_is_locked(&lock));
}

unsigned int raw(rcuref *r)
{
	return static_cast<unsigned int>(atomic_read(&r->refcnt));
}

TEST(Rcuref, LastPutKillsAndLaterUseFails)
{
	rcuref r;
	unsigned int before = warn_count;

	rcuref_init(&r, 1);
	EXPECT_EQ(raw(&r), RCUREF_ONEREF);
	EXPECT_TRUE(rcuref_get(&r));
	EXPECT_FALSE(rcuref_put(&r));
	EXPECT_TRUE(rcuref_put(&r));
	EXPECT_EQ(raw(&r), RCUREF_DEAD);
	expect_warning(before, W_NONE, "final put");

	EXPECT_FALSE(rcuref_get(&r));
	EXPECT_EQ(raw(&r), RCUREF_DEAD);

	for (int i = 0; i < 2; i++) {
		before = warn_count;
		EXPECT_FALSE(rcuref_put(&r));
		EXPECT_EQ(raw(&r), RCUREF_DEAD);
		expect_warning(before, W_RCUREF_IMBALANCED, "imbalanced put");
	}
}

// The two ways a get can interleave with the final put, step by step.
TEST(Rcuref, GetRacingTheFinalPut)
{
	rcuref r = RCUREF_INIT(1);

	// The get lands between the put's decrement and its marking: the object
	// stays, and the getter now holds the last reference.
	int cnt = atomic_sub_return_release(1, &r.refcnt);
	EXPECT_EQ(static_cast<unsigned int>(cnt), RCUREF_NOREF);
	EXPECT_TRUE(rcuref_get(&r));
	EXPECT_FALSE(rcuref_put_slowpath(&r, cnt));
	EXPECT_EQ(raw(&r), RCUREF_ONEREF);
	EXPECT_TRUE(rcuref_put(&r));

	// The get comes after the marking: it fails and the count stays dead.
	rcuref_init(&r, 1);
	EXPECT_TRUE(rcuref_put(&r));
	EXPECT_FALSE(rcuref_get(&r));
	EXPECT_FALSE(rcuref_get(&r));
	EXPECT_EQ(raw(&r), RCUREF_DEAD);
}

TEST(Rcuref, SaturatesAndNeverReleases)
{
	rcuref r;
	unsigned int before = warn_count;

	atomic_set(&r.refcnt, static_cast<int>(RCUREF_MAXREF));
	EXPECT_TRUE(rcuref_get(&r));
	EXPECT_EQ(raw(&r), RCUREF_SATURATED);
	expect_warning(before, W_RCUREF_SATURATED, "saturation");

	atomic_set(&r.refcnt, static_cast<int>(RCUREF_MAXREF));
	before = warn_count;
	EXPECT_TRUE(rcuref_get(&r));
	EXPECT_EQ(raw(&r), RCUREF_SATURATED);
	expect_warning(before, W_RCUREF_SATURATED, "saturation again");

	// A put on a saturated count re-centres it; none releases.
	for (int i = 0; i < 1000; i++)
		ASSERT_FALSE(rcuref_put(&r)) << i;
	EXPECT_EQ(raw(&r), RCUREF_SATURATED);
}

}
