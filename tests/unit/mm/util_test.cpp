// Memory utilities: copies of kernel and user memory, the committed-memory
// limit and the admission of new commitments under each overcommit policy, the
// counter's batch, and the settings handlers around them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <algorithm>
#include <string.h>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/highmem.h>
#include <arch/pgtable.h>
#include <vorna/sched.h>
#include <vorna/mman.h>
#include <vorna/random.h>
#include <vorna/rwsem.h>
#include <vorna/ratelimit.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/swap.h>
#include <vorna/sysctl.h>
#include <vorna/vmalloc.h>

// ---- What the utilities call, on the host ----

atomic_long_t _totalram_pages;
// The node counters the swap report reads.
atomic_long_t vm_node_stat[NR_VM_NODE_STAT_ITEMS];

namespace {

int sync_calls;
int vmalloc_live;
const char *parse_text;	// what the next handler write parses; null: the parse fails
int handler_reads;

void set_ram(unsigned long pages) { atomic_long_set(&_totalram_pages, pages); }

}  // namespace

int task_pid_nr(task_struct *) { return 42; }
int ___ratelimit(ratelimit_state *, const char *) { return 1; }

void *__vmalloc_noprof(unsigned long size, gfp_t gfp)
{
	vmalloc_live++;
	return (gfp & __GFP_ZERO) ? calloc(1, size) : malloc(size);
}

u32 next_random;
u32 get_random_u32() { return next_random; }

// A simulated page map of 16 frames with their contents; any other page
// record stands for its own contents.
page sim_pages[16];
unsigned char sim_contents[16][4096];
page *mem_map = sim_pages;
int resched_offers;
int __cond_resched() { resched_offers++; return 0; }
bool is_free_buddy_page(const page *p) { return PageBuddy(p); }

void *kmap_local_page(page *p)
{
	if (p >= sim_pages && p < sim_pages + 16)
		return sim_contents[p - sim_pages];
	return p;
}
void kunmap_local(const void *) {}

// The stack top, the map lock and the mapping step the layout and vm_mmap use.
unsigned long stack_top = 0x7fffa000;
unsigned long mips_stack_top() { return stack_top; }
int sysctl_legacy_va_layout;
unsigned long stack_guard_gap = 256ul << PAGE_SHIFT;

struct mmap_call {
	int calls;
	unsigned long addr, len, prot, flags, vm_flags, pgoff;
	unsigned long result, populate;	// what the step answers
	int lock_result;
	int locked;			// map lock depth seen by do_mmap
	unsigned long populated_addr, populated_len;
} mapping;

// The map lock is the space's semaphore: its killable write side counts here,
// the page-offlining lock's plain one in writers (below).
rw_semaphore *map_lock_held;
int down_write_killable(rw_semaphore *sem)
{
	if (mapping.lock_result)
		return mapping.lock_result;
	mapping.locked++;
	map_lock_held = sem;
	return 0;
}

unsigned long do_mmap(file *, unsigned long addr, unsigned long len, unsigned long prot,
		      unsigned long flags, unsigned long vm_flags, unsigned long pgoff,
		      unsigned long *populate, list_head *)
{
	EXPECT_EQ(mapping.locked, 1);
	mapping.calls++;
	mapping.addr = addr;
	mapping.len = len;
	mapping.prot = prot;
	mapping.flags = flags;
	mapping.vm_flags = vm_flags;
	mapping.pgoff = pgoff;
	*populate = mapping.populate;
	return mapping.result;
}

void mm_populate(unsigned long addr, unsigned long len)
{
	mapping.populated_addr = addr;
	mapping.populated_len = len;
}

// Another task's memory for get_cmdline: 64 bytes at user address 0x1000.
char user_mem[64];
constexpr unsigned long USER_BASE = 0x1000;
int mm_refs;
mm_struct *get_task_mm(task_struct *task)
{
	if (task->mm)
		mm_refs++;
	return task->mm;
}
void mmput(mm_struct *) { mm_refs--; }
int access_process_vm(task_struct *, unsigned long addr, void *buf, int len, unsigned int gup_flags)
{
	EXPECT_EQ(gup_flags, FOLL_FORCE);
	if (addr < USER_BASE || len < 0)
		return 0;
	unsigned long off = addr - USER_BASE;
	int n = off >= sizeof(user_mem) ? 0 : static_cast<int>(std::min<unsigned long>(len, sizeof(user_mem) - off));
	memcpy(buf, user_mem + off, n);
	return n;
}

int writers;
void down_write(rw_semaphore *) { writers++; }
void up_write(rw_semaphore *sem)
{
	if (sem == map_lock_held) {
		mapping.locked--;
		map_lock_held = nullptr;
	} else {
		writers--;
	}
}

