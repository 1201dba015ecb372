// What task creation and release reach beyond the process code, for its tests:
// a pool of page frames for kernel stacks, the kernel-stack statistic, and the
// scheduler, architecture, kernel-thread and completion hooks, recorded.
#include "fork_env.h"

#include <stdlib.h>
#include <string.h>

#include <arch/direct-map.h>
#include <vorna/capability.h>
#include <vorna/completion.h>
#include <vorna/cputime.h>
#include <vorna/futex.h>
#include <vorna/mm.h>
#include <vorna/rlimit.h>
#include <vorna/sched_mm.h>
#include <vorna/signal.h>
#include <vorna/task_work.h>
#include <vorna/workqueue.h>
#include <vorna/gfp.h>
#include <vorna/highmem.h>
#include <vorna/kthread.h>
#include <vorna/memblock.h>
#include <vorna/mmzone.h>
#include <vorna/random.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/timekeeping.h>
#include <vorna/namei.h>

#include "kernel/internals.h"

namespace {

alignas(8192) u8 pool[env::POOL_PAGES * 4096];
page frames[env::POOL_PAGES];
unsigned int used_order[env::POOL_PAGES];	// order + 1 at the head of a block in use

}

page *mem_map = frames;
pglist_data contig_page_data;

namespace env {

long stack_kb;
long pages_used;
bool pages_fail;
int sched_fork_result;
int cancelled_forks;
int threads_copied;

void reset()
{
	test_phys_base = pool;
	pages_fail = false;
	sched_fork_result = 0;
}

bool page_in_use(const void *addr)
{
	return used_order[virt_to_page(addr) - frames];
}

}

page *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int, const void *)
{
	unsigned int n = 1u << order;

	if (env::pages_fail)
		return nullptr;
	for (unsigned int i = 0; i + n <= env::POOL_PAGES; i += n) {
		bool free = true;
		for (unsigned int j = i; j < i + n; j++)
			free = free && !used_order[j];
		if (!free)
			continue;
		for (unsigned int j = i; j < i + n; j++)
			used_order[j] = order + 1;
		if (gfp & __GFP_ZERO)
			memset(pool + i * 4096, 0, n * 4096);
		env::pages_used += n;
		return &frames[i];
	}
	return nullptr;
}

void __free_pages(page *p, unsigned int order)
{
	unsigned int i = p - frames;

	if (used_order[i] != order + 1)
		abort();	// freed with another order, or twice
	for (unsigned int j = i; j < i + (1u << order); j++)
		used_order[j] = 0;
	env::pages_used -= 1 << order;
}

void *page_address(const page *p)
{
	return pool + (p - frames) * 4096;
}

void mod_node_page_state(pglist_data *, node_stat_item item, long delta)
{
	if (item == NR_KERNEL_STACK_KB)
		env::stack_kb += delta;
}

unsigned long memblock_estimated_nr_free_pages() { return 65536; }
ktime_t ktime_get() { return 0; }
ktime_t ktime_get_with_offset(tk_offsets) { return 0; }
void add_device_randomness(const void *, size_t) {}
u32 get_random_u32() { return 0x5eed; }

int arch_dup_task_struct(task_struct *dst, task_struct *src)
{
	*dst = *src;
	return 0;
}

int copy_thread(task_struct *p, const clone_request *args)
{
	env::threads_copied++;
	return 0;
}

void exit_thread(task_struct *) {}

int sched_fork(u64, task_struct *p)
{
	p->state = TS_NEW;
	return env::sched_fork_result;
}

void sched_cgroup_fork(task_struct *, clone_request *) {}
void sched_post_fork(task_struct *) {}
void sched_cancel_fork(task_struct *) { env::cancelled_forks++; }
void wake_up_new_task(task_struct *p) { p->state = TS_RUNNING; }
void init_idle(task_struct *idle, int) { idle->flags |= TASK_IDLE_THREAD; }
void do_task_dead() { abort(); }

// The area tunables and record cache are set up by proc_caches_init.
void mmap_init() {}

bool set_kthread_struct(task_struct *) { return true; }
void free_kthread_struct(task_struct *) {}
void kthread_do_exit(kthread *, long) {}

void __init_swait_queue_head(swait_queue_head *, const char *, lock_class_key *) {}
void complete(completion *) {}
int wait_for_completion_state(completion *, unsigned int) { return 0; }

// The boot context has neither root nor working directory here, so copying
// or freeing a context takes and drops no path references.
void path_get(const path *p)
{
	if (p->mnt || p->dentry)
		abort();
}
void path_put(const path *p)
{
	if (p->mnt || p->dentry)
		abort();
}

// Exit and address spaces reach these; the creation and release paths these
// tests drive never exit a task or copy a space.
bool capable(int) { return true; }
void recalc_sigpending() {}
void flush_signal_handlers(task_struct *, bool) {}
bool do_notify_parent(task_struct *, int) { abort(); }
void exit_signals(task_struct *) { abort(); }
int zap_other_threads(task_struct *) { abort(); }
void flush_sigqueue(sigpending *) {}
int group_send_sig_info(int, siginfo *, task_struct *, int) { abort(); }
int __kill_pgrp_info(int, siginfo *, pid *) { abort(); }
void membarrier_update_current_mm(mm_struct *) { abort(); }
void thread_group_cputime_adjusted(task_struct *, u64 *, u64 *) { abort(); }
void getrusage(task_struct *, int, rusage *) { abort(); }
pgd_t *pgd_alloc(mm_struct *) { abort(); }
void pgd_free(mm_struct *, pgd_t *) { abort(); }
int dup_mmap(mm_struct *, mm_struct *) { abort(); }
void exit_mmap(mm_struct *) { abort(); }
workqueue *system_wq;
long do_futex(u32 __user *, int, u32, u64 *, u32 __user *, u32, u32) { abort(); }
void futex_exit_release(task_struct *) { abort(); }
void futex_exit_recursive(task_struct *) { abort(); }
void futex_exec_release(task_struct *) { abort(); }
void task_work_run() { abort(); }
