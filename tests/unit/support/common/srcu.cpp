// Sleepable RCU for kernel code in unit tests that only uses a domain: one
// count of open read-side sections over all domains, and synchronize_srcu
// waits until it is zero. Tests of kernel/rcu/srcutree.cpp link the real one.
#include <vorna/compiler.h>
#include <vorna/srcu.h>

namespace {

int open_srcu_readers;

}

__weak int init_srcu_struct(srcu_struct *) { return 0; }
__weak void cleanup_srcu_struct(srcu_struct *) {}
__weak void __srcu_check_read_flavor(srcu_struct *, int) {}

__weak int __srcu_read_lock(srcu_struct *)
{
	__atomic_fetch_add(&open_srcu_readers, 1, __ATOMIC_SEQ_CST);
	return 0;
}

__weak void __srcu_read_unlock(srcu_struct *, int) { __atomic_fetch_sub(&open_srcu_readers, 1, __ATOMIC_SEQ_CST); }
__weak int __srcu_read_lock_nmisafe(srcu_struct *ssp) { return __srcu_read_lock(ssp); }
__weak void __srcu_read_unlock_nmisafe(srcu_struct *ssp, int idx) { __srcu_read_unlock(ssp, idx); }

__weak void synchronize_srcu(srcu_struct *)
{
	while (__atomic_load_n(&open_srcu_readers, __ATOMIC_SEQ_CST))
		;
}
