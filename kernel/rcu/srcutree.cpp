#include <vorna/srcu.h>

void srcu_init()
{
	// Stand-in: no sleepable RCU yet.
}

int init_srcu_struct(srcu_struct *ssp)
{
	// Stand-in: no sleepable RCU yet; a domain needs no state.
	ssp->reserved = 0;
	return 0;
}

int __srcu_read_lock_nmisafe(srcu_struct *ssp)
{
	// Stand-in: no sleepable RCU yet; readers are not counted (see synchronize_srcu).
	return 0;
}

void __srcu_read_unlock_nmisafe(srcu_struct *ssp, int idx)
{
	// Stand-in: no sleepable RCU yet; readers are not counted (see synchronize_srcu).
}

void synchronize_srcu(srcu_struct *ssp)
{
	// Stand-in: only the boot processor runs and no reader sleeps (there is no
	// scheduler), so every reader that started before has finished by now.
	__atomic_thread_fence(__ATOMIC_SEQ_CST);
}