void on_each_cpu_cond_mask(smp_cond_func_t, smp_call_func_t func, void *info, bool, const cpumask *)
{
	sync_calls++;
	func(info);
}

// The text handlers, reduced to one decimal value within the entry's bounds.
template <typename T>
static int parse_one(const ctl_table *table, int write)
{
	if (!write) {
		handler_reads++;
		return 0;
	}
	if (!parse_text)
		return -EINVAL;
	char *end;
	long long v = strtoll(parse_text, &end, 10);
	if (*end)
		return -EINVAL;
	if (table->bound_min && v < *static_cast<T *>(table->bound_min))
		return -EINVAL;
	if (table->bound_max && v > *static_cast<T *>(table->bound_max))
		return -EINVAL;
	*static_cast<T *>(table->data) = static_cast<T>(v);
	return 0;
}

int proc_dointvec_minmax(const ctl_table *table, int write, void *, size_t *, loff_t *)
{
	return parse_one<int>(table, write);
}

int proc_doulongvec_minmax(const ctl_table *table, int write, void *, size_t *, loff_t *)
{
	return parse_one<unsigned long>(table, write);
}

namespace {

class Overcommit : public ::testing::Test {
protected:
	void SetUp() override
	{
		sysctl_overcommit_memory = OVERCOMMIT_GUESS;
		sysctl_overcommit_ratio = 50;
		sysctl_overcommit_kbytes = 0;
		sysctl_user_reserve_kbytes = 131072;
		sysctl_admin_reserve_kbytes = 8192;
		total_swap_pages = 0;
		percpu_counter_set(&vm_commit_counter, 0);
		set_ram(25600);		// 100 MiB
		test_log_clear();
		sync_calls = 0;
		handler_reads = 0;
	}

