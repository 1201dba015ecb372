// Address-space areas on the real maple tree: the free-range search, mmap's
// checks and placement, merging and splitting, munmap, brk, stack growth and
// special mappings.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>
#include <set>

#include <test_support.h>
#include <arch/ptrace.h>
#include <vorna/backing-dev.h>
#include <vorna/capability.h>
#include <vorna/errno.h>
#include <vorna/extable.h>
#include <vorna/fs.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/mmzone.h>
#include <vorna/moduleparam.h>
#include <vorna/rlimit.h>
#include <vorna/rmap.h>
#include <vorna/sched_task.h>
#include <vorna/syscalls.h>
#include <vorna/sysctl.h>
#include <vorna/mmu_gather.h>

#include "mm/internal.h"
#include "mm/vma.h"

// ---- What the area code calls, on the host ----

int task_pid_nr(task_struct *) { return 42; }
const param_operations param_ops_bool = {};
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
int mmap_rnd_bits = 8;
unsigned long shm_align_mask = PAGE_SIZE - 1;
u32 vm_get_page_prot(unsigned long vm_flags) { return 0x100u | (vm_flags & 0xf); }

int sysctl_overcommit_memory;
unsigned long sysctl_user_reserve_kbytes, sysctl_admin_reserve_kbytes;
static DEFINE_PER_CPU(s32, commit_deltas);
percpu_counter vm_commit_counter = { __RAW_SPIN_LOCK_UNLOCKED, 0, &commit_deltas, SEQCNT_ZERO };
s32 vm_commit_batch = 1;
long commit_refuse_above = 1L << 30;	// pages the commit check lets through
int __vm_enough_memory(mm_struct *, long pages, bool)
{
	if (percpu_counter_sum(&vm_commit_counter) + pages > commit_refuse_above)
		return -ENOMEM;
	vm_acct_memory(pages);
	return 0;
}

bool privileged = true;
bool capable(int) { return privileged; }
unsigned long rlimits[16];
unsigned long task_rlimit(const task_struct *, unsigned int limit) { return rlimits[limit]; }
unsigned long rlimits_max[16];	// 0: the same as the current limit
unsigned long task_rlimit_max(const task_struct *, unsigned int limit)
{
	return rlimits_max[limit] ? rlimits_max[limit] : rlimits[limit];
}
const exception_table_entry *search_exception_tables(unsigned long) { return nullptr; }
file *fget(unsigned int) { return nullptr; }
// Open files count their references here (fake files start with one).
std::map<file *, int> file_refs;
file *get_file(file *f)
{
	file_refs[f]++;
	return f;
}
void fput(file *f)
{
	EXPECT_GT(file_refs[f], 0);
	file_refs[f]--;
}
bool path_noexec(const path *) { return false; }
int shmem_zero_setup(vm_area_struct *) { return -ENODEV; }
unsigned long vm_mmap_pgoff(file *f, unsigned long addr, unsigned long len, unsigned long prot,
			    unsigned long flags, unsigned long pgoff)
{
	unsigned long populate;
	mmap_write_lock(get_current()->mm);
	unsigned long ret = do_mmap(f, addr, len, prot, flags, 0, pgoff, &populate, nullptr);
	mmap_write_unlock(get_current()->mm);
	return ret;
}
int populated;
void mm_populate(unsigned long, unsigned long len) { populated += static_cast<int>(len >> PAGE_SHIFT); }
void __register_sysctl_init(const char *, const ctl_table *, const char *, size_t) {}

// Page-table and reverse-map work is counted: which areas had their entries
// cleared, in gathers that were all closed.
int gathers_open, unmapped_areas;
void tlb_gather_mmu(tlb_gather *tlb, mm_struct *mm) { tlb->mm = mm; gathers_open++; }
void tlb_finish_mmu(tlb_gather *) { gathers_open--; }
void unmap_vmas(tlb_gather *, ma_state *mas, vm_area_struct *first, unsigned long, unsigned long,
		unsigned long limit)
{
	unmapped_areas++;
	// The rest of a side tree's areas: its indexes below limit.
	if (mas->tree->flags & MAPLE_ALLOC_RANGE)
		return;
	while (mas_find(mas, limit - 1))
		unmapped_areas++;
	(void)first;
}
// Freeing page tables is where removed areas leave their file mappings.
void free_pgtables(tlb_gather *, ma_state *mas, vm_area_struct *vma, unsigned long, unsigned long ceiling, bool)
{
	unlink_vma_file_batch vb;

	unlink_file_vma_batch_init(&vb);
	while (vma && vma != MAPLE_ZERO_ENTRY) {
		unlink_file_vma_batch_add(&vb, vma);
		vma = static_cast<vm_area_struct *>(mas_find(mas, ceiling - 1));
	}
	unlink_file_vma_batch_final(&vb);
}
// The file interval trees (tested against a scan in the reverse map's tests)
// as lists of the areas linked and the page range each was linked under: an
// area's range may change only while it is out of its tree.
struct linked_area {
	vm_area_struct *vma;
	unsigned long first, last;
};
std::map<rb_root_cached *, std::vector<linked_area>> file_trees;
static linked_area link_of(vm_area_struct *v) { return { v, v->vm_pgoff, v->vm_pgoff + vma_pages(v) - 1 }; }
static std::vector<linked_area>::iterator find_link(rb_root_cached *root, vm_area_struct *v)
{
	auto &t = file_trees[root];
	return std::find_if(t.begin(), t.end(), [v](const linked_area &l) { return l.vma == v; });
}
void vma_interval_tree_insert(vm_area_struct *node, rb_root_cached *root)
{
	EXPECT_TRUE(find_link(root, node) == file_trees[root].end()) << "linked twice";
	file_trees[root].push_back(link_of(node));
}
void vma_interval_tree_insert_after(vm_area_struct *node, vm_area_struct *prev, rb_root_cached *root)
{
	auto at = find_link(root, prev);
	ASSERT_TRUE(at != file_trees[root].end());
	file_trees[root].insert(at + 1, link_of(node));
}
void vma_interval_tree_remove(vm_area_struct *node, rb_root_cached *root)
{
	auto at = find_link(root, node);
	ASSERT_TRUE(at != file_trees[root].end()) << "not linked";
	EXPECT_EQ(at->first, node->vm_pgoff) << "range changed while linked";
	EXPECT_EQ(at->last, node->vm_pgoff + vma_pages(node) - 1) << "range changed while linked";
	file_trees[root].erase(at);
}

// No area here gets an anon_vma: the reverse map has its own tests.
int __anon_vma_prepare(vm_area_struct *) { return 0; }
int anon_vma_clone(vm_area_struct *, vm_area_struct *) { return 0; }
void unlink_anon_vmas(vm_area_struct *) {}
void anon_vma_interval_tree_insert(anon_vma_chain *, rb_root_cached *) {}
void anon_vma_interval_tree_remove(anon_vma_chain *, rb_root_cached *) {}

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr vm_flags_t RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

int closes;
void count_close(vm_area_struct *) { closes++; }
const vm_operations closing_ops = { .close = count_close };
int refuse_split(vm_area_struct *, unsigned long) { return -EBUSY; }
const vm_operations unsplittable_ops = { .may_split = refuse_split };

// A regular file with its mapping, opened with the given mode bits, whose
// mmap operation records the areas it set up (or fails with mmap_error).
struct fake_file {
	inode ino = {};
	address_space mapping = {};
	file f = {};
	file_operations fops = {};
	static inline int mmap_error;
	static inline int mmaps;

	static int record_mmap(file *, vm_area_struct *)
	{
		mmaps++;
		return mmap_error;
	}

