// The hot-plug services for code under test that does not test them: no
// processor comes up beside a host test, so the hot-plug lock has nothing to
// hold still, a registration runs its start-up callback on CPU 0 at once, and
// start-up brings no other processor up.
#include <vorna/compiler.h>
#include <vorna/cpu.h>
#include <vorna/cpuhotplug.h>
#include <vorna/smp.h>

#include "kernel/internals.h"

__weak void cpus_read_lock() {}
__weak void cpus_read_unlock() {}
__weak void lockdep_assert_cpus_held() {}

__weak int __cpuhp_setup_state(int, const char *, bool invoke, int (*startup)(unsigned int cpu),
			       int (*)(unsigned int cpu), bool)
{
	return invoke && startup ? startup(0) : 0;
}

__weak void cpuhp_online_idle(int) {}
__weak void boot_cpu_init() {}
__weak void boot_cpu_hotplug_init() {}
__weak void cpuhp_threads_init() {}
__weak void bringup_nonboot_cpus(unsigned int) {}
__weak void idle_threads_init() {}
__weak void smp_cpus_done(unsigned int) {}
