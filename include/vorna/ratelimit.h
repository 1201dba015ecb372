// Rate limiting: at most burst events per interval jiffies per state, with a
// count of what was suppressed reported when the next window starts.
#pragma once

#include <vorna/atomic.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

constexpr unsigned long RATELIMIT_MSG_ON_RELEASE = 1;	// the owner reports suppressions itself
constexpr unsigned long RATELIMIT_INITIALIZED = 2;	// the current window has started

struct ratelimit_state {
	raw_spinlock_t lock;
	int interval;		// window length in jiffies
	int burst;		// events allowed per window
	atomic_t remaining;	// events still allowed in this window
	atomic_t missed;	// events refused since the last report
	unsigned long flags;
	unsigned long begin;	// jiffies at the start of this window
};

#define RATELIMIT_STATE_INIT_FLAGS(interval_init, burst_init, flags_init) \
	{ __RAW_SPIN_LOCK_UNLOCKED, (interval_init), (burst_init), ATOMIC_INIT(0), ATOMIC_INIT(0), (flags_init), 0 }
#define RATELIMIT_STATE_INIT(interval_init, burst_init) \
	RATELIMIT_STATE_INIT_FLAGS(interval_init, burst_init, 0)
#define DEFINE_RATELIMIT_STATE(name, interval_init, burst_init) \
	ratelimit_state name = RATELIMIT_STATE_INIT(interval_init, burst_init)

static inline void ratelimit_state_init(ratelimit_state *rs, int interval, int burst)
{
	*rs = RATELIMIT_STATE_INIT(interval, burst);
}

static inline void ratelimit_set_flags(ratelimit_state *rs, unsigned long flags)
{
	rs->flags = flags;
}

// 1 when the event may pass, 0 when it is suppressed; func names the caller in
// the report.
int ___ratelimit(ratelimit_state *rs, const char *func);

#define __ratelimit(state) ___ratelimit(state, __func__)
