// Busy-wait delays.
#include <vorna/delay.h>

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

void __udelay(unsigned long usecs)
{
	// Stand-in: the loop is not calibrated yet (no tick to measure against);
	// an assumed 100 iterations per microsecond stands for loops per jiffy.
	__delay(usecs * 100);
}
