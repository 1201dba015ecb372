// Memory utilities: copies of kernel and user memory, the committed-memory
// limit and the admission of new commitments under each overcommit policy, the
// counter's batch, and the settings handlers around them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/highmem.h>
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
// The sysctl core's bound values (its handlers are replaced below).
const int sysctl_vals[12] = { 0, 1, 2, 3, 4, 100, 200, 1000, 3000, 2147483647, 65535, -1 };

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

// A page record stands for its own contents here.
void *kmap_local_page(page *p) { return p; }
void kunmap_local(const void *) {}

int writers;
void down_write(rw_semaphore *) { writers++; }
void up_write(rw_semaphore *) { writers--; }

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
	t->flags &= ~PF_RANDOMIZE;
	EXPECT_EQ(randomize_stack_top(0x7fff8001), 0x7fff9000ul);	// aligned up, not moved
	t->flags |= PF_RANDOMIZE;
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
