#pragma once

#include <arch/thread_info.h>
#include <vorna/llist.h>
#include <vorna/types.h>

struct cpumask;

// The processor the caller runs on, from the running thread's record.
#define raw_smp_processor_id() (current_thread_info()->cpu)
#define smp_processor_id() raw_smp_processor_id()

void setup_nr_cpu_ids();
// The most processors start-up brings up ("maxcpus=").
extern unsigned int setup_max_cpus;
// Prepares the secondary processors for bring-up (the architecture's part).
void smp_prepare_cpus(unsigned int max_cpus);
// Brings up the secondary processors.
void smp_init();
// The board's start of a secondary processor on its idle task, waiting until
// it runs: 0 or a negative error.
struct task_struct;
int __cpu_up(unsigned int cpu, task_struct *tidle);
// The board's hook once start-up has brought the secondary processors up.
void smp_cpus_done(unsigned int max_cpus);
void call_function_init();
void smp_prepare_boot_cpu();

// Stops every other online CPU for good, without waiting.
void smp_send_stop();

// Cross-processor function calls: a record pushed on the target's call queue,
// run there from the call interrupt (or here, for the current processor).
using smp_call_func_t = void (*)(void *info);
using smp_cond_func_t = bool (*)(int cpu, void *info);

// The head every call-queue entry starts with; the type bits tell them apart.
struct call_single_node {
	lockless_list_node llist;
	u32 flags;
};

constexpr u32 CSD_FLAG_LOCK = 0x01;		// in use: queued, or run for a waiting caller
constexpr u32 CSD_TYPE_ASYNC = 0x00;
constexpr u32 CSD_TYPE_SYNC = 0x10;		// the sender waits for the function to finish
constexpr u32 CSD_TYPE_IRQ_WORK = 0x20;		// an irq_work
constexpr u32 CSD_TYPE_TTWU = 0x30;		// a remote task wake-up
constexpr u32 CSD_FLAG_TYPE_MASK = 0xf0;

struct cross_cpu_call {
	call_single_node node;
	smp_call_func_t func;
	void *info;
};

// The action the board's call interrupt carries.
constexpr unsigned int SMP_RESCHEDULE_YOURSELF = 1;
constexpr unsigned int SMP_CALL_FUNCTION = 2;
// Many-call flags.
constexpr unsigned int SCF_WAIT = 0x1;
constexpr unsigned int SCF_RUN_LOCAL = 0x2;

// The board's call interrupt to one processor or to a mask of them.
void arch_send_call_function_single_ipi(int cpu);
void arch_send_call_function_ipi_mask(const cpumask *mask);
// The reschedule interrupt: the target's return path calls schedule().
void smp_send_reschedule(int cpu);

void __smp_call_single_queue(int cpu, lockless_list_node *node);
int smp_call_function_single(int cpu, smp_call_func_t func, void *info, int wait);
int smp_call_function_single_async(int cpu, cross_cpu_call *csd);
int smp_call_function_any(const cpumask *mask, smp_call_func_t func, void *info, int wait);
void smp_call_function_many_cond(const cpumask *mask, smp_call_func_t func, void *info, unsigned int scf_flags,
				 smp_cond_func_t cond_func);
void smp_call_function_many(const cpumask *mask, smp_call_func_t func, void *info, bool wait);
void smp_call_function(smp_call_func_t func, void *info, int wait);
void on_each_cpu_cond_mask(smp_cond_func_t cond_func, smp_call_func_t func, void *info, bool wait,
			   const cpumask *mask);
void kick_all_cpus_sync();
void wake_up_all_idle_cpus();
int smp_call_on_cpu(unsigned int cpu, int (*func)(void *), void *par, bool phys);
void generic_smp_call_function_single_interrupt();
void flush_smp_call_function_queue();
int smpcfd_prepare_cpu(unsigned int cpu);
int smpcfd_dead_cpu(unsigned int cpu);
int smpcfd_dying_cpu(unsigned int cpu);