	// Writes text through a handler of the entry for data.
	int write(proc_handler h, void *data, const char *text, void *lo = nullptr, void *hi = nullptr)
	{
		ctl_table t = { "setting", data, 4, 0644, h, nullptr, lo, hi };
		size_t len = text ? strlen(text) : 0;
		loff_t pos = 0;
		parse_text = text;
		return h(&t, 1, const_cast<char *>(text), &len, &pos);
	}
};

TEST_F(Overcommit, CommitLimit)
{
	struct {
		unsigned long ram;
		int ratio;
		unsigned long kbytes;
		long swap;
		unsigned long limit;
	} rows[] = {
		{ 25600, 50, 0, 0, 12800 },		// 100 MiB at half
		{ 25600, 50, 0, 1000, 13800 },		// swap counts whole
		{ 25600, 0, 4096, 0, 1024 },		// a fixed limit in KiB
		{ 25600, 50, 4096, 10, 1034 },		// the fixed limit wins over the ratio
		{ 25600, 100, 0, 0, 25600 },
		{ 25600, 0, 0, 0, 0 },
	};
	for (auto &r : rows) {
		set_ram(r.ram);
		sysctl_overcommit_ratio = r.ratio;
		sysctl_overcommit_kbytes = r.kbytes;
		total_swap_pages = r.swap;
		EXPECT_EQ(vm_commit_limit(), r.limit) << r.ratio << " " << r.kbytes << " " << r.swap;
	}
}

TEST_F(Overcommit, Policies)
{
	// 100 MiB, ratio 50, no swap: the never policy allows 12800 pages, less the
	// administrator's 2048 and min(total_vm / 32, 32768) for the space.
	mm_struct mm = {};
	mm.total_vm = 3200;
	struct {
		int policy;
		long committed;
		long pages;
		bool admin;
		mm_struct *space;
		int result;
	} rows[] = {
		{ OVERCOMMIT_NEVER, 0, 10651, false, &mm, 0 },
		{ OVERCOMMIT_NEVER, 0, 10652, false, &mm, -ENOMEM },
		{ OVERCOMMIT_NEVER, 0, 10751, false, nullptr, 0 },
		{ OVERCOMMIT_NEVER, 0, 10752, false, nullptr, -ENOMEM },
		{ OVERCOMMIT_NEVER, 0, 12699, true, &mm, 0 },
		{ OVERCOMMIT_NEVER, 0, 12700, true, &mm, -ENOMEM },
		{ OVERCOMMIT_NEVER, 10000, 751, false, nullptr, 0 },	// earlier commitments count
		{ OVERCOMMIT_NEVER, 10000, 752, false, nullptr, -ENOMEM },
		{ OVERCOMMIT_GUESS, 0, 25600, false, &mm, 0 },		// up to all of RAM and swap
		{ OVERCOMMIT_GUESS, 0, 25601, false, &mm, -ENOMEM },
		{ OVERCOMMIT_GUESS, 1000000, 25600, false, &mm, 0 },	// the total does not matter
		{ OVERCOMMIT_ALWAYS, 1000000, 1L << 30, false, &mm, 0 },
	};
	for (auto &r : rows) {
		sysctl_overcommit_memory = r.policy;
		percpu_counter_set(&vm_commit_counter, r.committed);
		EXPECT_EQ(__vm_enough_memory(r.space, r.pages, r.admin), r.result) << r.policy << " " << r.pages;
		// A refusal leaves nothing charged.
		EXPECT_EQ(static_cast<long>(vm_memory_committed()), r.committed + (r.result ? 0 : r.pages));
	}
}

TEST_F(Overcommit, RefusalIsReported)
{
	sysctl_overcommit_memory = OVERCOMMIT_GUESS;
	get_current()->comm[0] = '\0';
	strcpy(get_current()->comm, "hog");
	EXPECT_EQ(__vm_enough_memory(nullptr, 30000, false), -ENOMEM);
	EXPECT_STREQ(test_log_text(),
		     "__vm_enough_memory: pid: 42, comm: hog, bytes: 122880000 not enough memory for the allocation\n");
}

TEST_F(Overcommit, ReservesLargerThanTheLimitLeaveNothing)
{
	// 8 MiB at half is 1024 pages, less than the administrator's 2048: the limit
	// must not wrap around to everything.
	set_ram(2048);
	sysctl_overcommit_memory = OVERCOMMIT_NEVER;
	EXPECT_EQ(__vm_enough_memory(nullptr, 1, false), -ENOMEM);
	EXPECT_EQ(__vm_enough_memory(nullptr, 1, true), 0);
	mm_struct mm = {};
	mm.total_vm = 1 << 20;
	sysctl_admin_reserve_kbytes = 0;
	sysctl_user_reserve_kbytes = 1 << 20;	// 262144 pages, above the whole limit
	EXPECT_EQ(__vm_enough_memory(&mm, 1, true), -ENOMEM);
	EXPECT_EQ(vm_memory_committed(), 1u);
}

TEST_F(Overcommit, Batch)
{
	struct {
		unsigned long ram;
		int policy;
		s32 batch;
	} rows[] = {
		{ 131072, OVERCOMMIT_NEVER, 512 },	// a 256th of RAM per CPU
		{ 131072, OVERCOMMIT_GUESS, 32768 },	// a quarter otherwise
		{ 131072, OVERCOMMIT_ALWAYS, 32768 },
		{ 4096, OVERCOMMIT_NEVER, 32 },		// never below the floor
		{ 64, OVERCOMMIT_GUESS, 32 },
	};
	for (auto &r : rows) {
		set_ram(r.ram);
		mm_compute_batch(r.policy);
		EXPECT_EQ(vm_commit_batch, r.batch) << r.ram << " " << r.policy;
	}
}

TEST_F(Overcommit, RatioAndKbytesExcludeEachOther)
{
	sysctl_overcommit_kbytes = 4096;
	EXPECT_EQ(write(overcommit_ratio_handler, &sysctl_overcommit_ratio, "80", SYSCTL_ZERO), 0);
	EXPECT_EQ(sysctl_overcommit_ratio, 80);
	EXPECT_EQ(sysctl_overcommit_kbytes, 0u);

	EXPECT_EQ(write(overcommit_kbytes_handler, &sysctl_overcommit_kbytes, "2048"), 0);
	EXPECT_EQ(sysctl_overcommit_kbytes, 2048u);
	EXPECT_EQ(sysctl_overcommit_ratio, 0);

	// A refused write changes neither.
	EXPECT_EQ(write(overcommit_ratio_handler, &sysctl_overcommit_ratio, "-5", SYSCTL_ZERO), -EINVAL);
	EXPECT_EQ(sysctl_overcommit_ratio, 0);
	EXPECT_EQ(sysctl_overcommit_kbytes, 2048u);
	EXPECT_EQ(write(overcommit_kbytes_handler, &sysctl_overcommit_kbytes, "x"), -EINVAL);
	EXPECT_EQ(sysctl_overcommit_ratio, 0);
}

TEST_F(Overcommit, PolicySwitch)
{
	set_ram(131072);
	mm_compute_batch(OVERCOMMIT_GUESS);
	ASSERT_EQ(vm_commit_batch, 32768);

	// Out of range: nothing changes.
	EXPECT_EQ(write(overcommit_policy_handler, &sysctl_overcommit_memory, "3", SYSCTL_ZERO, SYSCTL_TWO), -EINVAL);
	EXPECT_EQ(sysctl_overcommit_memory, OVERCOMMIT_GUESS);
	EXPECT_EQ(vm_commit_batch, 32768);
	EXPECT_EQ(sync_calls, 0);

	// To never: a smaller batch and every CPU's share folded first.
	EXPECT_EQ(write(overcommit_policy_handler, &sysctl_overcommit_memory, "2", SYSCTL_ZERO, SYSCTL_TWO), 0);
	EXPECT_EQ(sysctl_overcommit_memory, OVERCOMMIT_NEVER);
	EXPECT_EQ(vm_commit_batch, 512);
	EXPECT_EQ(sync_calls, 1);

	EXPECT_EQ(write(overcommit_policy_handler, &sysctl_overcommit_memory, "1", SYSCTL_ZERO, SYSCTL_TWO), 0);
	EXPECT_EQ(sysctl_overcommit_memory, OVERCOMMIT_ALWAYS);
	EXPECT_EQ(vm_commit_batch, 32768);
	EXPECT_EQ(sync_calls, 1);

	// A read goes to the plain handler.
	ctl_table t = { "overcommit_memory", &sysctl_overcommit_memory, 4, 0644, overcommit_policy_handler,
			nullptr, SYSCTL_ZERO, SYSCTL_TWO };
	char buf[8];
	size_t len = sizeof(buf);
	loff_t pos = 0;
	EXPECT_EQ(overcommit_policy_handler(&t, 0, buf, &len, &pos), 0);
	EXPECT_EQ(handler_reads, 1);
}

// ---- Copies ----

TEST(Copies, KernelMemory)
{
	long live = test_alloc_live();
	int src[4] = { 1, 2, 3, 4 };

	auto *arr = static_cast<int *>(kmemdup_array(src, 4, sizeof(int), GFP_KERNEL));
	ASSERT_TRUE(arr);
	EXPECT_EQ(memcmp(arr, src, sizeof(src)), 0);
	kfree(arr);
	// A product beyond the address space allocates nothing.
	EXPECT_EQ(kmemdup_array(src, SIZE_MAX / 2, 4, GFP_KERNEL), nullptr);

	char *s = kmemdup_nul("abcdef", 3, GFP_KERNEL);
	ASSERT_TRUE(s);
	EXPECT_STREQ(s, "abc");
	kfree(s);
	EXPECT_EQ(kmemdup_nul(nullptr, 3, GFP_KERNEL), nullptr);
	s = kstrndup("abcdef", 4, GFP_KERNEL);
	EXPECT_STREQ(s, "abcd");
	kfree(s);
	EXPECT_EQ(test_alloc_live(), live);
}

TEST(Copies, VmallocArrays)
{
	int before = vmalloc_live;
	EXPECT_EQ(__vmalloc_array_noprof(SIZE_MAX / 8, 16, GFP_KERNEL), nullptr);
	EXPECT_EQ(vcalloc_noprof(2, SIZE_MAX / 2 + 1), nullptr);
	EXPECT_EQ(vmalloc_live, before);
	auto *z = static_cast<unsigned char *>(vcalloc_noprof(16, 8));
	ASSERT_TRUE(z);
	for (int i = 0; i < 128; i++)
		EXPECT_EQ(z[i], 0);
	free(z);
}

TEST(Copies, UserStrings)
{
	long live = test_alloc_live();

	// n - 1 characters and the NUL fit in n; n characters do not.
	char *s = strndup_user("abcd", 5);
	ASSERT_FALSE(IS_ERR(s));
	EXPECT_STREQ(s, "abcd");
	kfree(s);
	EXPECT_EQ(strndup_user("abcde", 5), ERR_PTR<char>(-EINVAL));

	// A fault inside the buffer: -EFAULT and nothing kept.
	static char user[64] = "0123456789";
	test_user_fault_from(user + 8);
	EXPECT_EQ(memdup_user(user, 16), ERR_PTR<void>(-EFAULT));
	EXPECT_EQ(memdup_user_nul(user, 16), ERR_PTR<char>(-EFAULT));
	EXPECT_EQ(vmemdup_user(user, 16), ERR_PTR<void>(-EFAULT));
	void *p = memdup_user(user, 8);
	ASSERT_FALSE(IS_ERR(p));
	EXPECT_EQ(memcmp(p, "01234567", 8), 0);
	kfree(p);
	test_user_fault_from(nullptr);
	EXPECT_EQ(test_alloc_live(), live);
}

// ---- Layout and pages ----

TEST(Layout, MmapOffsetIsRndBitsOfPages)
{
	struct {
		u32 random;
		int bits;
		unsigned long offset;
	} rows[] = {
		{ 0xffffffff, 8, 255ul << 12 },		// at most 1020 KiB
		{ 0x12345601, 8, 1ul << 12 },
		{ 0xffffffff, 12, 4095ul << 12 },
		{ 0, 8, 0 },
	};
	int saved = mmap_rnd_bits;
	for (auto &r : rows) {
		next_random = r.random;
		mmap_rnd_bits = r.bits;
		EXPECT_EQ(arch_mmap_rnd(), r.offset) << r.random;
	}
	mmap_rnd_bits = saved;
}

TEST(Layout, StackTopMovesDownOnlyWhenRandomised)
{
	task_struct *t = get_current();
	unsigned int saved = t->flags;

	next_random = 0xfffff;	// masked to 0x7ff pages
	t->flags &= ~TASK_RANDOMIZE;
	EXPECT_EQ(randomize_stack_top(0x7fff8001), 0x7fff9000ul);	// aligned up, not moved
	t->flags |= TASK_RANDOMIZE;
	EXPECT_EQ(randomize_stack_top(0x7fff8001), 0x7fff9000ul - (0x7fful << 12));
	EXPECT_EQ(randomize_stack_top(0x7fff8000), 0x7fff8000ul - (0x7fful << 12));
	t->flags = saved;
}

TEST(Layout, HeapStartWithin32MiB)
{
	mm_struct mm = {};
	struct {
		unsigned long brk;
		u32 random;
		unsigned long start;
	} rows[] = {
		{ 0x00400000, 0, 0x00400000 },
		{ 0x00400000, 8191, 0x00400000 + (8191ul << 12) },	// the last of 8192 pages
		{ 0x00400000, 8192, 0x00400000 },			// taken modulo the range
		{ 0x00400800, 8190, 0x00401000 + (8190ul << 12) },	// rounded up: 8191 pages left
		{ 0x00400800, 8191, 0x00401000 },
		// Near the top the range shrinks to what is left below the end.
		{ ~0ul - 0xfff, 5, ~0ul - 0xfff },			// no whole page above: stays
		{ ~0ul - 0x4fff, 7, ~0ul - 0x4fff + (3ul << 12) },	// 4 pages of room: 7 mod 4
	};
	for (auto &r : rows) {
		mm.brk = r.brk;
		next_random = r.random;
		EXPECT_EQ(arch_randomize_brk(&mm), r.start) << std::hex << r.brk << " " << r.random;
	}
}

// The mmap layout a new program gets, for a task with and without
// randomisation: {flags, personality, legacy sysctl, stack limit, stack top,
// random} -> {top-down?, mmap_base}.
TEST(Layout, PickMmapLayout)
{
	constexpr unsigned long MiB = 1ul << 20;
	struct {
		const char *what;
		bool randomise;
		unsigned int personality;
		int legacy;
		unsigned long stack_limit, top;
		u32 random;
		bool topdown;
		unsigned long base;
	} rows[] = {
		{ "8 MiB stack: gap raised to 128 MiB", false, 0, 0, 8 * MiB, 0x7fffa000, 0, true,
		  0x7fffa000 - 128 * MiB },
		{ "randomised: base moved down by the offset", true, 0, 0, 8 * MiB, 0x7fffa000, 0xffffffff,
		  true, 0x7fffa000 - 128 * MiB - (255ul << 12) },
		{ "1 GiB stack: gap = limit + guard gap", false, 0, 0, 1024 * MiB, 0x7fffa000, 0, true,
		  0x7fffa000 - 1024 * MiB - MiB },
		{ "randomised 1 GiB stack: the stack's own shift is kept too", true, 0, 0, 1024 * MiB,
		  0x7fffa000, 3, true, 0x7fffa000 - 1024 * MiB - MiB - 0x7ff000 - (3ul << 12) },
		{ "huge stack: gap held to five sixths of the top", false, 0, 0, 0x70000000, 0x7fffa000, 0,
		  true, 0x15555000 },
		{ "unaligned top: the base is rounded up to a page", false, 0, 0, 1024 * MiB, 0x7fffa800, 0,
		  true, 0x7fffb000 - 1024 * MiB - MiB },
		{ "small top: 128 MiB not below the maximum, gap kept", false, 0, 0, 8 * MiB, 128 * MiB, 0,
		  true, 128 * MiB - 9 * MiB },
		{ "unlimited stack: legacy", false, 0, 0, RLIM_INFINITY, 0x7fffa000, 0, false, 0x2aaab000 },
		{ "unlimited stack, randomised: legacy base moved up", true, 0, 0, RLIM_INFINITY, 0x7fffa000,
		  0x101, false, 0x2aaab000 + (1ul << 12) },
		{ "compatible-layout personality", false, ADDR_COMPAT_LAYOUT, 0, 8 * MiB, 0x7fffa000, 0, false,
		  0x2aaab000 },
		{ "legacy_va_layout set", false, 0, 1, 8 * MiB, 0x7fffa000, 0, false, 0x2aaab000 },
	};
	task_struct *t = get_current();
	unsigned int saved_flags = t->flags, saved_personality = t->personality;

	for (auto &r : rows) {
		mm_struct mm = {};
		mm.flags = r.topdown ? 0 : MMF_TOPDOWN;	// the choice replaces what was there
		t->flags = r.randomise ? (saved_flags | TASK_RANDOMIZE) : (saved_flags & ~TASK_RANDOMIZE);
		t->personality = r.personality;
		sysctl_legacy_va_layout = r.legacy;
		stack_top = r.top;
		next_random = r.random;
		arch_pick_mmap_layout(&mm, r.stack_limit);
		EXPECT_EQ(!!(mm.flags & MMF_TOPDOWN), r.topdown) << r.what;
		EXPECT_EQ(mm.mmap_base, r.base) << r.what << std::hex << " got " << mm.mmap_base;
	}
	t->flags = saved_flags;
	t->personality = saved_personality;
	sysctl_legacy_va_layout = 0;
	stack_top = 0x7fffa000;
}

TEST(Mapping, VmMmapChecksTheOffsetAndPassesPages)
{
	// The map lock taken is the caller's space's.
	mm_struct mm = {};
	mm_struct *saved = get_current()->mm;
	get_current()->mm = &mm;
	mapping = {};
	mapping.result = 0x10000000;
	mapping.populate = 0x3000;
	EXPECT_EQ(vm_mmap(nullptr, 0x1000, 0x2800, 3, 0x802, 0x5000), 0x10000000ul);
	EXPECT_EQ(mapping.calls, 1);
	EXPECT_EQ(mapping.pgoff, 5ul);
	EXPECT_EQ(mapping.addr, 0x1000ul);
	EXPECT_EQ(mapping.len, 0x2800ul);
	EXPECT_EQ(mapping.prot, 3ul);
	EXPECT_EQ(mapping.flags, 0x802ul);
	EXPECT_EQ(mapping.vm_flags, 0ul);
	EXPECT_EQ(mapping.locked, 0);	// released again
	EXPECT_EQ(mapping.populated_addr, 0x10000000ul);
	EXPECT_EQ(mapping.populated_len, 0x3000ul);

	// Refused before anything is locked or mapped.
	mapping = {};
	EXPECT_EQ(vm_mmap(nullptr, 0, 0x1000, 3, 0x802, 0x1800), static_cast<unsigned long>(-EINVAL));
	EXPECT_EQ(vm_mmap(nullptr, 0, 0x2000, 3, 0x802, ~0ul & ~0xffful), static_cast<unsigned long>(-EINVAL));
	EXPECT_EQ(mapping.calls, 0);

	// A failed mapping is returned as it is, and nothing is populated.
	mapping = {};
	mapping.result = static_cast<unsigned long>(-ENOMEM);
	EXPECT_EQ(vm_mmap_pgoff(nullptr, 0, 0x1000, 3, 0x802, 0), static_cast<unsigned long>(-ENOMEM));
	EXPECT_EQ(mapping.populated_len, 0ul);

	// A fatal signal while waiting for the lock.
	mapping = {};
	mapping.lock_result = -EINTR;
	EXPECT_EQ(vm_mmap_pgoff(nullptr, 0, 0x1000, 3, 0x802, 0), static_cast<unsigned long>(-EINTR));
	EXPECT_EQ(mapping.calls, 0);
	get_current()->mm = saved;
}

// ---- Command line and constant strings ----

TEST(Cmdline, ArgumentsThenEnvironmentWhenRewritten)
{
	task_struct task = {};
	mm_struct mm = {};
	char buf[32];

	// No space, or no arguments yet.
	EXPECT_EQ(get_cmdline(&task, buf, sizeof(buf)), 0);
	task.mm = &mm;
	EXPECT_EQ(get_cmdline(&task, buf, sizeof(buf)), 0);
	EXPECT_EQ(mm_refs, 0);

	// "ls\0-l\0" then "HOME=/\0" as exec leaves them.
	memcpy(user_mem, "ls\0-l\0HOME=/\0", 13);
	mm.arg_start = USER_BASE;
	mm.arg_end = USER_BASE + 6;
	mm.env_start = USER_BASE + 6;
	mm.env_end = USER_BASE + 13;
	memset(buf, 'x', sizeof(buf));
	EXPECT_EQ(get_cmdline(&task, buf, sizeof(buf)), 6);
	EXPECT_EQ(memcmp(buf, "ls\0-l\0", 6), 0);
	EXPECT_EQ(buf[6], 'x');
	// A short buffer takes what fits, NULs and all.
	EXPECT_EQ(get_cmdline(&task, buf, 4), 4);
	EXPECT_EQ(memcmp(buf, "ls\0-", 4), 0);

	// Rewritten in place with a shorter title: cut at its NUL.
	memcpy(user_mem, "ab\0\0cd", 6);
	EXPECT_EQ(get_cmdline(&task, buf, sizeof(buf)), 2);
	// Rewritten over the final NUL: runs on into the environment to its NUL.
	memcpy(user_mem, "abcdefHOME=/\0", 13);
	EXPECT_EQ(get_cmdline(&task, buf, sizeof(buf)), 12);
	EXPECT_EQ(memcmp(buf, "abcdefHOME=/", 12), 0);
	// ... but never past the buffer.
	EXPECT_EQ(get_cmdline(&task, buf, 9), 9);
	EXPECT_EQ(memcmp(buf, "abcdefHOM", 9), 0);
	EXPECT_EQ(mm_refs, 0);	// every reference dropped
}

}  // namespace

