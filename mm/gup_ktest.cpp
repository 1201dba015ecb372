// Reaching another process's memory on the board: a process maps private
// memory and waits; the test (a kernel thread) gets its pages with
// get_user_pages_remote, faulting in an untouched one, forcing a write into
// a read-only one (as a debugger does) and pinning one, then copies through
// access_process_vm. The process sees every write in its own memory.
#include <vorna/errno.h>
#include <vorna/highmem.h>
#include <vorna/ktest.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/sched.h>
#include <vorna/sched_mm.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/swap.h>
#include <vorna/uaccess.h>

#include "../kernel/internals.h"
#include "internal.h"

namespace {

constexpr unsigned long AREA = 0x10000000;
// Page 0 written by the process, page 1 untouched, page 2 read-only.
constexpr unsigned long RO_PAGE = AREA + 2 * PAGE_SIZE;

struct remote_state {
	task_struct *task;	// the process, published once its memory is set up
	int done;		// the test's writes are in
	u32 seen[4];		// what the process then read: each page's first word, then AREA + 4
};

u32 __user *word(unsigned long addr) { return reinterpret_cast<u32 __user *>(addr); }

// The current task (a user-mode thread without a space) takes a new one.
bool adopt_new_space()
{
	task_struct *tsk = get_current();
	mm_struct *mm = mm_alloc();

	if (!mm)
		return false;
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
	return true;
}

int remote_process(void *arg)
{
	auto *s = static_cast<remote_state *>(arg);
	u32 v = 0x600d0000;

	if (!adopt_new_space())
		do_exit(1 << 8);
	if (vm_mmap(nullptr, AREA, 2 * PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
		    0) != AREA ||
	    vm_mmap(nullptr, RO_PAGE, PAGE_SIZE, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0) != RO_PAGE)
		do_exit(2 << 8);
	if (copy_to_user(word(AREA), &v, sizeof(v)))
		do_exit(3 << 8);
	WRITE_ONCE(s->task, get_current());
	for (int i = 0; i < 1000 && !READ_ONCE(s->done); i++)
		schedule_timeout_uninterruptible(1);
	for (unsigned long i = 0; i < 3; i++)
		if (copy_from_user(&s->seen[i], word(AREA + i * PAGE_SIZE), sizeof(u32)))
			do_exit(4 << 8);
	if (copy_from_user(&s->seen[3], word(AREA + 4), sizeof(u32)))
		do_exit(4 << 8);
	do_exit(0);
}

u32 read_word(page *p)
{
	u32 *m = static_cast<u32 *>(kmap_local_page(p));
	u32 v = *m;

	kunmap_local(m);
	return v;
}

void write_word(page *p, u32 v)
{
	u32 *m = static_cast<u32 *>(kmap_local_page(p));

	*m = v;
	kunmap_local(m);
}

void get_user_pages_remote_reaches_another_process()
{
	remote_state s = {};
	int nr = user_mode_thread(remote_process, &s, SIGCHLD);
	KTEST_ASSERT(nr > 0);
	bool ready = ktest_wait_until([&s] { return READ_ONCE(s.task) != nullptr; });
	mm_struct *mm = ready ? get_task_mm(s.task) : nullptr;
	KTEST_EXPECT(mm != nullptr);

	if (mm) {
		page *pages[2] = {};
		page *ro = nullptr;
		int locked = 1;

		mmap_read_lock(mm);
		// The written page and the untouched one, faulted in for writing.
		KTEST_EXPECT_EQ(get_user_pages_remote(mm, AREA, 2, FOLL_WRITE, pages, &locked), 2);
		KTEST_EXPECT_EQ(locked, 1);
		if (pages[0] && pages[1]) {
			KTEST_EXPECT_EQ(read_word(pages[0]), 0x600d0000u);
			KTEST_EXPECT_EQ(read_word(pages[1]), 0u);
			write_word(pages[0], 0xbeef0000);
			write_word(pages[1], 0xbeef0001);
			put_page(pages[0]);
			put_page(pages[1]);
		}
		// Read-only: refused, unless forced, which writes a private copy.
		KTEST_EXPECT_EQ(get_user_pages_remote(mm, RO_PAGE, 1, FOLL_WRITE, &ro, nullptr), -EFAULT);
		KTEST_EXPECT_EQ(get_user_pages_remote(mm, RO_PAGE, 1, FOLL_WRITE | FOLL_FORCE, &ro, nullptr), 1);
		if (ro) {
			write_word(ro, 0xbeef0002);
			put_page(ro);
		}
		// A pin counts its bias on the page and marks the space.
		page *pinned = nullptr;
		KTEST_EXPECT_EQ(pin_user_pages_remote(mm, AREA, 1, 0, &pinned, nullptr), 1);
		if (pinned) {
			int refs = page_ref_count(pinned);
			KTEST_EXPECT(refs >= 1 + GUP_PIN_COUNTING_BIAS);
			KTEST_EXPECT(mm->flags & MMF_HAS_PINNED);
			unpin_user_page(pinned);
			KTEST_EXPECT_EQ(page_ref_count(pinned), refs - GUP_PIN_COUNTING_BIAS);
		}
		mmap_read_unlock(mm);

		// access_process_vm takes the lock itself; it copies across pages.
		u32 two[2] = {};
		KTEST_EXPECT_EQ(access_process_vm(s.task, AREA + PAGE_SIZE - 4, two, 8, 0), 8);
		KTEST_EXPECT_EQ(two[1], 0xbeef0001u);
		u32 poke = 0xbeef0003;
		KTEST_EXPECT_EQ(access_process_vm(s.task, AREA + 4, &poke, 4, FOLL_WRITE), 4);
		mmput(mm);
	}
	WRITE_ONCE(s.done, 1);

	int status = -1;
	KTEST_EXPECT_EQ(kernel_wait(nr, &status), nr);
	KTEST_EXPECT_EQ(status, -1);	// exit 0 stores nothing
	KTEST_EXPECT_EQ(s.seen[0], 0xbeef0000u);
	KTEST_EXPECT_EQ(s.seen[1], 0xbeef0001u);
	KTEST_EXPECT_EQ(s.seen[2], 0xbeef0002u);
	KTEST_EXPECT_EQ(s.seen[3], 0xbeef0003u);
}

}	// namespace

KTEST_SUITE(gup, "gup",
	{"get_user_pages_remote_reaches_another_process", get_user_pages_remote_reaches_another_process});