	explicit fake_file(unsigned int mode)
	{
		ino.i_mode = S_IFREG | 0644;
		mapping.host = &ino;
		mapping.i_mmap = RB_ROOT_CACHED;
		init_rwsem(&mapping.i_mmap_rwsem);
		fops.mmap = record_mmap;
		f.f_mode = mode;
		f.f_op = &fops;
		f.f_mapping = &mapping;
		f.f_inode = &ino;
		file_refs[&f] = 1;	// the opener's
		mmap_error = 0;
		mmaps = 0;
	}
	~fake_file()
	{
		file_refs.erase(&f);
		file_trees.erase(&mapping.i_mmap);
	}
	int refs() { return file_refs[&f]; }
	int writable() { return atomic_read(&mapping.i_mmap_writable); }
};

struct Space : ::testing::Test {
	mm_struct mm = {};
	mm_struct *saved = nullptr;

	static void SetUpTestSuite()
	{
		if (!maple_node_cache)
			maple_tree_init();
		vma_state_init();
	}

	void SetUp() override
	{
		mt_init_flags(&mm.mm_mt, MM_MT_FLAGS);
		mmap_init_lock(&mm);
		mm.mmap_base = 0x40000000;
		mm.flags = MMF_TOPDOWN;
		saved = get_current()->mm;
		get_current()->mm = &mm;
		rlimits[RLIMIT_AS] = rlimits[RLIMIT_DATA] = RLIM_INFINITY;
		rlimits_max[RLIMIT_DATA] = 0;
		rlimits[RLIMIT_STACK] = 8ul << 20;
		rlimits[RLIMIT_MEMLOCK] = 64 * P;
		stack_guard_gap = 256 * P;
		sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;
		closes = 0;
		populated = 0;
		unmapped_areas = 0;
		test_alloc_reset();
		mmap_write_lock(&mm);
	}

	void TearDown() override
	{
		if (rwsem_is_locked(&mm.mmap_lock))
			mmap_write_unlock(&mm);
		EXPECT_EQ(gathers_open, 0);
		vm_area_struct *vma;
		VMA_ITERATOR(vmi, &mm, 0);
		for_each_vma(vmi, vma)
			vm_area_free(vma);
		__mt_destroy(&mm.mm_mt);
		get_current()->mm = saved;
		mm = {};
		mmap_min_addr = dac_mmap_min_addr = PAGE_SIZE;
	}

	// An area put straight into the tree.
	vm_area_struct *area(unsigned long start, unsigned long end, vm_flags_t flags = RW,
			     const vm_operations *ops = nullptr)
	{
		vm_area_struct *vma = vm_area_alloc(&mm);
		vma->vm_start = start;
		vma->vm_end = end;
		vma->vm_flags = flags;
		vma->vm_pgoff = start >> PAGE_SHIFT;
		vma->vm_ops = ops;
		EXPECT_EQ(vma_link(&mm, vma), 0);
		vm_stat_account(&mm, flags, static_cast<long>(vma_pages(vma)));
		return vma;
	}

	unsigned long mmap(unsigned long addr, unsigned long len, unsigned long flags,
			   unsigned long prot = PROT_READ | PROT_WRITE, unsigned long pgoff = 0)
	{
		unsigned long populate;
		return do_mmap(nullptr, addr, len, prot, flags, 0, pgoff, &populate, nullptr);
	}

	// The areas as "start-end" pairs in pages, for comparing layouts.
	std::string layout()
	{
		std::string s;
		vm_area_struct *vma;
		VMA_ITERATOR(vmi, &mm, 0);
		for_each_vma(vmi, vma)
			s += (s.empty() ? "" : " ") + std::to_string(vma->vm_start / P) + "-" +
			     std::to_string(vma->vm_end / P);
		return s;
	}

	int count() const { return mm.map_count; }

	unsigned long map_file(fake_file &ff, unsigned long addr, unsigned long len, unsigned long flags,
			       unsigned long pgoff, unsigned long prot = PROT_READ | PROT_WRITE)
	{
		unsigned long populate;
		return do_mmap(&ff.f, addr, len, prot, flags, 0, pgoff, &populate, nullptr);
	}

	// The file's interval tree holds exactly the space's areas of that file,
	// each under its current page range, and every such area holds one reference.
	void expect_file_linked(fake_file &ff)
	{
		std::set<vm_area_struct *> in_space, in_tree;
		vm_area_struct *vma;
		VMA_ITERATOR(vmi, &mm, 0);
		for_each_vma(vmi, vma)
			if (vma->vm_file == &ff.f)
				in_space.insert(vma);
		for (const linked_area &l : file_trees[&ff.mapping.i_mmap]) {
			in_tree.insert(l.vma);
			EXPECT_EQ(l.first, l.vma->vm_pgoff) << l.vma->vm_start / P;
			EXPECT_EQ(l.last, l.vma->vm_pgoff + vma_pages(l.vma) - 1) << l.vma->vm_start / P;
		}
		EXPECT_EQ(in_space, in_tree);
		EXPECT_EQ(ff.refs(), 1 + static_cast<int>(in_space.size()));
	}
};

// ---- Lookups ----

TEST_F(Space, LookupsFindTheAreaOrTheOneAbove)
{
	vm_area_struct *a = area(0x10000, 0x12000), *b = area(0x20000, 0x21000);
	vm_area_struct *prev;

	EXPECT_EQ(find_vma(&mm, 0x11fff), a);
	EXPECT_EQ(find_vma(&mm, 0x12000), b);	// in the gap: the area above
	EXPECT_EQ(find_vma(&mm, 0x21000), nullptr);
	EXPECT_EQ(find_vma_intersection(&mm, 0x12000, 0x20000), nullptr);	// starts at a's end
	EXPECT_EQ(find_vma_intersection(&mm, 0x11000, 0x11000), nullptr);	// empty range
	EXPECT_EQ(find_vma_intersection(&mm, 0x1f000, 0x20001), b);
	EXPECT_EQ(find_vma_prev(&mm, 0x15000, &prev), b);
	EXPECT_EQ(prev, a);
	EXPECT_EQ(find_vma_prev(&mm, 0x10000, &prev), a);
	EXPECT_EQ(prev, nullptr);
	EXPECT_EQ(vma_lookup(&mm, 0x15000), nullptr);
}

TEST_F(Space, WalksStopAtTheMarkerOfAFailedFork)
{
	area(0x10000, 0x11000);
	vm_area_struct *parents = area(0x30000, 0x31000);
	// A failed fork's copy: the marker where it failed, the parent's areas after it.
	ASSERT_EQ(mtree_store_range(&mm.mm_mt, 0x20000, 0x20fff, MAPLE_ZERO_ENTRY, GFP_KERNEL), 0);
	vm_area_struct *vma;
	int seen = 0;
	VMA_ITERATOR(vmi, &mm, 0);
	for_each_vma(vmi, vma)
		seen++;
	EXPECT_EQ(seen, 1);
	VMA_ITERATOR(range, &mm, 0x11000);
	EXPECT_EQ(vma_find(&range, 0x40000), nullptr);
	EXPECT_EQ(vma_lookup(&mm, 0x20000), nullptr);
	ASSERT_EQ(mtree_store_range(&mm.mm_mt, 0x20000, 0x20fff, nullptr, GFP_KERNEL), 0);
	EXPECT_EQ(find_vma(&mm, 0x11000), parents);
}

