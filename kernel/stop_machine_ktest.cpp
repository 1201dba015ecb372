// CPU stoppers on the running board: stop_machine runs its function in the
// stoppers with interrupts off and hands back the result; stop_one_cpu on this
// processor has run before it returns; a disabled stopper refuses requests.
#include <arch/irqflags.h>
#include <vorna/completion.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/jiffies.h>
#include <vorna/ktest.h>
#include <vorna/preempt.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/stop_machine.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

#include "internals.h"

namespace {

struct run_record {
	int calls;
	u32 cpus;		// processors fn ran on
	bool irqs_on;		// fn found interrupts enabled at least once
	bool foreign;		// fn ran outside a stopper thread, or could sleep
	int ret;		// what fn returns
};
run_record rec;

int record(void *)
{
	char want[16];

	__atomic_fetch_add(&rec.calls, 1, __ATOMIC_SEQ_CST);
	__atomic_fetch_or(&rec.cpus, 1u << smp_processor_id(), __ATOMIC_SEQ_CST);
	if (!irqs_disabled())
		rec.irqs_on = true;
	snprintf(want, sizeof(want), "migration/%d", smp_processor_id());
	if (strcmp(get_current()->comm, want) || preempt_count() != 1)
		rec.foreign = true;
	return rec.ret;
}

void reset(int ret)
{
	rec = {};
	rec.ret = ret;
}

u32 online_bits()
{
	u32 bits = 0;
	unsigned int cpu;

	for_each_online_cpu(cpu)
		bits |= 1u << cpu;
	return bits;
}

// Without a mask fn runs once, on the first online processor, with interrupts
// off, in its stopper; its result comes back and the caller's interrupts are on.
void null_mask()
{
	static const int results[] = {0, 7, -EBUSY};

	for (int ret : results) {
		reset(ret);
		KTEST_EXPECT_EQ(stop_machine(record, nullptr, nullptr), ret);
		KTEST_EXPECT_EQ(rec.calls, 1);
		KTEST_EXPECT_EQ(rec.cpus, 1u << cpumask_first(cpu_online_mask));
		KTEST_EXPECT(!rec.irqs_on);
		KTEST_EXPECT(!rec.foreign);
		KTEST_EXPECT(!irqs_disabled());
	}
}

// With a mask fn runs on every processor in it.
void every_online()
{
	reset(3);
	KTEST_EXPECT_EQ(stop_machine(record, nullptr, cpu_online_mask), 3);
	KTEST_EXPECT_EQ(rec.calls, static_cast<int>(num_online_cpus()));
	KTEST_EXPECT_EQ(rec.cpus, online_bits());
	KTEST_EXPECT(!rec.irqs_on);
	KTEST_EXPECT(!rec.foreign);
}

completion nowait_done;

int nowait_fn(void *arg)
{
	record(arg);
	complete(&nowait_done);
	return 0;
}

// A request for this processor has run, in its stopper, when the call returns.
void one_cpu_here()
{
	unsigned int cpu = smp_processor_id();

	reset(-EIO);
	KTEST_EXPECT_EQ(stop_one_cpu(cpu, record, nullptr), -EIO);
	KTEST_EXPECT_EQ(rec.calls, 1);
	KTEST_EXPECT_EQ(rec.cpus, 1u << cpu);
	KTEST_EXPECT(!rec.foreign);

	cpu_stop_request req;

	reset(0);
	init_completion(&nowait_done);
	KTEST_ASSERT(stop_one_cpu_nowait(cpu, nowait_fn, nullptr, &req));
	KTEST_EXPECT(wait_for_completion_timeout(&nowait_done, 10 * HZ));
	KTEST_EXPECT_EQ(rec.calls, 1);
	KTEST_EXPECT(!rec.foreign);
}

// A disabled stopper refuses every kind of request and runs none; enabled
// again, it serves.
void disabled_stopper()
{
	unsigned int cpu = smp_processor_id();
	cpu_stop_request req;

	reset(5);
	stop_machine_park(cpu);
	KTEST_EXPECT_EQ(stop_one_cpu(cpu, record, nullptr), -ENOENT);
	KTEST_EXPECT(!stop_one_cpu_nowait(cpu, record, nullptr, &req));
	if (num_online_cpus() == 1)
		KTEST_EXPECT_EQ(stop_machine(record, nullptr, nullptr), -ENOENT);
	stop_machine_unpark(cpu);
	KTEST_EXPECT_EQ(rec.calls, 0);

	KTEST_EXPECT_EQ(stop_one_cpu(cpu, record, nullptr), 5);
	KTEST_EXPECT_EQ(rec.calls, 1);
}

}

KTEST_SUITE(stop_machine, "rcu",
	{"stop_machine without a mask", null_mask},
	{"stop_machine on every online processor", every_online},
	{"stop_one_cpu on this processor", one_cpu_here},
	{"a disabled stopper refuses requests", disabled_stopper},
);
