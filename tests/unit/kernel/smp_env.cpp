// Neighbours of kernel/smp.cpp and kernel/irq_work.cpp for their host tests.
#include "smp_env.h"

#include <thread>

#include <arch/thread_info.h>
#include <vorna/irq_work.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/sched.h>
#include <vorna/softirq.h>
#include <vorna/tick.h>
#include <vorna/workqueue.h>

cpumask __cpu_possible_mask = { { 3 } };
cpumask __cpu_online_mask = { { 3 } };
DEFINE_PER_CPU(irq_cpustat_t, irq_stat);

int env_single_ipis[2];
int env_mask_ipis;
u32 env_last_ipi_mask;
bool env_prep_ipi = true;
int env_ttwu_calls;
lockless_list_node *env_ttwu_entry;
int env_idle_wakes[2];
int env_softirq_runs;
bool env_tick_stopped;
int env_work_raises;
bool env_work_on_thread;

void env_set_cpu(unsigned int cpu) { current_thread_info()->cpu = cpu; }
void env_set_online(u32 mask) { cpumask_bits(&__cpu_online_mask)[0] = mask; }

void env_reset()
{
	env_set_cpu(0);
	env_set_online(3);
	env_single_ipis[0] = env_single_ipis[1] = 0;
	env_mask_ipis = 0;
	env_last_ipi_mask = 0;
	env_prep_ipi = true;
	env_ttwu_calls = 0;
	env_ttwu_entry = nullptr;
	env_idle_wakes[0] = env_idle_wakes[1] = 0;
	env_softirq_runs = 0;
	env_tick_stopped = false;
	env_work_raises = 0;
	env_work_on_thread = false;
	per_cpu(irq_stat, 0).__softirq_pending = 0;
}

bool cpu_online(unsigned int cpu) { return cpu < NR_CPUS && cpumask_test_cpu(cpu, cpu_online_mask); }
bool in_task() { return !(preempt_count() & (NMI_MASK | HARDIRQ_MASK | SOFTIRQ_OFFSET)); }
bool in_nmi() { return preempt_count() & NMI_MASK; }
void preempt_disable() {}
void preempt_enable() {}
bool call_function_single_prep_ipi(int cpu) { return env_prep_ipi; }
void arch_send_call_function_single_ipi(int cpu) { env_single_ipis[cpu]++; }
void arch_send_call_function_ipi_mask(const cpumask *mask)
{
	env_mask_ipis++;
	env_last_ipi_mask = static_cast<u32>(cpumask_bits(mask)[0]);
}
void sched_ttwu_pending(void *arg)
{
	env_ttwu_calls++;
	env_ttwu_entry = static_cast<lockless_list_node *>(arg);
}
void wake_up_if_idle(int cpu) { env_idle_wakes[cpu]++; }

void do_softirq()
{
	env_softirq_runs++;
	this_cpu_ptr(&irq_stat)->__softirq_pending = 0;
}

bool tick_nohz_tick_stopped() { return env_tick_stopped; }
void arch_irq_work_raise() { env_work_raises++; }

bool queue_work_on(int cpu, workqueue *wq, work_item *work)
{
	if (__atomic_fetch_or(&work->data, WORK_PENDING, __ATOMIC_ACQUIRE) & WORK_PENDING)
		return false;
	__atomic_fetch_and(&work->data, ~WORK_PENDING, __ATOMIC_RELEASE);
	if (!env_work_on_thread) {
		work->func(work);
		return true;
	}
	// A worker of its own, a little later: the caller really has to sleep.
	std::thread([work] {
		std::this_thread::sleep_for(std::chrono::milliseconds(20));
		work->func(work);
	}).detach();
	return true;
}
