// Error sequence counters. The word changes only by compare-and-swap; readers
// read it once.
#include <vorna/errseq.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>

static_assert(MAX_ERRNO < ERRSEQ_SEEN, "errors must fit below the seen flag");

static errseq_value errseq_read(const errseq_value *eseq)
{
	return __atomic_load_n(eseq, __ATOMIC_RELAXED);
}

// Returns the value found; the swap happened when it equals old.
static errseq_value errseq_cmpxchg(errseq_value *eseq, errseq_value old, errseq_value n)
{
	__atomic_compare_exchange_n(eseq, &old, n, false, __ATOMIC_SEQ_CST, __ATOMIC_RELAXED);
	return old;
}

errseq_value errseq_set(errseq_value *eseq, int err)
{
	errseq_value old = errseq_read(eseq);
	errseq_value n;

	if (WARN(err >= 0 || err < -static_cast<int>(MAX_ERRNO), "err = %d\n", err))
		return old;

	for (;;) {
		n = (old & ~(MAX_ERRNO | ERRSEQ_SEEN)) | static_cast<errseq_value>(-err);

		// The counter moves only when the previous error was seen, so that
		// repeats nobody looked at do not make every reader report twice.
		if (old & ERRSEQ_SEEN)
			n += ERRSEQ_CTR_INC;
		if (n == old)
			break;

		errseq_value cur = errseq_cmpxchg(eseq, old, n);
		// Done when we stored it, or another writer stored the same value.
		if (likely(cur == old || cur == n))
			break;
		old = cur;
	}
	return n;
}

// An error nobody has seen yet samples as 0, so that it is reported to this
// sampler too.
errseq_value errseq_sample(errseq_value *eseq)
{
	errseq_value old = errseq_read(eseq);

	if (!(old & ERRSEQ_SEEN))
		old = 0;
	return old;
}

int errseq_check(errseq_value *eseq, errseq_value since)
{
	errseq_value cur = errseq_read(eseq);

	if (likely(cur == since))
		return 0;
	return -static_cast<int>(cur & MAX_ERRNO);
}

// The caller serialises updates of its own since value. A reader that loses
// the race to set the seen flag still advances.
int errseq_check_and_advance(errseq_value *eseq, errseq_value *since)
{
	errseq_value old = errseq_read(eseq);

	if (old == *since)
		return 0;

	errseq_value n = old | ERRSEQ_SEEN;
	if (n != old)
		errseq_cmpxchg(eseq, old, n);
	*since = n;
	return -static_cast<int>(n & MAX_ERRNO);
}
