// The machine around the kernel log in a host test: one processor, one task, a
// settable clock and boot memory from the host's allocator.
#include "printk_env.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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
#include <vorna/start.h>
#include <vorna/tty.h>

u64 test_clock_ns;
int test_pid = 1;
bool test_memblock_fails;
std::vector<std::string> test_warnings;

static task_struct test_task;
static thread_info test_thread = { &test_task, 0, 0 };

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

bool panic_in_progress()
{
	return false;
}

bool panic_on_this_cpu()
{
	return false;
}

bool panic_on_other_cpu()
{
	return false;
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
