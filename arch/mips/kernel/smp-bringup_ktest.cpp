// Secondary bring-up as the running board sees it: the topology maps, a panic
// stopping the other CPU, and the cost of a synchronous cross-CPU call.
#include <arch/smp.h>
#include <arch/timex.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/kernel.h>
#include <vorna/init.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/topology.h>

namespace {

// Each online CPU is its own sibling and shares a core with every other online
// one (the VPEs of one core); no CPU has a foreign core to tell about TLB
// changes. On one CPU that is the one-CPU answer.
void sibling_and_foreign_maps()
{
	unsigned int cpu;

	for_each_online_cpu(cpu) {
		KTEST_EXPECT(cpumask_equal(&cpu_sibling_map[cpu], cpu_online_mask));
		KTEST_EXPECT(cpumask_equal(&cpu_core_map[cpu], cpu_online_mask));
		KTEST_EXPECT(cpumask_empty(&cpu_foreign_map[cpu]));
		KTEST_EXPECT(cpumask_equal(topology_sibling_cpumask(cpu), &cpu_sibling_map[cpu]));
	}
	KTEST_EXPECT_EQ(smp_num_siblings, num_online_cpus() > 1 ? 2 : 1);
}

}

KTEST_SUITE(smp_bringup, "smp", { "sibling and foreign maps", sibling_and_foreign_maps });

// Test images only, a boot of its own: "ktest_smp_panic" lets the
// "smp_panic" suite panic with a thread spinning on CPU 1; a panic notifier
// (run after the other CPUs were told to stop) reports whether CPU 1 went
// offline and its thread stopped counting.
static bool smp_panic_wanted;

static int __init ktest_smp_panic_setup(char *)
{
	smp_panic_wanted = true;
	return 1;
}
__setup("ktest_smp_panic", ktest_smp_panic_setup);

namespace {

unsigned long spins;

int spin_on_cpu(void *)
{
	for (;;)
		__atomic_fetch_add(&spins, 1, __ATOMIC_RELAXED);
	return 0;
}

int report_other_cpu(notifier_entry *, unsigned long, void *)
{
	// The stop call is not waited for: give it a moment, counted in spins of
	// our own, not in ticks (interrupts are off here).
	for (int i = 0; i < 1000 && cpu_online(1); i++)
		udelay(1000);
	unsigned long before = __atomic_load_n(&spins, __ATOMIC_RELAXED);
	udelay(20000);
	unsigned long after = __atomic_load_n(&spins, __ATOMIC_RELAXED);

	if (!cpu_online(1) && before == after && before)
		pr_emerg("smp_panic: CPU1 stopped\n");
	else
		pr_emerg("smp_panic: CPU1 still running (online %d, spins %lu -> %lu)\n", cpu_online(1), before,
			 after);
	return NOTIFY_DONE;
}

notifier_entry report_nb = { report_other_cpu, nullptr, 0 };

void panic_stops_other_cpu()
{
	if (!smp_panic_wanted)
		return;
	KTEST_ASSERT(cpu_online(1));
	task_struct *t = kthread_create_on_cpu(spin_on_cpu, nullptr, 1, "ktest_spin/%u");
	KTEST_ASSERT(!IS_ERR(t));
	wake_up_process(t);
	for (int i = 0; i < 100 && !__atomic_load_n(&spins, __ATOMIC_RELAXED); i++)
		msleep(10);
	KTEST_ASSERT(__atomic_load_n(&spins, __ATOMIC_RELAXED));
	KTEST_ASSERT_EQ(atomic_notifier_chain_register(&panic_notifier_list, &report_nb), 0);
	panic("ktest_smp_panic requested");
}

}

KTEST_SUITE(smp_panic, "smp_panic", { "a panic stops the other CPU", panic_stops_other_cpu });

namespace {

constexpr unsigned int CALLS = 64;

void empty_call(void *) {}

// A batch of synchronous calls to cpu, each waiting for its function to end.
unsigned long call_round(int cpu)
{
	cycles_t start = get_cycles();
	for (unsigned int i = 0; i < CALLS; i++)
		smp_call_function_single(cpu, empty_call, nullptr, 1);
	return get_cycles() - start;
}

// A synchronous call to the other VPE against one to the calling CPU, which
// runs the function in place: the price of the IPI, the other side's
// interrupt and the wait.
void call_cost()
{
	unsigned long local = ~0ul, remote = ~0ul;

	// Pinned for the whole measurement: "local" stays local.
	preempt_disable();
	int self = smp_processor_id();
	unsigned int other = cpumask_first(cpu_online_mask);
	if (other == static_cast<unsigned int>(self))
		other = cpumask_next(self, cpu_online_mask);

	for (int i = 0; i < KTEST_BENCH_ROUNDS; i++) {
		unsigned long c = call_round(self);
		if (c < local)
			local = c;
	}
	if (other >= nr_cpu_ids) {
		preempt_enable();
		ktest_bench_report("smp.call_local", local, CALLS);
		return;	// one CPU: nothing to compare with
	}

	for (int i = 0; i < KTEST_BENCH_ROUNDS; i++) {
		unsigned long c = call_round(static_cast<int>(other));
		if (c < remote)
			remote = c;
	}
	preempt_enable();
	ktest_bench_report("smp.call_local", local, CALLS);
	ktest_bench_report("smp.call_remote", remote, CALLS);
	KTEST_ASSERT(local);
	unsigned long ratio = remote * 100 / local;
	printk(KERN_INFO "bench: smp.call_remote: %lu.%02lu times smp.call_local\n", ratio / 100, ratio % 100);
	KTEST_EXPECT(remote > local);
}

}

KTEST_SUITE(smp_bench, "bench", { "smp.cross_cpu_call", call_cost });
