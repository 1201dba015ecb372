// Sequence counts: readers retry while a writer is inside (odd count) or the
// count moved. Writers serialise among themselves by other means.
#pragma once

#include <arch/barrier.h>
#include <vorna/compiler.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

struct seqcount_t {
	unsigned int sequence;
};

#define SEQCNT_ZERO {0}

// The count goes odd before the data changes and even after; the write
// barriers keep another processor from seeing data and count out of order.
static inline void write_seqcount_begin(seqcount_t *s)
{
	WRITE_ONCE(s->sequence, s->sequence + 1);
	smp_wmb();
}

static inline void write_seqcount_end(seqcount_t *s)
{
	smp_wmb();
	WRITE_ONCE(s->sequence, s->sequence + 1);
}

// Moves the count on by 2 so that every reader that sampled it fails its
// check, without a window where it is odd; the barrier orders the writer's
// earlier stores (an unhash) before the new count.
static inline void write_seqcount_invalidate(seqcount_t *s)
{
	smp_wmb();
	WRITE_ONCE(s->sequence, s->sequence + 2);
}

static inline unsigned int read_seqcount_begin(const seqcount_t *s)
{
	unsigned int seq;

	while ((seq = READ_ONCE(s->sequence)) & 1)
		barrier();
	smp_rmb();
	return seq;
}

static inline bool read_seqcount_retry(const seqcount_t *s, unsigned int start)
{
	smp_rmb();
	return READ_ONCE(s->sequence) != start;
}

namespace seqcount_detail {
template <typename T> inline constexpr bool is_void = false;
template <> inline constexpr bool is_void<void> = true;
}

// Runs read() until one run saw a stable state: no writer inside when it began
// and none in between when it ended, and returns what that run returned (if read
// returns anything). A run that is retried may have seen a torn state, so read
// only gathers what the caller acts on once a run was stable.
template <typename F>
static __always_inline auto read_seqcount_stable(const seqcount_t *s, F &&read)
{
	unsigned int seq;

	if constexpr (seqcount_detail::is_void<decltype(read())>) {
		do {
			seq = read_seqcount_begin(s);
			read();
		} while (read_seqcount_retry(s, seq));
	} else {
		for (;;) {
			seq = read_seqcount_begin(s);
			auto ret = read();
			if (!read_seqcount_retry(s, seq))
				return ret;
		}
	}
}

// Latches: a count in front of two copies of the data, so that a reader never
// waits, even one that interrupted the writer. Readers use copy (count & 1);
// the writer bumps the count, rewrites the copy readers have just left, and
// bumps it again before rewriting the other one. The barriers on both sides of
// the count keep the copy being rewritten apart from the one being read.
static inline void write_seqcount_latch(seqcount_t *s)
{
	smp_wmb();
	WRITE_ONCE(s->sequence, s->sequence + 1);
	smp_wmb();
}

static inline unsigned int read_seqcount_latch(const seqcount_t *s)
{
	unsigned int seq = READ_ONCE(s->sequence);

	smp_rmb();
	return seq;
}

static inline bool read_seqcount_latch_retry(const seqcount_t *s, unsigned int start)
{
	smp_rmb();
	return READ_ONCE(s->sequence) != start;
}

// Sequence locks: a count with the spin lock that serialises its writers.
// Lockless readers sample and re-check the count; locked readers take only
// the spin lock and leave the count alone.
struct seqlock_t {
	seqcount_t seqcount;
	spinlock_t lock;
};

#define __SEQLOCK_UNLOCKED { SEQCNT_ZERO, { __RAW_SPIN_LOCK_UNLOCKED } }
#define DEFINE_SEQLOCK(x) seqlock_t x = __SEQLOCK_UNLOCKED

static inline void seqlock_init(seqlock_t *sl)
{
	sl->seqcount.sequence = 0;
	spin_lock_init(&sl->lock);
}

static inline void write_seqlock(seqlock_t *sl) __no_lock_analysis
{
	spin_lock(&sl->lock);
	write_seqcount_begin(&sl->seqcount);
}

static inline void write_sequnlock(seqlock_t *sl) __no_lock_analysis
{
	write_seqcount_end(&sl->seqcount);
	spin_unlock(&sl->lock);
}

// Waits while a writer is inside; the read barrier orders the caller's reads
// after the sample.
static inline unsigned int read_seqbegin(const seqlock_t *sl) { return read_seqcount_begin(&sl->seqcount); }

// The sample without waiting for a writer (odd while one is inside).
static inline unsigned int raw_seqcount_begin(const seqcount_t *s)
{
	unsigned int seq = READ_ONCE(s->sequence);

	smp_rmb();
	return seq;
}

static inline bool read_seqretry(const seqlock_t *sl, unsigned int start)
{
	return read_seqcount_retry(&sl->seqcount, start);
}

static inline void read_seqlock_excl(seqlock_t *sl) __no_lock_analysis { spin_lock(&sl->lock); }
static inline void read_sequnlock_excl(seqlock_t *sl) __no_lock_analysis { spin_unlock(&sl->lock); }