// The image's read-only data in place of the support's empty section: 64 bytes.
extern char test_rodata[64] asm("__start_rodata");
char test_rodata[64] = "in the image";
asm(".globl __end_rodata\n.set __end_rodata, __start_rodata + 64");

namespace {

TEST(Copies, ConstantStringsStayInReadOnlyData)
{
	const char *ro = test_rodata + 3;	// inside the image's read-only data
	EXPECT_EQ(kstrdup_const(ro, GFP_KERNEL), ro);
	kfree_const(ro);	// not freed (the sanitizer would catch a free of it)

	char heap[] = "copied";
	const char *c = kstrdup_const(heap, GFP_KERNEL);
	ASSERT_NE(c, nullptr);
	EXPECT_NE(c, heap);
	EXPECT_STREQ(c, "copied");
	kfree_const(c);		// freed (the leak check would catch it otherwise)
	EXPECT_EQ(kstrdup_const(nullptr, GFP_KERNEL), nullptr);
}

// ---- Folios on the simulated page map ----

// Makes frames [first, first + 2^order) a folio the way the allocator leaves one.
void make_folio(unsigned long first, unsigned int order)
{
	for (unsigned long i = 0; i < (1ul << order); i++) {
		page *p = &sim_pages[first + i];
		*p = {};
		p->page_type = 0xffffffffu;
		if (i)
			p->compound_head = reinterpret_cast<unsigned long>(&sim_pages[first]) + 1;
	}
	if (order) {
		SetPageFlag(&sim_pages[first], PG_head);
		sim_pages[first + 1].flags = order;
	}
}

void clear_sim()
{
	memset(sim_pages, 0, sizeof(sim_pages));
	for (auto &p : sim_pages)
		p.page_type = 0xffffffffu;
}

TEST(Folio, MappingAndAnonRecord)
{
	clear_sim();
	make_folio(0, 0);
	folio *f = page_folio(&sim_pages[0]);
	auto *space = reinterpret_cast<address_space *>(0x1000);

	sim_pages[0].mapping = space;
	EXPECT_EQ(folio_mapping(f), space);
	EXPECT_EQ(folio_anon_vma(f), nullptr);

	// Anonymous: the record sits one below the word; no file mapping.
	sim_pages[0].mapping = reinterpret_cast<address_space *>(0x2000 | PAGE_MAPPING_ANON);
	EXPECT_EQ(folio_mapping(f), nullptr);
	EXPECT_EQ(folio_anon_vma(f), reinterpret_cast<anon_vma *>(0x2000));

	// Movable operations (bit 1) and both bits: neither a file nor anonymous.
	for (unsigned long bits : { 0x2ul, 0x3ul }) {
		sim_pages[0].mapping = reinterpret_cast<address_space *>(0x2000 | bits);
		EXPECT_EQ(folio_mapping(f), nullptr) << bits;
		EXPECT_EQ(folio_anon_vma(f), nullptr) << bits;
	}

	// A slab's mapping word is the slab's own.
	sim_pages[0].mapping = space;
	sim_pages[0].page_type = PGTY_slab << 24;
	EXPECT_EQ(folio_mapping(f), nullptr);
}

TEST(Folio, CopyEveryPageToItsPlace)
{
	clear_sim();
	make_folio(4, 2);
	make_folio(8, 2);
	for (int i = 0; i < 4; i++) {
		memset(sim_contents[4 + i], 0x10 + i, 4096);
		memset(sim_contents[8 + i], 0, 4096);
	}
	memset(sim_contents[12], 0x77, 4096);	// beyond the destination: untouched
	resched_offers = 0;
	EXPECT_EQ(folio_mc_copy(page_folio(&sim_pages[8]), page_folio(&sim_pages[4])), 0);
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(sim_contents[8 + i][0], 0x10 + i) << i;
		EXPECT_EQ(sim_contents[8 + i][4095], 0x10 + i) << i;
	}
	EXPECT_EQ(sim_contents[12][0], 0x77);
	EXPECT_EQ(resched_offers, 4);
}