TEST(Accounting, EachAreaCountsInOneClass)
{
	const struct {
		vm_flags_t flags;
		unsigned long exec, stack, data;
	} cases[] = {
		{ VM_READ | VM_EXEC, 1, 0, 0 },
		{ VM_READ | VM_WRITE | VM_EXEC, 0, 0, 1 },
		{ VM_READ | VM_WRITE | VM_GROWSDOWN, 0, 1, 0 },	// a writable private stack is not data
		{ VM_READ | VM_WRITE | VM_SHARED, 0, 0, 0 },
		{ VM_READ, 0, 0, 0 },
	};
	for (const auto &c : cases) {
		mm_struct mm = {};
		vm_stat_account(&mm, c.flags, 1);
		EXPECT_EQ(mm.total_vm, 1ul);
		EXPECT_EQ(mm.exec_vm, c.exec) << c.flags;
		EXPECT_EQ(mm.stack_vm, c.stack) << c.flags;
		EXPECT_EQ(mm.data_vm, c.data) << c.flags;
	}
}

// ---- The free-range search ----

TEST_F(Space, FreeRangeSearchFindsTheLowestOrHighestFit)
{
	// Areas at pages 16-20, 30-40 and 100-101; gaps 20-30 (10 pages) and 40-100.
	area(16 * P, 20 * P);
	area(30 * P, 40 * P);
	area(100 * P, 101 * P);

	const struct {
		const char *name;
		unsigned long flags, length, low, high, align_mask, align_offset;
		unsigned long expect;
	} cases[] = {
		{ "bottom-up lowest fit", 0, 10 * P, P, 200 * P, 0, 0, 1 * P },
		{ "bottom-up above a low limit", 0, 10 * P, 17 * P, 200 * P, 0, 0, 20 * P },
		{ "bottom-up too big for the first gap", 0, 11 * P, 17 * P, 200 * P, 0, 0, 40 * P },
		{ "bottom-up aligned to 16 pages", 0, 2 * P, 17 * P, 200 * P, 15 * P, 0, 48 * P },
		{ "bottom-up aligned with an offset", 0, 2 * P, 17 * P, 200 * P, 15 * P, 3 * P, 51 * P },
		{ "top-down highest fit", VM_UNMAPPED_AREA_TOPDOWN, 10 * P, P, 100 * P, 0, 0, 90 * P },
		{ "top-down below the high limit", VM_UNMAPPED_AREA_TOPDOWN, 10 * P, P, 30 * P, 0, 0, 20 * P },
		{ "top-down aligned", VM_UNMAPPED_AREA_TOPDOWN, 2 * P, P, 100 * P, 15 * P, 0, 96 * P },
		{ "no room", 0, 70 * P, 17 * P, 101 * P, 0, 0, static_cast<unsigned long>(-ENOMEM) },
		{ "no room top-down", VM_UNMAPPED_AREA_TOPDOWN, 70 * P, 17 * P, 101 * P, 0, 0,
		  static_cast<unsigned long>(-ENOMEM) },
		// The minimum mapping address raises a lower limit below it.
		{ "low limit raised", 0, P, 0, 16 * P, 0, 0, P },
	};
	for (const auto &c : cases) {
		vm_unmapped_area_info info = {};
		info.flags = c.flags;
		info.length = c.length;
		info.low_limit = c.low;
		info.high_limit = c.high;
		info.align_mask = c.align_mask;
		info.align_offset = c.align_offset;
		EXPECT_EQ(vm_unmapped_area(&info), c.expect) << c.name;
	}
}

TEST_F(Space, FreeRangeSearchKeepsTheGuardGapBelowAStack)
{
	stack_guard_gap = 8 * P;
	area(100 * P, 110 * P, RW | VM_GROWSDOWN);
	area(200 * P, 210 * P);

	vm_unmapped_area_info info = {};
	info.length = 4 * P;
	info.low_limit = 90 * P;
	info.high_limit = 300 * P;
	// 90-94 would end inside the guard gap (92-100): the search goes above the stack.
	EXPECT_EQ(vm_unmapped_area(&info), 110 * P);
	info.low_limit = 80 * P;
	EXPECT_EQ(vm_unmapped_area(&info), 80 * P);

	info.flags = VM_UNMAPPED_AREA_TOPDOWN;
	info.low_limit = P;
	info.high_limit = 100 * P;
	EXPECT_EQ(vm_unmapped_area(&info), 88 * P);
}

TEST_F(Space, TopDownPlacementFallsBackAboveTheBase)
{
	mm.mmap_base = 20 * P;
	area(P, 20 * P);	// nothing free below the base
	unsigned long addr = mmap(0, 4 * P, MAP_PRIVATE | MAP_ANONYMOUS);
	EXPECT_EQ(addr, TASK_SIZE - 4 * P);
}

// ---- mmap ----

TEST_F(Space, MmapRefusesBadRequests)
{
	const struct {
		const char *name;
		unsigned long addr, len, flags, pgoff;
		long expect;
		bool privileged = false;
	} cases[] = {
		{ "length 0", 0, 0, MAP_PRIVATE | MAP_ANONYMOUS, 0, -EINVAL },
		{ "length rounding to 0", 0, 0xfffff001, MAP_PRIVATE | MAP_ANONYMOUS, 0, -ENOMEM },
		{ "offset wrapping", 0, 2 * P, MAP_PRIVATE | MAP_ANONYMOUS, ~0ul, -EOVERFLOW },
		{ "droppable", 0, P, MAP_DROPPABLE | MAP_ANONYMOUS, 0, -EOPNOTSUPP },
		{ "type 0", 0, P, MAP_ANONYMOUS, 0, -EINVAL },
		{ "validated shared without a file", 0, P, MAP_SHARED_VALIDATE | MAP_ANONYMOUS, 0, -EINVAL },
		{ "shared stack", 0, P, MAP_SHARED | MAP_ANONYMOUS | MAP_GROWSDOWN, 0, -EINVAL },
		{ "shared without shared memory", 0, P, MAP_SHARED | MAP_ANONYMOUS, 0, -ENODEV },
		{ "fixed beyond the user half", TASK_SIZE - P, 2 * P, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0,
		  -ENOMEM },
		{ "fixed below the minimum", 0, P, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0, -EPERM },
		{ "fixed below the minimum with CAP_SYS_RAWIO", 0, P, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0, 0,
		  true },
	};
	for (const auto &c : cases) {
		privileged = c.privileged;
		EXPECT_EQ(mmap(c.addr, c.len, c.flags, PROT_READ, c.pgoff), static_cast<unsigned long>(c.expect))
			<< c.name;
	}
	privileged = true;
	EXPECT_EQ(layout(), "0-1");	// only the privileged mapping at 0 went through
}

TEST_F(Space, MmapPlacesMergesAndReplaces)
{
	mm.flags = 0;	// bottom-up from the base
	unsigned long a = mmap(0, 2 * P, MAP_PRIVATE | MAP_ANONYMOUS);
	unsigned long b = mmap(0, 3 * P, MAP_PRIVATE | MAP_ANONYMOUS);
	EXPECT_EQ(a, 0x40000000ul);
	EXPECT_EQ(b, a + 2 * P);
	EXPECT_EQ(count(), 1);	// adjacent anonymous areas with matching offsets are one
	EXPECT_EQ(mm.total_vm, 5ul);
	EXPECT_EQ(mm.data_vm, 5ul);

	// A different protection does not merge.
	unsigned long c = mmap(0, P, MAP_PRIVATE | MAP_ANONYMOUS, PROT_READ);
	EXPECT_EQ(c, b + 3 * P);
	EXPECT_EQ(count(), 2);

	// A hint below the minimum address is raised to it.
	mmap_min_addr = dac_mmap_min_addr = 16 * P;
	EXPECT_EQ(mmap(2 * P, P, MAP_PRIVATE | MAP_ANONYMOUS), 16 * P);

	// NOREPLACE over the first area fails and leaves it; FIXED replaces the
	// middle page and closes nothing (anonymous areas have no close).
	EXPECT_EQ(mmap(a + P, P, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE),
		  static_cast<unsigned long>(-EEXIST));
	EXPECT_EQ(mmap(a + P, P, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, PROT_READ), a + P);
	EXPECT_EQ(layout(), "16-17 262144-262145 262145-262146 262146-262149 262149-262150");
	EXPECT_EQ(mm.total_vm, 7ul);
	EXPECT_EQ(unmapped_areas, 1);	// the replaced page's entries went first
}

