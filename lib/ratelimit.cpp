// Rate limiting for log messages and other events that may come in floods. Safe
// in any context: the lock is only ever tried, never waited for.
#include <arch/irqflags.h>
#include <vorna/compiler.h>
#include <vorna/jiffies.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/ratelimit.h>

namespace {

// Takes one event out of the window's allowance, if any is left.
bool take_one(ratelimit_state *rs)
{
	return atomic_read(&rs->remaining) > 0 && atomic_dec_return(&rs->remaining) >= 0;
}

}

int ___ratelimit(ratelimit_state *rs, const char *func)
{
	int interval = READ_ONCE(rs->interval);
	int burst = READ_ONCE(rs->burst);
	unsigned long flags;
	int ret;

	if (interval <= 0 || burst <= 0) {
		WARN_ONCE(interval < 0 || burst < 0,
			  "Negative interval (%d) or burst (%d): Uninitialized ratelimit_state structure?\n",
			  interval, burst);
		// Interval 0 means no limit; otherwise nothing may pass.
		ret = interval == 0 || burst > 0;
		// Forget the window so that sane values start a fresh one.
		if ((READ_ONCE(rs->flags) & RATELIMIT_INITIALIZED) && (interval || burst)) {
			local_irq_save(flags);
			if (raw_spin_trylock(&rs->lock)) {
				rs->flags &= ~RATELIMIT_INITIALIZED;
				raw_spin_unlock(&rs->lock);
			}
			local_irq_restore(flags);
		}
		goto out;
	}

	local_irq_save(flags);
	if (!raw_spin_trylock(&rs->lock)) {
		// Someone else holds it: answer from the allowance alone.
		local_irq_restore(flags);
		ret = (READ_ONCE(rs->flags) & RATELIMIT_INITIALIZED) && take_one(rs);
		goto out;
	}

	if (!(rs->flags & RATELIMIT_INITIALIZED)) {
		rs->begin = jiffies;
		rs->flags |= RATELIMIT_INITIALIZED;
		atomic_set(&rs->remaining, burst);
	}
	// A new window once now is past begin + interval, wrap-safe.
	if (static_cast<long>(jiffies - (rs->begin + interval)) > 0) {
		atomic_set(&rs->remaining, burst);
		rs->begin = jiffies;
		if (!(rs->flags & RATELIMIT_MSG_ON_RELEASE)) {
			int missed = atomic_xchg(&rs->missed, 0);
			// Deferred: the console may not be driven with this lock held.
			if (missed)
				printk_deferred(KERN_WARNING "%s: %d callbacks suppressed\n", func, missed);
		}
	}
	ret = take_one(rs);
	raw_spin_unlock(&rs->lock);
	local_irq_restore(flags);

out:
	if (!ret)
		atomic_inc(&rs->missed);
	return ret;
}