pte_t pte_for(unsigned long pfn, u32 bits) { return __pte(static_cast<u32>(pfn << _PFN_SHIFT) | bits); }

TEST(Folio, PteBatchCountsConsecutivePages)
{
	clear_sim();
	make_folio(8, 3);	// frames 8..15
	folio *f = page_folio(&sim_pages[8]);
	pte_t ptes[8];
	const u32 prot = 0x1 | 0x40 | 0x600;	// present, global, cache bits: compared

	auto fill = [&](unsigned long first) {
		for (unsigned long i = 0; i < 8; i++)
			ptes[i] = pte_for(first + i, prot);
	};
	fill(8);
	EXPECT_EQ(folio_pte_batch(f, ptes, ptes[0], 8), 8);
	EXPECT_EQ(folio_pte_batch(f, ptes, ptes[0], 5), 5);		// max
	EXPECT_EQ(folio_pte_batch(f, &ptes[2], ptes[2], 8), 6);	// up to the folio's end

	// Accessed, dirty and write state differ freely.
	ptes[1].pte |= 0x2 | 0x4 | 0x8 | 0x80 | 0x100;
	EXPECT_EQ(folio_pte_batch(f, ptes, ptes[0], 8), 8);

	// Other protection, or a frame out of sequence, ends the batch.
	fill(8);
	ptes[3].pte &= ~0x40u;
	EXPECT_EQ(folio_pte_batch(f, ptes, ptes[0], 8), 3);
	fill(8);
	ptes[5] = pte_for(14, prot);
	EXPECT_EQ(folio_pte_batch(f, ptes, ptes[0], 8), 5);

	// Entries beyond the folio's frames are never counted.
	fill(12);
	EXPECT_EQ(folio_pte_batch(f, ptes, ptes[0], 8), 4);
}