TEST_F(Space, MmapOverAnAreaWithCloseClosesItOnce)
{
	area(0x10000, 0x14000, RW, &closing_ops);
	EXPECT_EQ(mmap(0x10000, 0x4000, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED), 0x10000ul);
	EXPECT_EQ(closes, 1);
	EXPECT_EQ(count(), 1);
	EXPECT_EQ(vma_lookup(&mm, 0x10000)->vm_ops, nullptr);
}

// ---- File areas ----

TEST_F(Space, FileMappingsCheckTheOpenModeAndTheFile)
{
	const unsigned long RW_FILE = FM_READ | FM_WRITE;
	const struct {
		const char *name;
		unsigned int mode;
		unsigned long flags, prot, pgoff;
		bool no_mmap;
		long expect;
		umode_t type = S_IFREG;
		unsigned int fop_flags = 0;
	} cases[] = {
		{ "shared writable of a read-only file", FM_READ, MAP_SHARED, PROT_READ | PROT_WRITE, 0, false, -EACCES },
		{ "not opened for reading", FM_WRITE, MAP_PRIVATE, PROT_READ, 0, false, -EACCES },
		{ "validated shared with an unknown bit", RW_FILE, MAP_SHARED_VALIDATE | 0x80000000ul, PROT_READ, 0,
		  false, -EOPNOTSUPP },
		{ "no mapping operation", RW_FILE, MAP_PRIVATE, PROT_READ, 0, true, -ENODEV },
		{ "droppable", RW_FILE, MAP_DROPPABLE, PROT_READ, 0, false, -EINVAL },
		{ "stack", RW_FILE, MAP_PRIVATE | MAP_GROWSDOWN, PROT_READ, 0, false, -EINVAL },
		{ "end beyond 2^44 - 4096", RW_FILE, MAP_PRIVATE, PROT_READ, 0xfffffffful, false, -EOVERFLOW },
		{ "end at 2^44 - 4096", RW_FILE, MAP_PRIVATE, PROT_READ, 0xfffffffeul, false, 0 },
		{ "device end beyond 4 GiB", RW_FILE, MAP_PRIVATE, PROT_READ, 0xffffful, false, -EOVERFLOW, S_IFCHR },
		{ "device end at 4 GiB", RW_FILE, MAP_PRIVATE, PROT_READ, 0xffffeul, false, 0, S_IFCHR },
		{ "device with unsigned offsets", RW_FILE, MAP_PRIVATE, PROT_READ, 0xffffful, false, 0, S_IFCHR,
		  FOP_UNSIGNED_OFFSET },
		{ "shared with an unknown bit", RW_FILE, MAP_SHARED | 0x80000000ul, PROT_READ, 0, false, 0 },
		{ "shared read-only of a read-only file", FM_READ, MAP_SHARED, PROT_READ, 0, false, 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fake_file ff(c.mode);
		if (c.no_mmap)
			ff.fops.mmap = nullptr;
		ff.ino.i_mode = c.type | 0644;
		ff.fops.fop_flags = c.fop_flags;
		unsigned long got = map_file(ff, 0, P, c.flags, c.pgoff, c.prot);
		if (c.expect) {
			EXPECT_EQ(got, static_cast<unsigned long>(c.expect));
			EXPECT_EQ(count(), 0);
		} else {
			ASSERT_FALSE(IS_ERR_VALUE(got));
			EXPECT_EQ(fake_file::mmaps, 1);
			expect_file_linked(ff);
		}
		TearDown();
		SetUp();
	}
}

TEST_F(Space, ASharedMappingOfAReadOnlyFileCanNeverWrite)
{
	fake_file ro(FM_READ), rw(FM_READ | FM_WRITE);
	vm_area_struct *a = vma_lookup(&mm, map_file(ro, 0, P, MAP_SHARED, 0, PROT_READ));
	vm_area_struct *b = vma_lookup(&mm, map_file(rw, 0, P, MAP_SHARED, 0, PROT_READ));
	ASSERT_TRUE(a && b);
	EXPECT_EQ(a->vm_flags & (VM_SHARED | VM_MAYSHARE | VM_MAYWRITE), VM_MAYSHARE);
	EXPECT_EQ(b->vm_flags & (VM_SHARED | VM_MAYSHARE | VM_MAYWRITE), VM_SHARED | VM_MAYSHARE | VM_MAYWRITE);
	// Only the one that may write counts as a writable mapping.
	EXPECT_EQ(ro.writable(), 0);
	EXPECT_EQ(rw.writable(), 1);
	// A seal can no longer deny writes while it exists; once denied, no new
	// writable shared mapping is made.
	EXPECT_EQ(mapping_deny_writable(&rw.mapping), -EBUSY);
	EXPECT_EQ(do_munmap(&mm, b->vm_start, P, nullptr), 0);
	EXPECT_EQ(rw.writable(), 0);
	EXPECT_EQ(mapping_deny_writable(&rw.mapping), 0);
	EXPECT_EQ(map_file(rw, 0, P, MAP_SHARED, 0, PROT_READ), static_cast<unsigned long>(-EPERM));
	mapping_allow_writable(&rw.mapping);
	expect_file_linked(ro);
	expect_file_linked(rw);
}

// File areas merge when their offsets continue, split with the right offsets,
// and keep the file's interval tree and references in step throughout.
TEST_F(Space, FileAreasMergeSplitAndStayLinked)
{
	fake_file ff(FM_READ | FM_WRITE), other(FM_READ | FM_WRITE);
	const unsigned long F = MAP_PRIVATE | MAP_FIXED;

	EXPECT_EQ(map_file(ff, 100 * P, 4 * P, F, 10), 100 * P);
	EXPECT_EQ(map_file(ff, 104 * P, 4 * P, F, 14), 104 * P);	// offsets continue: one area
	EXPECT_EQ(layout(), "100-108");
	EXPECT_EQ(fake_file::mmaps, 1);	// the merged range needed no new set-up
	expect_file_linked(ff);
	EXPECT_EQ(map_file(ff, 108 * P, 4 * P, F, 30), 108 * P);	// offsets jump: apart
	EXPECT_EQ(map_file(other, 112 * P, 4 * P, F, 34), 112 * P);	// another file: apart
	EXPECT_EQ(layout(), "100-108 108-112 112-116");
	expect_file_linked(ff);

	// A protection change in the middle splits in three.
	vm_area_struct *prev = nullptr;
	vm_area_struct *vma = find_vma_prev(&mm, 102 * P, &prev);
	VMA_ITERATOR(vmi, &mm, 102 * P);
	vm_flags_t flags = vma->vm_flags & ~VM_WRITE;
	vm_area_struct *mid = vma_modify_flags(&vmi, prev, vma, 102 * P, 105 * P, &flags);
	ASSERT_FALSE(IS_ERR(mid));
	EXPECT_EQ(layout(), "100-102 102-105 105-108 108-112 112-116");
	EXPECT_EQ(mid->vm_pgoff, 12ul);
	EXPECT_EQ(vma_lookup(&mm, 105 * P)->vm_pgoff, 15ul);
	expect_file_linked(ff);
	EXPECT_EQ(ff.refs(), 5);

	// And back: all three join again, two records and references go.
	flags = mid->vm_flags | VM_WRITE;
	prev = vma_lookup(&mm, 100 * P);
	VMA_ITERATOR(vmi2, &mm, 102 * P);
	EXPECT_EQ(vma_modify_flags(&vmi2, prev, mid, 102 * P, 105 * P, &flags), prev);
	EXPECT_EQ(layout(), "100-108 108-112 112-116");
	expect_file_linked(ff);

	// Unmapping a middle piece splits; unmapping all unlinks everything.
	EXPECT_EQ(do_munmap(&mm, 103 * P, P, nullptr), 0);
	EXPECT_EQ(layout(), "100-103 104-108 108-112 112-116");
	expect_file_linked(ff);
	EXPECT_EQ(do_munmap(&mm, 100 * P, 16 * P, nullptr), 0);
	EXPECT_EQ(count(), 0);
	expect_file_linked(ff);
	expect_file_linked(other);
	EXPECT_TRUE(file_trees[&ff.mapping.i_mmap].empty());
}

// Shared writable pages of a file whose device writes back are mapped
// read-only, so that the first store faults and the page is seen dirty.
TEST_F(Space, SharedWritableFileMappingsOnAWritebackDeviceStartReadOnly)
{
	backing_dev_info bdi = { BDI_CAP_WRITEBACK };
	super_block sb = {};
	sb.s_bdi = &bdi;
	const struct {
		const char *name;
		unsigned long caps, flags;
		u32 prot;
	} cases[] = {
		{ "shared, writing back", BDI_CAP_WRITEBACK, MAP_SHARED, 0x100 | (VM_READ | VM_WRITE) },
		{ "private, writing back", BDI_CAP_WRITEBACK, MAP_PRIVATE, 0x100 | (VM_READ | VM_WRITE) },
		{ "shared, no writeback", 0, MAP_SHARED, 0x100 | (VM_READ | VM_WRITE | VM_SHARED) },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fake_file ff(FM_READ | FM_WRITE);
		ff.ino.i_sb = &sb;
		bdi.capabilities = c.caps;
		vm_area_struct *vma = vma_lookup(&mm, map_file(ff, 0, P, c.flags, 0));
		ASSERT_NE(vma, nullptr);
		EXPECT_EQ(pgprot_val(vma->vm_page_prot), c.prot);
		TearDown();
		SetUp();
	}
}

// A mapping operation that fails leaves nothing: no area, no reference, no
// writable count, and an area it would have replaced stays gone.
TEST_F(Space, AFailedMappingOperationLeavesNoArea)
{
	fake_file ff(FM_READ | FM_WRITE);
	s64 before = percpu_counter_sum(&vm_commit_counter);

	fake_file::mmap_error = -ENXIO;
	EXPECT_EQ(map_file(ff, 0, 2 * P, MAP_SHARED, 0), static_cast<unsigned long>(-ENXIO));
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(ff.writable(), 0);
	expect_file_linked(ff);

	unsigned long a = mmap(0, 4 * P, MAP_PRIVATE | MAP_ANONYMOUS);
	EXPECT_EQ(percpu_counter_sum(&vm_commit_counter), before + 4);
	EXPECT_EQ(map_file(ff, a, 4 * P, MAP_PRIVATE | MAP_FIXED, 0), static_cast<unsigned long>(-ENXIO));
	EXPECT_EQ(count(), 0);
	EXPECT_EQ(mm.total_vm, 0ul);
	// The replaced area's charge went with it.
	EXPECT_EQ(percpu_counter_sum(&vm_commit_counter), before);
	expect_file_linked(ff);
}

// Out of memory while mapping over charged areas: whatever happens to the
// old areas, the committed total matches what stays accounted.
TEST_F(Space, MmapOverChargedAreasKeepsTheChargeInStepOnFailure)
{
	s64 before = percpu_counter_sum(&vm_commit_counter);
	const unsigned long a = 0x10000000;
	int failures = 0;
	for (int nth = 1; nth <= 12; nth++) {
		ASSERT_EQ(do_munmap(&mm, a, 8 * P, nullptr), 0);
		ASSERT_EQ(mmap(a, 8 * P, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED), a);
		test_alloc_fail_nth(nth);
		unsigned long ret = mmap(a + 2 * P, 4 * P, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
					 PROT_READ | PROT_WRITE | PROT_EXEC);
		test_alloc_reset();
		failures += IS_ERR_VALUE(ret);
		unsigned long accounted = 0;
		vm_area_struct *vma;
		VMA_ITERATOR(vmi, &mm, 0);
		for_each_vma(vmi, vma)
			if (vma->vm_flags & VM_ACCOUNT)
				accounted += vma_pages(vma);
		EXPECT_EQ(percpu_counter_sum(&vm_commit_counter), before + static_cast<s64>(accounted)) << nth;
	}
	EXPECT_GT(failures, 1);
}

// remap_file_pages is a fresh shared mapping of the file with the area's
// own rights.
TEST_F(Space, RemapFilePagesKeepsTheAreasProtection)
{
	fake_file ff(FM_READ | FM_WRITE);
	unsigned long a = map_file(ff, 0, 4 * P, MAP_SHARED, 0);
	unsigned long priv = mmap(0, P, MAP_PRIVATE | MAP_ANONYMOUS);
	mmap_write_unlock(&mm);

	EXPECT_EQ(sys_remap_file_pages(priv, P, 0, 0, 0), -EINVAL);	// private
	EXPECT_EQ(sys_remap_file_pages(a, P, PROT_READ, 0, 0), -EINVAL);	// prot must be 0
	EXPECT_EQ(sys_remap_file_pages(a + P, P, 0, 7, 0), 0);
	mmap_write_lock(&mm);
	vm_area_struct *vma = vma_lookup(&mm, a + P);
	ASSERT_NE(vma, nullptr);
	EXPECT_EQ(vma->vm_pgoff, 7ul);
	EXPECT_EQ(vma->vm_flags & VM_ACCESS_FLAGS, VM_READ | VM_WRITE);
	EXPECT_EQ(populated, 1);
	EXPECT_EQ(vma_lookup(&mm, a)->vm_pgoff, 0ul);	// the rest keeps its place in the file
	EXPECT_EQ(vma_lookup(&mm, a + 2 * P)->vm_start, a + 2 * P);
	EXPECT_EQ(vma_lookup(&mm, a + 2 * P)->vm_pgoff, 2ul);
	EXPECT_EQ(count(), 4);
	expect_file_linked(ff);
	EXPECT_EQ(ff.writable(), 3);
}

TEST_F(Space, MmapPopulatesLockedAndPopulateRequests)
{
	unsigned long populate;
	do_mmap(nullptr, 0, 2 * P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, 0, 0, &populate, nullptr);
	EXPECT_EQ(populate, 2 * P);
	do_mmap(nullptr, 0, 2 * P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE | MAP_NONBLOCK, 0, 0,
		&populate, nullptr);
	EXPECT_EQ(populate, 0ul);
	do_mmap(nullptr, 0, 2 * P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_LOCKED, 0, 0, &populate, nullptr);
	EXPECT_EQ(populate, 2 * P);
	EXPECT_EQ(mm.locked_vm, 2ul);
}

TEST_F(Space, MmapChargesPrivateWritableMemoryAndGivesItBack)
{
	s64 before = percpu_counter_sum(&vm_commit_counter);
	unsigned long a = mmap(0, 4 * P, MAP_PRIVATE | MAP_ANONYMOUS);
	EXPECT_EQ(percpu_counter_sum(&vm_commit_counter), before + 4);
	EXPECT_TRUE(vma_lookup(&mm, a)->vm_flags & VM_ACCOUNT);
	mmap(0, 4 * P, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE);
	mmap(0, 4 * P, MAP_PRIVATE | MAP_ANONYMOUS, PROT_READ);
	EXPECT_EQ(percpu_counter_sum(&vm_commit_counter), before + 4);
	EXPECT_EQ(do_munmap(&mm, a, 4 * P, nullptr), 0);
	EXPECT_EQ(percpu_counter_sum(&vm_commit_counter), before);

	commit_refuse_above = before + 1;
	EXPECT_EQ(mmap(0, 4 * P, MAP_PRIVATE | MAP_ANONYMOUS), static_cast<unsigned long>(-ENOMEM));
	commit_refuse_above = 1L << 30;
}

// ---- munmap ----

TEST_F(Space, MunmapSplitsAndRemovesExactlyTheRange)
{
	area(10 * P, 20 * P);
	area(30 * P, 40 * P, RW, &closing_ops);
	area(50 * P, 60 * P);
	EXPECT_EQ(do_munmap(&mm, 15 * P, 40 * P, nullptr), 0);
	EXPECT_EQ(layout(), "10-15 55-60");
	EXPECT_EQ(count(), 2);
	EXPECT_EQ(closes, 1);
	EXPECT_EQ(unmapped_areas, 3);
	EXPECT_EQ(mm.total_vm, 10ul);
	EXPECT_EQ(vma_lookup(&mm, 55 * P)->vm_pgoff, 55ul);	// the upper piece keeps its offset

	// An empty range, an unaligned start and a zero length.
	EXPECT_EQ(do_munmap(&mm, 20 * P, P, nullptr), 0);
	EXPECT_EQ(do_munmap(&mm, 10 * P + 1, P, nullptr), -EINVAL);
	EXPECT_EQ(do_munmap(&mm, 10 * P, 0, nullptr), -EINVAL);
	EXPECT_EQ(do_munmap(&mm, TASK_SIZE - P, 2 * P, nullptr), -EINVAL);
}

TEST_F(Space, MunmapOfAMiddlePageNeedsRoomForOneMoreArea)
{
	area(10 * P, 13 * P, RW | VM_LOCKED);
	mm.locked_vm = 3;
	sysctl_max_map_count = 1;
	EXPECT_EQ(do_munmap(&mm, 11 * P, P, nullptr), -ENOMEM);
	EXPECT_EQ(layout(), "10-13");
	sysctl_max_map_count = 2;
	EXPECT_EQ(do_munmap(&mm, 11 * P, P, nullptr), 0);
	EXPECT_EQ(layout(), "10-11 12-13");
	EXPECT_EQ(mm.locked_vm, 2ul);
	EXPECT_EQ(mm.data_vm, 2ul);
}

TEST_F(Space, MunmapOutOfMemoryChangesNothing)
{
	area(10 * P, 20 * P);
	area(30 * P, 40 * P);
	for (int nth = 1; nth <= 6; nth++) {
		test_alloc_fail_nth(nth);
		int ret = do_munmap(&mm, 15 * P, 20 * P, nullptr);
		test_alloc_reset();
		if (!ret) {
			EXPECT_GT(nth, 1);	// the first allocation's failure was seen
			EXPECT_EQ(layout(), "10-15 35-40") << nth;
			return;
		}
		EXPECT_EQ(ret, -ENOMEM);
		// Splits may have happened; the pages are all still mapped.
		EXPECT_EQ(mm.total_vm, 20ul) << nth;
		EXPECT_NE(vma_lookup(&mm, 15 * P), nullptr) << nth;
		EXPECT_NE(vma_lookup(&mm, 34 * P), nullptr) << nth;
	}
	ADD_FAILURE() << "never succeeded";
}

TEST_F(Space, VmMunmapTakesTheLock)
{
	area(10 * P, 20 * P);
	mmap_write_unlock(&mm);
	EXPECT_EQ(vm_munmap(10 * P, 10 * P), 0);
	EXPECT_EQ(sys_munmap(10 * P, P), 0);	// nothing left there
	EXPECT_FALSE(rwsem_is_locked(&mm.mmap_lock));
	EXPECT_EQ(layout(), "");
}

// ---- Merging and splitting ----

TEST_F(Space, ChangingFlagsMergesWithMatchingNeighbours)
{
	const vm_flags_t RO = RW & ~VM_WRITE;
	const struct {
		const char *name;
		const vm_operations *next_ops;
		unsigned long start, end;
		vm_flags_t middle, next_flags;
		const char *expect;
		int areas;
	} cases[] = {
		{ "whole area merges all three", nullptr, 20, 30, RO, RW, "10-40", 1 },
		{ "next with close stays", &closing_ops, 20, 30, RO, RW, "10-30 30-40", 2 },
		{ "middle third splits in three", nullptr, 23, 26, RO, RO, "10-20 20-23 23-26 26-30 30-40", 5 },
		{ "start of the area joins prev", nullptr, 20, 25, RO, RO, "10-25 25-30 30-40", 3 },
		{ "end of the area joins next", nullptr, 25, 30, RO, RW, "10-20 20-25 25-40", 3 },
		{ "only the guard bit differs", nullptr, 20, 30, RW | VM_MAYBE_GUARD, RW, "10-40", 1 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		area(10 * P, 20 * P, RW);
		vm_area_struct *middle = area(20 * P, 30 * P, c.middle);
		area(30 * P, 40 * P, c.next_flags, c.next_ops);

		VMA_ITERATOR(vmi, &mm, c.start * P);
		vm_area_struct *prev = nullptr;
		vm_area_struct *vma = find_vma_prev(&mm, c.start * P, &prev);
		ASSERT_EQ(vma, middle);
		vm_flags_t flags = RW;
		vm_area_struct *got = vma_modify_flags(&vmi, prev, vma, c.start * P, c.end * P, &flags);
		ASSERT_FALSE(IS_ERR(got));
		EXPECT_EQ(got->vm_flags & ~VM_MAYBE_GUARD, RW);
		EXPECT_EQ(layout(), c.expect);
		EXPECT_EQ(count(), c.areas);
		if (c.middle & VM_MAYBE_GUARD)
			EXPECT_TRUE(got->vm_flags & VM_MAYBE_GUARD);

		// Offsets stay consistent with the addresses of anonymous areas.
		vm_area_struct *v;
		VMA_ITERATOR(check, &mm, 0);
		for_each_vma(check, v)
			EXPECT_EQ(v->vm_pgoff, v->vm_start >> PAGE_SHIFT);
		TearDown();
		SetUp();
	}
}

TEST_F(Space, SplitsRespectTheLimitAndTheAreasVeto)
{
	const vm_flags_t RO = RW & ~VM_WRITE;
	vm_area_struct *vma = area(10 * P, 20 * P);
	sysctl_max_map_count = 2;
	VMA_ITERATOR(vmi, &mm, 13 * P);
	vm_flags_t flags = RO;
	// The first split succeeds, the second finds the space full.
	EXPECT_EQ(PTR_ERR(vma_modify_flags(&vmi, nullptr, vma, 13 * P, 16 * P, &flags)), -ENOMEM);
	EXPECT_EQ(layout(), "10-13 13-20");

	sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;
	vm_area_struct *fixed = area(30 * P, 40 * P, RW, &unsplittable_ops);
	VMA_ITERATOR(vmi2, &mm, 33 * P);
	flags = RO;
	EXPECT_EQ(PTR_ERR(vma_modify_flags(&vmi2, nullptr, fixed, 33 * P, 40 * P, &flags)), -EBUSY);
	EXPECT_EQ(layout(), "10-13 13-20 30-40");
}

// Merging on both sides when prev has an anon_vma: next must have none or the
// same one, else its pages would be left where no reverse-map walk finds them.
TEST_F(Space, DifferentAnonVmasNeverMerge)
{
	const vm_flags_t RO = RW & ~VM_WRITE;
	// An anon_vma with one link to an area (its own root, as after a fault).
	struct linked {
		anon_vma av = {};
		anon_vma_chain chain = {};
		void attach(vm_area_struct *vma, anon_vma *to)
		{
			av.root = &av;
			init_rwsem(&av.rwsem);
			chain.vma = vma;
			chain.anon_vma = to;
			list_add(&chain.same_vma, &vma->anon_vma_chain);
			vma->anon_vma = to;
		}
	};
	const struct {
		const char *name;
		bool next_has_own;	// next has anon_vma b, else prev's a
		const char *expect;
	} cases[] = {
		{ "next with another anon_vma stays apart", true, "10-30 30-40" },
		{ "next with prev's anon_vma joins", false, "10-40" },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		vm_area_struct *prev = area(10 * P, 20 * P, RW);
		vm_area_struct *middle = area(20 * P, 30 * P, RO);
		vm_area_struct *next = area(30 * P, 40 * P, RW);
		linked a, b;	// the areas are freed by merges and teardown, the links with them
		a.attach(prev, &a.av);
		b.attach(next, c.next_has_own ? &b.av : &a.av);
		VMA_ITERATOR(vmi, &mm, 20 * P);
		vm_flags_t flags = RW;
		vm_area_struct *got = vma_modify_flags(&vmi, prev, middle, 20 * P, 30 * P, &flags);
		ASSERT_EQ(got, prev);
		EXPECT_EQ(prev->anon_vma, &a.av);
		EXPECT_EQ(layout(), c.expect);
		TearDown();
		SetUp();
	}
}

// mremap in place: the area grows at its end, and joins a compatible area it
// now reaches.
TEST_F(Space, MergeExtendGrowsInPlaceAndJoinsTheNextArea)
{
	vm_area_struct *vma = area(10 * P, 20 * P);
	area(24 * P, 30 * P);
	VMA_ITERATOR(vmi, &mm, 10 * P);

	EXPECT_EQ(vma_merge_extend(&vmi, vma, 2 * P), vma);
	EXPECT_EQ(layout(), "10-22 24-30");
	EXPECT_EQ(vma_merge_extend(&vmi, vma, 2 * P), vma);
	EXPECT_EQ(layout(), "10-30");
	EXPECT_EQ(count(), 1);
	EXPECT_EQ(vma->vm_pgoff, 10ul);

	// An incompatible neighbour stays; the growth still happens.
	area(32 * P, 40 * P, RW | VM_EXEC);
	EXPECT_EQ(vma_merge_extend(&vmi, vma, 2 * P), vma);
	EXPECT_EQ(layout(), "10-32 32-40");
}

// The destination of a move: merged into a compatible neighbour, else a new
// linked area with the source's attributes and a fresh offset.
TEST_F(Space, CopyVmaMergesOrLinksTheDestination)
{
	vm_area_struct *src = area(10 * P, 14 * P, RW, &closing_ops);
	bool need_rmap_locks = true;

	vm_area_struct *dst = copy_vma(&src, 50 * P, 4 * P, 7, &need_rmap_locks, false);
	ASSERT_NE(dst, nullptr);
	EXPECT_NE(dst, src);
	EXPECT_EQ(dst->vm_start, 50 * P);
	EXPECT_EQ(dst->vm_pgoff, 7ul);
	EXPECT_EQ(dst->vm_ops, &closing_ops);
	EXPECT_FALSE(need_rmap_locks);
	EXPECT_EQ(count(), 2);

	// Onto an occupied range: none.
	EXPECT_EQ(copy_vma(&src, 52 * P, 4 * P, 0, &need_rmap_locks, false), nullptr);

	// An unfaulted anonymous area takes the offset of its new place and
	// merges with a neighbour ending there.
	vm_area_struct *anon = area(70 * P, 72 * P);
	vm_area_struct *left = area(60 * P, 64 * P);
	dst = copy_vma(&anon, 64 * P, 2 * P, 999, &need_rmap_locks, false);
	EXPECT_EQ(dst, left);
	EXPECT_EQ(left->vm_end, 66 * P);
	EXPECT_TRUE(need_rmap_locks);	// the merged area's offset is not above the source's
	EXPECT_EQ(anon->vm_start, 70 * P);
}

// ---- Stack growth ----

TEST(StackGuardGap, OptionTakesWholeNumbersThatFit)
{
	const struct {
		const char *arg;
		unsigned long gap;
	} cases[] = {
		{ "16", 16 * P },		// 64 KiB
		{ "16k", 256 * P },		// not a number: the default stays
		{ "1048576", 256 * P },		// 4 GiB wraps 32 bits: ignored
		{ "1048575", 0xfffff000ul },	// the largest that fits
		{ "0", 0 },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.arg);
		stack_guard_gap = 256 * P;
		char buf[16];
		strcpy(buf, c.arg);
		EXPECT_EQ(cmdline_parse_stack_guard_gap(buf), 1);
		EXPECT_EQ(stack_guard_gap, c.gap);
	}
	stack_guard_gap = 256 * P;
}

TEST_F(Space, DataLimitZeroFallsBackToTheMaximum)
{
	rlimits[RLIMIT_DATA] = 0;
	rlimits_max[RLIMIT_DATA] = 2 * P;
	mm.data_vm = 1;
	EXPECT_TRUE(may_expand_vm(&mm, RW, 1));	// within the maximum
	EXPECT_FALSE(may_expand_vm(&mm, RW, 2));
	EXPECT_TRUE(may_expand_vm(&mm, RW | VM_SHARED, 2));	// not data areas
	EXPECT_TRUE(may_expand_vm(&mm, RW | VM_GROWSDOWN, 2));
	rlimits_max[RLIMIT_DATA] = 0;	// both limits 0
	EXPECT_FALSE(may_expand_vm(&mm, RW, 1));
	ignore_rlimit_data = true;
	EXPECT_TRUE(may_expand_vm(&mm, RW, 1));
	ignore_rlimit_data = false;
	// The address-space limit counts every area.
	rlimits[RLIMIT_AS] = 4 * P;
	mm.total_vm = 3;
	EXPECT_TRUE(may_expand_vm(&mm, RW | VM_SHARED, 1));
	EXPECT_FALSE(may_expand_vm(&mm, RW | VM_SHARED, 2));
}


TEST_F(Space, StacksGrowDownWithinTheGapAndTheLimit)
{
	stack_guard_gap = 16 * P;
	vm_area_struct *stack = area(100 * P, 110 * P, RW | VM_GROWSDOWN);
	vm_area_struct *below = area(70 * P, 80 * P, RW);

	EXPECT_EQ(expand_downwards(stack, 96 * P + 5), 0);
	EXPECT_EQ(stack->vm_start, 96 * P);
	EXPECT_EQ(stack->vm_pgoff, 96ul);
	EXPECT_EQ(mm.stack_vm, 14ul);
	// Closer than the gap to an accessible area below.
	EXPECT_EQ(expand_downwards(stack, 95 * P), -ENOMEM);
	EXPECT_EQ(stack->vm_start, 96 * P);
	// An inaccessible area below does not count.
	below->vm_flags = VM_MAYREAD;
	EXPECT_EQ(expand_downwards(stack, 95 * P), 0);
	// Beyond the stack limit.
	rlimits[RLIMIT_STACK] = 20 * P;
	EXPECT_EQ(expand_downwards(stack, 89 * P), -ENOMEM);
	EXPECT_EQ(expand_downwards(stack, 90 * P), 0);
	EXPECT_EQ(expand_downwards(below, 60 * P), -EFAULT);
	EXPECT_EQ(find_vma(&mm, 90 * P), stack);
}

TEST_F(Space, FaultsBelowAStackGrowItWithTheReadLockHeld)
{
	stack_guard_gap = 16 * P;
	vm_area_struct *stack = area(100 * P, 110 * P, RW | VM_GROWSDOWN);
	area(10 * P, 20 * P);
	mmap_write_unlock(&mm);

	EXPECT_EQ(lock_mm_and_find_vma(&mm, 99 * P, nullptr), stack);
	EXPECT_EQ(stack->vm_start, 99 * P);
	EXPECT_TRUE(rwsem_is_locked(&mm.mmap_lock));
	EXPECT_FALSE(atomic_read(&mm.mmap_lock.count) & RWSEM_WRITER_LOCKED);
	mmap_read_unlock(&mm);

	// Below an ordinary area, or above everything: none, and no lock held.
	EXPECT_EQ(lock_mm_and_find_vma(&mm, 9 * P, nullptr), nullptr);
	EXPECT_EQ(lock_mm_and_find_vma(&mm, 200 * P, nullptr), nullptr);
	EXPECT_FALSE(rwsem_is_locked(&mm.mmap_lock));
}

TEST_F(Space, AKernelFaultWithoutFixupNeverWaitsForTheLock)
{
	vm_area_struct *vma = area(10 * P, 20 * P);
	pt_regs kernel = {}, user = {};
	user.c0_status = 0x10;

	// The lock is held for writing (by this very task, as a kernel fault on
	// a user address inside an mmap call could find it).
	EXPECT_EQ(lock_mm_and_find_vma(&mm, 15 * P, &kernel), nullptr);
	EXPECT_TRUE(atomic_read(&mm.mmap_lock.count) & RWSEM_WRITER_LOCKED);
	mmap_write_unlock(&mm);
	EXPECT_EQ(lock_mm_and_find_vma(&mm, 15 * P, &user), vma);
	mmap_read_unlock(&mm);
}

TEST_F(Space, TheMmapCallNeedsADescriptorOrAnonymousMemory)
{
	mmap_write_unlock(&mm);
	EXPECT_EQ(ksys_mmap_pgoff(0, P, PROT_READ, MAP_PRIVATE, 3, 0), static_cast<unsigned long>(-EBADF));
	EXPECT_EQ(ksys_mmap_pgoff(0, P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB, -1ul, 0),
		  static_cast<unsigned long>(-EINVAL));
	unsigned long addr = ksys_mmap_pgoff(0, P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1ul, 0);
	EXPECT_FALSE(IS_ERR_VALUE(addr));
}

TEST_F(Space, TheExecStackIsOnePageAtTheTop)
{
	mmap_write_unlock(&mm);
	vm_area_struct *vma;
	unsigned long top;
	ASSERT_EQ(create_init_stack_vma(&mm, &vma, &top), 0);
	EXPECT_EQ(vma->vm_start, 0x7ffff000ul);
	EXPECT_EQ(vma->vm_end, 0x80000000ul);
	EXPECT_EQ(vma->vm_flags, 0x118173ul);
	EXPECT_EQ(top, 0x7ffffffcul);
	EXPECT_EQ(mm.stack_vm, 1ul);
	EXPECT_EQ(mm.total_vm, 1ul);
}

// ---- brk ----

TEST_F(Space, BrkGrowsShrinksAndRefuses)
{
	mm.start_brk = mm.brk = 0x10000000;
	mmap_write_unlock(&mm);

	EXPECT_EQ(sys_brk(0x0fffffff), 0x10000000);	// below the start
	EXPECT_EQ(sys_brk(0x10000010), 0x10000010);	// grows by one page
	EXPECT_EQ(sys_brk(0x10000020), 0x10000020);	// same page: only the value
	EXPECT_EQ(sys_brk(0x10003000), 0x10003000);
	mmap_write_lock(&mm);
	EXPECT_EQ(layout(), "65536-65539");	// grown in place, one area
	EXPECT_EQ(mm.data_vm, 3ul);
	mmap_write_unlock(&mm);
	EXPECT_EQ(sys_brk(0x10001000), 0x10001000);
	mmap_write_lock(&mm);
	EXPECT_EQ(layout(), "65536-65537");
	mmap_write_unlock(&mm);

	// A stack above: growth must leave a page and the guard gap.
	stack_guard_gap = 4 * P;
	mmap_write_lock(&mm);
	area(0x10008000, 0x10010000, RW | VM_GROWSDOWN);
	mmap_write_unlock(&mm);
	EXPECT_EQ(sys_brk(0x10003001), 0x10001000);	// would end within 1 + 4 pages of it
	EXPECT_EQ(sys_brk(0x10003000), 0x10003000);
	EXPECT_FALSE(rwsem_is_locked(&mm.mmap_lock));
}

TEST_F(Space, VmBrkFlagsMapsAtAFixedAddress)
{
	mmap_write_unlock(&mm);
	EXPECT_EQ(vm_brk_flags(0x400000, 0x1800, VM_EXEC), 0);
	EXPECT_EQ(vm_brk_flags(0x402000, P, VM_READ), -EINVAL);
	EXPECT_EQ(vm_brk_flags(0x402000, 0, 0), 0);
	mmap_write_lock(&mm);
	vm_area_struct *vma = vma_lookup(&mm, 0x401000);
	ASSERT_NE(vma, nullptr);
	EXPECT_EQ(vma->vm_start, 0x400000ul);
	EXPECT_EQ(vma->vm_end, 0x402000ul);
	EXPECT_EQ(vma->vm_flags, RW | VM_EXEC | VM_ACCOUNT);
	EXPECT_TRUE(vma_is_anonymous(vma));
}

// ---- Special mappings ----

TEST_F(Space, SpecialMappingsAreNeverSplit)
{
	page *pages[] = { nullptr };
	const special_mapping spec = { "[test]", pages, nullptr, nullptr, nullptr };
	vm_area_struct *vma = _install_special_mapping(&mm, 50 * P, 2 * P, VM_READ | VM_EXEC | VM_LOCKED, &spec);
	ASSERT_FALSE(IS_ERR(vma));
	EXPECT_TRUE(vma_is_special_mapping(vma, &spec));
	EXPECT_EQ(vma->vm_flags, VM_READ | VM_EXEC | VM_DONTEXPAND);
	EXPECT_STREQ(vma->vm_ops->name(vma), "[test]");
	EXPECT_EQ(mm.exec_vm, 2ul);

	VMA_ITERATOR(vmi, &mm, 50 * P);
	vm_flags_t flags = VM_READ;
	EXPECT_EQ(PTR_ERR(vma_modify_flags(&vmi, nullptr, vma, 50 * P, 51 * P, &flags)), -EINVAL);
	// Overlapping an existing area.
	EXPECT_EQ(PTR_ERR(_install_special_mapping(&mm, 51 * P, 2 * P, VM_READ, &spec)), -ENOMEM);
}

}  // namespace
