// Processor state and hot-plug.
#include <vorna/cpu.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/hrtimer.h>
#include <vorna/rcupdate.h>

// Stand-in: no hot-plug code yet; the boot processor, CPU 0, is the only one
// possible, present, enabled, online and active, as boot_cpu_init would make it.
cpumask __cpu_possible_mask = { { 1 } };
cpumask __cpu_present_mask = { { 1 } };
cpumask __cpu_enabled_mask = { { 1 } };
cpumask __cpu_online_mask = { { 1 } };
cpumask __cpu_active_mask = { { 1 } };
cpumask __cpu_dying_mask;
atomic_t __num_online_cpus = ATOMIC_INIT(1);

void boot_cpu_init()
{
	// Stand-in: the masks start out holding the boot processor; nothing more to mark.
}

void boot_cpu_hotplug_init()
{
	// Stand-in: no CPU hot-plug state machine yet.
}

bool cpu_online(unsigned int cpu)
{
	return cpumask_test_cpu(cpu, cpu_online_mask);
}

static void assign_cpu(unsigned int cpu, cpumask *mask, bool val)
{
	if (val)
		cpumask_set_cpu(cpu, mask);
	else
		cpumask_clear_cpu(cpu, mask);
}

void set_cpu_possible(unsigned int cpu, bool possible)
{
	assign_cpu(cpu, &__cpu_possible_mask, possible);
}

void set_cpu_present(unsigned int cpu, bool present)
{
	assign_cpu(cpu, &__cpu_present_mask, present);
}

void set_cpu_online(unsigned int cpu, bool online)
{
	if (online) {
		if (!cpumask_test_and_set_cpu(cpu, &__cpu_online_mask))
			atomic_inc(&__num_online_cpus);
	} else if (cpumask_test_and_clear_cpu(cpu, &__cpu_online_mask)) {
		atomic_dec(&__num_online_cpus);
	}
}

void notify_cpu_starting(unsigned int cpu)
{
	// Stand-in: no state table yet; the starting steps a processor cannot run
	// without are run here: RCU watches it, its high-resolution timers start.
	rcutree_report_cpu_starting(cpu);
	hrtimers_cpu_starting(cpu);
}

int __cpuhp_setup_state(int state, const char *name, bool invoke, int (*startup)(unsigned int cpu),
			int (*teardown)(unsigned int cpu), bool multi_instance)
{
	// Stand-in: no state table yet, so nothing is recorded. Processors never go
	// down, so no teardown is ever due; a start-up callback asked for runs on
	// the boot processor, the only one up.
	if (invoke && startup)
		return startup(0);
	return 0;
}

void cpuhp_online_idle(int state)
{
	// Stand-in: secondary processors are not brought up yet, so no bring-up
	// waits for an idle task to report.
	(void)state;
}

void cpus_read_lock()
{
	// Stand-in: no processor comes or goes yet, so the online set is still.
}

void cpus_read_unlock()
{
	// Stand-in: see cpus_read_lock.
}

void lockdep_assert_cpus_held()
{
	// Stand-in: no hot-plug lock to check yet.
}
