// Bottom-half control: while the soft-interrupt field of the preemption count is
// non-zero no soft interrupt runs on this processor.
#pragma once

#include <vorna/preempt.h>

// Lowers the preemption count by cnt, re-enabling bottom halves, and runs the
// pending soft interrupts when that leaves the processor outside interrupt; ip
// is the caller's return address.
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt);
// Re-enables bottom halves without running what is pending.
void _local_bh_enable();

static inline void local_bh_disable() { __preempt_count_add(SOFTIRQ_DISABLE_OFFSET); }

static inline void local_bh_enable()
{
	__local_bh_enable_ip(reinterpret_cast<unsigned long>(__builtin_return_address(0)),
			     SOFTIRQ_DISABLE_OFFSET);
}