TEST(Folio, SnapshotOfLoneAndCompoundPages)
{
	page_snapshot ps;

	clear_sim();
	make_folio(0, 0);
	sim_pages[0].index = 77;
	snapshot_page(&ps, &sim_pages[0]);
	EXPECT_EQ(ps.pfn, 0ul);
	EXPECT_EQ(ps.idx, 0ul);
	EXPECT_EQ(ps.flags, PAGE_SNAPSHOT_FAITHFUL);
	EXPECT_EQ(ps.folio_snapshot[0].index, 77ul);
	EXPECT_EQ(ps.folio_snapshot[1].flags, 0ul);	// nothing beyond a lone page

	// A free buddy page is flagged as such.
	__SetPageBuddy(&sim_pages[0]);
	snapshot_page(&ps, &sim_pages[0]);
	EXPECT_EQ(ps.flags, PAGE_SNAPSHOT_FAITHFUL | PAGE_SNAPSHOT_PG_BUDDY);

	// A tail page of an order-3 folio: the head's three records and the index.
	make_folio(8, 3);
	sim_pages[8].index = 5;
	sim_pages[10].index = 99;	// third record: copied for larger folios
	snapshot_page(&ps, &sim_pages[13]);
	EXPECT_EQ(ps.pfn, 13ul);
	EXPECT_EQ(ps.idx, 5ul);
	EXPECT_EQ(ps.flags, PAGE_SNAPSHOT_FAITHFUL);
	EXPECT_EQ(ps.folio_snapshot[0].index, 5ul);
	EXPECT_EQ(ps.folio_snapshot[1].flags & 0xff, 3ul);
	EXPECT_EQ(ps.folio_snapshot[2].index, 99ul);

	// An order-1 folio has no third record to copy.
	make_folio(4, 1);
	sim_pages[6].index = 1234;
	snapshot_page(&ps, &sim_pages[5]);
	EXPECT_EQ(ps.idx, 1ul);
	EXPECT_EQ(ps.folio_snapshot[2].index, 0ul);

	// A tail whose head no longer covers it (split under us): the lone page,
	// not faithful.
	make_folio(8, 1);	// frames 8, 9 only
	sim_pages[12].compound_head = reinterpret_cast<unsigned long>(&sim_pages[8]) + 1;
	sim_pages[12].index = 4242;
	snapshot_page(&ps, &sim_pages[12]);
	EXPECT_EQ(ps.flags, 0ul);
	EXPECT_EQ(ps.idx, 0ul);
	EXPECT_EQ(ps.folio_snapshot[0].index, 4242ul);
	EXPECT_EQ(ps.folio_snapshot[0].compound_head & 1, 0ul);
}

TEST(Pages, CompareAndOfflineLock)
{
	static unsigned char a[4096], b[4096];
	memset(a, 1, sizeof(a));
	memset(b, 1, sizeof(b));
	EXPECT_EQ(memcmp_pages(reinterpret_cast<page *>(a), reinterpret_cast<page *>(b)), 0);
	b[4095] = 2;	// the last byte counts
	EXPECT_LT(memcmp_pages(reinterpret_cast<page *>(a), reinterpret_cast<page *>(b)), 0);
	EXPECT_GT(memcmp_pages(reinterpret_cast<page *>(b), reinterpret_cast<page *>(a)), 0);

	page_offline_begin();
	EXPECT_EQ(writers, 1);
	page_offline_end();
	EXPECT_EQ(writers, 0);
}

}  // namespace
