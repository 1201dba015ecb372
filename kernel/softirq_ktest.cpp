// Deferred work on the running board: soft interrupts run when bottom halves
// are enabled again, high-priority tasklets before ordinary ones, and a
// cross-processor call to this processor runs at once with interrupts off.
#include <arch/irqflags.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/interrupt.h>
#include <vorna/ktest.h>
#include <vorna/preempt.h>
#include <vorna/smp.h>

namespace {

char order[8];
unsigned int order_len;
bool saw_softirq_level, saw_irqs_on;

void note(char c)
{
	if (order_len < sizeof(order) - 1)
		order[order_len++] = c;
}

void reset()
{
	for (char &c : order)
		c = 0;
	order_len = 0;
}

void tasklet_fn(unsigned long data)
{
	note(static_cast<char>(data));
	saw_softirq_level = in_serving_softirq();
	saw_irqs_on = !irqs_disabled();
}

void bh_enable_runs_tasklets()
{
	tasklet_struct ordinary, high;
	tasklet_init(&ordinary, tasklet_fn, 'o');
	tasklet_init(&high, tasklet_fn, 'h');
	reset();

	local_bh_disable();
	tasklet_schedule(&ordinary);
	tasklet_schedule(&ordinary);	// already queued: still one run
	tasklet_hi_schedule(&high);
	KTEST_EXPECT_EQ(order_len, 0);	// bottom halves are off
	local_bh_enable();

	KTEST_EXPECT_EQ(order_len, 2);
	KTEST_EXPECT(order[0] == 'h' && order[1] == 'o');
	KTEST_EXPECT(saw_softirq_level);
	KTEST_EXPECT(saw_irqs_on);
	KTEST_EXPECT(ordinary.state == 0 && high.state == 0);
	KTEST_EXPECT_EQ(preempt_count(), 0);
	tasklet_kill(&ordinary);
	tasklet_kill(&high);
}

bool call_irqs_off;
unsigned int call_cpu;

void call_fn(void *info)
{
	*static_cast<int *>(info) += 1;
	call_irqs_off = irqs_disabled();
	call_cpu = smp_processor_id();
}

void call_to_this_processor_runs_at_once()
{
	int runs = 0;
	unsigned int self = smp_processor_id();

	KTEST_EXPECT_EQ(smp_call_function_single(self, call_fn, &runs, 1), 0);
	KTEST_EXPECT_EQ(smp_call_function_single(self, call_fn, &runs, 0), 0);
	KTEST_EXPECT_EQ(runs, 2);
	KTEST_EXPECT(call_irqs_off && call_cpu == self);
	KTEST_EXPECT(!irqs_disabled());
	// A processor number beyond the machine never runs anything.
	KTEST_EXPECT_EQ(smp_call_function_single(NR_CPUS, call_fn, &runs, 1), -ENXIO);
	cpumask self_only = {};
	cpumask_set_cpu(self, &self_only);
	on_each_cpu_cond_mask(nullptr, call_fn, &runs, true, &self_only);
	KTEST_EXPECT_EQ(runs, 3);
}

}

KTEST_SUITE(softirq, "softirq",
	{ "bh_enable_runs_tasklets", bh_enable_runs_tasklets },
	{ "call_to_this_processor_runs_at_once", call_to_this_processor_runs_at_once });
