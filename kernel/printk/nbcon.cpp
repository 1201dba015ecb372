// Non-blocking consoles and their printer threads.
#include <vorna/panic.h>

#include "internal.h"

// Stand-in: no printer threads yet; never set.
bool printk_kthreads_running;

bool nbcon_alloc(console *con)
{
	// Stand-in: non-blocking consoles cannot print yet; they are refused, so
	// that register_console leaves them unregistered.
	return false;
}

void nbcon_free(console *con)
{
	// Stand-in: nbcon_alloc refuses every console, so none is ever set up.
}

u64 nbcon_seq_read(console *con)
{
	// Stand-in: no non-blocking console is ever registered (see nbcon_alloc).
	return 0;
}

void nbcon_seq_force(console *con, u64 seq)
{
	// Stand-in: no non-blocking console is ever registered (see nbcon_alloc).
}

nbcon_prio nbcon_get_default_prio()
{
	// Stand-in: no emergency sections yet; only a panic raises the priority.
	return panic_on_this_cpu() ? NBCON_PRIO_PANIC : NBCON_PRIO_NORMAL;
}

void nbcon_atomic_flush_pending()
{
	// Stand-in: no non-blocking console is ever registered (see nbcon_alloc).
}

void nbcon_kthreads_wake()
{
	// Stand-in: no printer threads yet.
}

bool nbcon_legacy_emit_next_record(console *con, bool *handover, int cookie, bool use_atomic)
{
	// Stand-in: no non-blocking console is ever registered (see nbcon_alloc).
	*handover = false;
	return false;
}

void printk_kthreads_check_locked()
{
	// Stand-in: no printer threads yet; nothing to start or stop.
}

void nbcon_cpu_emergency_enter()
{
	// Stand-in: no emergency sections yet; output keeps its normal priority.
}

void nbcon_cpu_emergency_exit()
{
	// Stand-in: no emergency sections yet (see nbcon_cpu_emergency_enter).
}

void nbcon_atomic_flush_unsafe()
{
	// Stand-in: no non-blocking console is ever registered (see nbcon_alloc).
}
