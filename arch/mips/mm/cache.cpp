// Cache maintenance slots, filled by the cache probe.
#include <arch/cacheflush.h>

static void synci_flush_icache_range(unsigned long start, unsigned long end)
{
	// Stand-in: the caches are not probed yet; release 2's synci reaches the
	// point of unification for any line size, which the hardware reports.
	unsigned long step;

	__asm__ __volatile__("rdhwr %0, $1" : "=r"(step));
	if (step) {
		for (unsigned long addr = start & ~(step - 1); addr < end; addr += step)
			__asm__ __volatile__("synci 0(%0)" :: "r"(addr) : "memory");
	}
	// Order the line writes, then clear the instruction hazard with a jr.hb.
	__asm__ __volatile__(
		".set push\n\t"
		".set noreorder\n\t"
		"sync\n\t"
		"bal 1f\n\t"
		"nop\n"
		"1:\taddiu $31, $31, 12\n\t"
		"jr.hb $31\n\t"
		"nop\n\t"
		".set pop"
		::: "$31", "memory");
}

void (*flush_icache_range)(unsigned long start, unsigned long end) = synci_flush_icache_range;
