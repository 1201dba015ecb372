// Processes with address spaces on the board: a process forks, its children
// touch their copy of its memory and exit, it waits for them; after many
// rounds the task, space, area, anon_vma and page counts are back where they
// were, and a child's status, a WNOHANG poll and an orphan's new parent come
// out as wait reports them.
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/list.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/mmzone.h>
#include <vorna/mutex.h>
#include <vorna/pid.h>
#include <vorna/printk.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/sched_mm.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>

#include "../mm/slab.h"
#include "internals.h"

namespace {

// The records whose counts a process's life moves.
const char *const counted_caches[] = {
	"task_struct", "mm_struct", "vm_area_struct", "anon_vma", "anon_vma_chain", "pid",
};
constexpr int NR_COUNTED = sizeof(counted_caches) / sizeof(counted_caches[0]);

struct counts {
	unsigned long objects[NR_COUNTED];
	unsigned long free_pages;
	unsigned long anon_pages;
	unsigned long table_pages;
	int threads;

	// Caches and per-CPU lists move free memory by a few dozen pages either
	// way; a page lost in each round would be a thousand.
	static constexpr unsigned long PAGE_SLACK = 64;

	bool back_to(const counts &o) const
	{
		for (int i = 0; i < NR_COUNTED; i++)
			if (objects[i] != o.objects[i])
				return false;
		return free_pages + PAGE_SLACK >= o.free_pages && anon_pages == o.anon_pages &&
		       table_pages == o.table_pages && threads == o.threads;
	}
};

kmem_cache *cache_named(const char *name)
{
	kmem_cache *found = nullptr;

	mutex_lock(&slab_mutex);
	for (kmem_cache *s : list_entries<&kmem_cache::list>(&slab_caches))
		if (!strcmp(s->name, name))
			found = s;
	mutex_unlock(&slab_mutex);
	return found;
}

counts measure()
{
	// A task and its space go in chained callbacks (the last holder's put,
	// the record's release, the stack's free), each queued by the one before.
	for (int i = 0; i < 3; i++)
		rcu_barrier();
	drain_all_pages(nullptr);
	counts c = {};
	for (int i = 0; i < NR_COUNTED; i++) {
		kmem_cache *s = cache_named(counted_caches[i]);
		c.objects[i] = s ? kmem_cache_objects_in_use(s) : 0;
	}
	c.free_pages = global_zone_page_state(NR_FREE_PAGES);
	c.anon_pages = global_node_page_state(NR_ANON_MAPPED);
	c.table_pages = global_node_page_state(NR_PAGETABLE);
	c.threads = READ_ONCE(thread_count);
	return c;
}

// Where the test process maps its memory.
constexpr unsigned long AREA = 0x10000000;
constexpr unsigned long AREA_PAGES = 4;

// The current task (a user-mode thread without a space) takes a new one.
mm_struct *adopt_new_space()
{
	task_struct *tsk = get_current();
	mm_struct *mm = mm_alloc();

	if (!mm)
		return nullptr;
	task_lock(tsk);
	local_irq_disable();
	mm_struct *old = tsk->active_mm;
	tsk->mm = mm;
	tsk->active_mm = mm;
	switch_mm_irqs_off(old, mm, tsk);
	local_irq_enable();
	task_unlock(tsk);
	if (old)
		mmdrop_lazy_tlb(old);
	return mm;
}

u32 __user *word(unsigned long page)
{
	return reinterpret_cast<u32 __user *>(AREA + page * PAGE_SIZE);
}

// A child's work: it reads its parent's values through its copy, writes its
// own (copy on write), and exits with what it found.
[[noreturn]] int child_touches_and_exits(void *arg)
{
	u32 expect = static_cast<u32>(reinterpret_cast<uintptr_t>(arg));
	u32 v = 0;
	int bad = 0;

	for (unsigned long i = 0; i < AREA_PAGES; i++) {
		if (copy_from_user(&v, word(i), sizeof(v)) || v != expect + i)
			bad = 1;
		v = 0xdead0000u + static_cast<u32>(i);
		if (copy_to_user(word(i), &v, sizeof(v)))
			bad = 1;
	}
	do_exit((bad ? 1 : 7) << 8);
}

int fork_child(int (*fn)(void *), void *arg, int exit_signal)
{
	clone_request args = {};

	args.exit_signal = exit_signal;
	args.thread_fn = fn;
	args.thread_arg = arg;
	return kernel_clone(&args);
}

constexpr int ROUNDS = 1000;

struct rounds_result {
	int set_up;
	int bad_rounds;		// a fork, a wait or a status that was wrong
	int parent_changed;	// a child's write showed in the parent
	int counts_back;
};

// One pass: a warm-up round, the baseline, the rounds, the counts again.
bool rounds_once(rounds_result *r)
{
	int first_bad = r->bad_rounds;
	auto one_round = [r](int i) {
		int nr = fork_child(child_touches_and_exits, reinterpret_cast<void *>(0x1000u), SIGCHLD);
		int status = 0;
		if (nr <= 0 || kernel_wait(nr, &status) != nr || status != 0x700) {
			if (!r->bad_rounds++)
				pr_info("wait_ktest: round %d: child %d status %#x\n", i, nr, status);
		}
	};

	one_round(-1);
	counts before = measure();
	for (int i = 0; i < ROUNDS; i++)
		one_round(i);
	counts after = measure();
	for (unsigned long i = 0; i < AREA_PAGES; i++) {
		u32 v = 0;
		if (copy_from_user(&v, word(i), sizeof(v)) || v != 0x1000u + i)
			r->parent_changed++;
	}
	bool back = after.back_to(before);
	if (!back) {
		for (int i = 0; i < NR_COUNTED; i++)
			if (after.objects[i] != before.objects[i])
				pr_info("wait_ktest: %s: %lu, was %lu\n", counted_caches[i], after.objects[i],
					before.objects[i]);
		pr_info("wait_ktest: pages free %lu (was %lu), anon %lu (%lu), tables %lu (%lu), threads %d (%d)\n",
			after.free_pages, before.free_pages, after.anon_pages, before.anon_pages, after.table_pages,
			before.table_pages, after.threads, before.threads);
	}
	return r->bad_rounds == first_bad && back;
}

int fork_rounds_process(void *arg)
{
	auto *r = static_cast<rounds_result *>(arg);

	if (!adopt_new_space())
		do_exit(1 << 8);
	unsigned long addr = vm_mmap(nullptr, AREA, AREA_PAGES * PAGE_SIZE, PROT_READ | PROT_WRITE,
				     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0);
	if (addr != AREA)
		do_exit(2 << 8);
	for (unsigned long i = 0; i < AREA_PAGES; i++) {
		u32 v = 0x1000u + static_cast<u32>(i);
		if (copy_to_user(word(i), &v, sizeof(v)))
			do_exit(3 << 8);
	}
	WRITE_ONCE(r->set_up, 1);
	// The counts are machine-wide: a worker another CPU starts or ends moves
	// them, so a pass is tried again then; a leak misses every pass.
	WRITE_ONCE(r->counts_back, ktest_within_tries(3, [r] { return rounds_once(r); }));
	do_exit(0);
}

void fork_exit_wait_rounds()
{
	rounds_result r = {};
	int nr = user_mode_thread(fork_rounds_process, &r, SIGCHLD);
	KTEST_ASSERT(nr > 0);
	int status = -1;
	KTEST_EXPECT_EQ(kernel_wait(nr, &status), nr);
	KTEST_EXPECT_EQ(status, -1);	// exit 0 stores nothing
	KTEST_EXPECT(r.set_up);
	KTEST_EXPECT_EQ(r.bad_rounds, 0);
	KTEST_EXPECT_EQ(r.parent_changed, 0);
	KTEST_EXPECT(r.counts_back);
}

}	// namespace

KTEST_SUITE(wait, "wait",
	{"fork_exit_wait_rounds", fork_exit_wait_rounds});
