// The machine around the kernel log in a host test: one task, a settable clock
// and boot memory from the host's allocator. Processor 0 is the one online;
// each host thread has its own thread record, so that a test thread can play
// another processor.
#include "printk_env.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <arch/thread_info.h>
#include <vorna/cpu.h>
#include <vorna/delay.h>
#include <vorna/init.h>
#include <vorna/irq_work.h>
#include <vorna/jiffies.h>
#include <vorna/memblock.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/sched.h>
#include <vorna/sched_clock.h>
#include <vorna/sched_task.h>
#include <vorna/kthread.h>
#include <vorna/start.h>
#include <vorna/syscore_ops.h>
#include <vorna/tty.h>

u64 test_clock_ns;
int test_pid = 1;
bool test_memblock_fails;
std::vector<std::string> test_warnings;

static task_struct test_task;
static thread_local thread_info test_thread = { &test_task, 0, 0, 0, 0, nullptr, 0 };

thread_info *current_thread_info()
{
	return &test_thread;
}

int task_pid_nr(task_struct *)
{
	return test_pid;
}

bool in_task()
{
	return true;
}

bool in_nmi()
{
	return false;
}

void preempt_disable() {}
void preempt_enable() {}

int __cond_resched()
{
	return 0;
}

u64 local_clock()
{
	return test_clock_ns;
}

bool panic_triggering_all_cpu_backtrace;

std::atomic<int> test_panic_cpu = -1;

bool panic_in_progress()
{
	return test_panic_cpu >= 0;
}

bool panic_on_this_cpu()
{
	return test_panic_cpu == current_thread_info()->cpu;
}

bool panic_on_other_cpu()
{
	return panic_in_progress() && !panic_on_this_cpu();
}

void __warn_printk(const char *file, int line, bool, const char *fmt, ...)
{
	char buf[256];
	va_list args;

	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	test_warnings.push_back(buf);
}

bool cpu_online(unsigned int cpu)
{
	return cpu == 0;
}

void msleep(unsigned int) {}

// Hand-over requests are timed in microseconds of waiting.
void __udelay(unsigned long usecs)
{
	std::this_thread::sleep_for(std::chrono::microseconds(usecs));
}

// No printer thread is ever created here (kthread_create_on_node fails).
bool kthread_should_stop()
{
	return false;
}

int kthread_stop(task_struct *)
{
	return 0;
}

void sched_set_normal(task_struct *, int) {}

void register_syscore(syscore *) {}

bool irq_work_queue(irq_work *work)
{
	work->func(work);
	return true;
}

void *memblock_alloc_try_nid(phys_addr_t size, phys_addr_t, phys_addr_t, phys_addr_t, int)
{
	return test_memblock_fails ? nullptr : calloc(1, size);
}

void memblock_free(void *ptr, size_t)
{
	free(ptr);
}

void console_sysfs_notify() {}

char __init_begin[16], __init_end[1];

// The console initcall table: two entries that count their calls.
int test_con_initcalls;

extern "C" int test_con_initcall()
{
	return ++test_con_initcalls;
}

__asm__(".data\n"
	".balign 8\n"
	".globl __con_initcall_start\n"
	".globl __con_initcall_end\n"
	"__con_initcall_start:\n"
	".quad test_con_initcall\n"
	".quad test_con_initcall\n"
	"__con_initcall_end:\n"
	".text\n");
