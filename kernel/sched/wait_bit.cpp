// Waiting on bits.
#include <arch/processor.h>
#include <vorna/sched.h>
#include <vorna/wait_bit.h>

int out_of_line_wait_on_bit(void *word, int bit, unsigned int mode)
{
	// Stand-in: no hashed bit wait queues yet; the waiter polls the bit, offering
	// the processor between looks, and so needs no wake-up.
	(void)mode;
	unsigned long *w = static_cast<unsigned long *>(word);

	while (__atomic_load_n(w, __ATOMIC_ACQUIRE) & (1ul << bit)) {
		cpu_relax();
		cond_resched();
	}
	return 0;
}

void wake_up_bit(void *word, int bit)
{
	// Stand-in: no hashed bit wait queues yet; waiters poll the bit, so nobody sleeps.
	(void)word;
	(void)bit;
}

void wait_bit_init()
{
	// Stand-in: no hashed bit wait queues yet (waiters poll); there is no head to set up.
}
