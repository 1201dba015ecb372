// The global switch of lock debugging.
#include <vorna/debug_locks.h>
#include <vorna/printk.h>

int debug_locks = 1;
int debug_locks_silent;

int debug_locks_off()
{
	// The exchange lets exactly one caller see the switch go off and report it.
	if (debug_locks && __atomic_exchange_n(&debug_locks, 0, __ATOMIC_SEQ_CST)) {
		if (!debug_locks_silent)
			console_verbose();
		return 1;
	}
	return 0;
}
