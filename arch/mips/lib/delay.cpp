// Busy-wait delays, in loop iterations of the running CPU's calibration.
#include <arch/cpu-info.h>
#include <vorna/delay.h>
#include <vorna/smp.h>

void __delay(unsigned long loops)
{
	__asm__ __volatile__(
		"	.set	push\n"
		"	.set	noreorder\n"
		"1:	bnez	%0, 1b\n"
		"	 addiu	%0, %0, -1\n"
		"	.set	pop\n"
		: "+r" (loops));
}

// lpj x n x (HZ x ceil(2^32 / units per second)) >> 32: loops for n units
// without a division. 0x68DBC is 100 x 0x10C7 (microseconds), 500 is 100 x 5
// (nanoseconds).
unsigned long delay_loops(unsigned long lpj, unsigned long n, unsigned long scale)
{
	return static_cast<unsigned long>((static_cast<u64>(lpj) * n * scale) >> 32);
}

void __udelay(unsigned long us)
{
	__delay(delay_loops(current_cpu_data.delay_loops, us, 0x68dbc));
}

void __ndelay(unsigned long ns)
{
	__delay(delay_loops(current_cpu_data.delay_loops, ns, 500));
}
