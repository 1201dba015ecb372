// mprotect on the real area code and maple tree, with page tables in host
// memory: the entries each kind of slot turns into, the committed-memory
// charge of areas turning writable or read-only, splitting and merging with
// the counters, the refusals (may-rights, deny-write-execute, an area's own
// operation, holes) and PROT_GROWSDOWN.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include <test_support.h>
#include <arch/ptrace.h>
#include <vorna/capability.h>
#include <vorna/errno.h>
#include <vorna/extable.h>
#include <vorna/fs.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/mmu_gather.h>
#include <vorna/mmzone.h>
#include <vorna/moduleparam.h>
#include <vorna/rlimit.h>
#include <vorna/rmap.h>
#include <vorna/sched_task.h>
#include <vorna/syscalls.h>
#include <vorna/sysctl.h>

#include "mm/internal.h"
#include "mm/pagewalk.h"
#include "mm/swapops.h"
#include "mm/vma.h"

// ---- What the area code calls, on the host ----

int task_pid_nr(task_struct *) { return 42; }
const param_operations param_ops_bool = {};
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
int mmap_rnd_bits = 8;
unsigned long shm_align_mask = PAGE_SIZE - 1;
constexpr u32 CACHED = 3u << _CACHE_SHIFT;
// As the processor's table without read and execute inhibit: private
// writable areas never get the write bit, inaccessible ones are no-read.
u32 vm_get_page_prot(unsigned long f)
{
	u32 v = _PAGE_PRESENT | CACHED;

	if (!(f & (VM_READ | VM_WRITE | VM_EXEC)))
		v |= _PAGE_NO_READ;
	if ((f & (VM_WRITE | VM_SHARED)) == (VM_WRITE | VM_SHARED))
		v |= _PAGE_WRITE;
	return v;
}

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

bool capable(int) { return true; }
unsigned long rlimits[16];
unsigned long task_rlimit(const task_struct *, unsigned int limit) { return rlimits[limit]; }
unsigned long task_rlimit_max(const task_struct *, unsigned int limit) { return rlimits[limit]; }
const exception_table_entry *search_exception_tables(unsigned long) { return nullptr; }
file *fget(unsigned int) { return nullptr; }
void fput(file *) {}
int shmem_zero_setup(vm_area_struct *) { return -ENODEV; }
void mm_populate(unsigned long, unsigned long) {}
unsigned long vm_mmap_pgoff(file *, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long)
{
	ADD_FAILURE();
	return -ENOSYS;
}
pte_t invalid_pte_table[PTRS_PER_PTE];
void __register_sysctl_init(const char *, const ctl_table *, const char *, size_t) {}
void unmap_vmas(tlb_gather *, ma_state *, vm_area_struct *, unsigned long, unsigned long, unsigned long) {}
void free_pgtables(tlb_gather *, ma_state *, vm_area_struct *, unsigned long, unsigned long, bool) {}
int __anon_vma_prepare(vm_area_struct *) { return 0; }
int anon_vma_clone(vm_area_struct *, vm_area_struct *) { return 0; }
void unlink_anon_vmas(vm_area_struct *) {}
void anon_vma_interval_tree_insert(anon_vma_chain *, rb_root_cached *) {}
void anon_vma_interval_tree_remove(anon_vma_chain *, rb_root_cached *) {}
// No file areas here: no file is referenced and the interval trees stay empty.
file *get_file(file *f)
{
	ADD_FAILURE();
	return f;
}
bool path_noexec(const path *) { return false; }
void vma_interval_tree_insert(vm_area_struct *, rb_root_cached *) {}
void vma_interval_tree_remove(vm_area_struct *, rb_root_cached *) {}
vm_area_struct *vma_interval_tree_iter_first(rb_root_cached *, unsigned long, unsigned long) { return nullptr; }
vm_area_struct *vma_interval_tree_iter_next(vm_area_struct *, unsigned long, unsigned long) { return nullptr; }

// Pages are records only: frames index this array.
constexpr unsigned long NR_PAGES = 32;
page page_records[NR_PAGES];
page *mem_map = page_records;
page *pfn_to_page(unsigned long pfn) { return &page_records[pfn]; }
constexpr u32 ZERO_PFN = NR_PAGES - 1;
unsigned long zero_pfn = ZERO_PFN;
unsigned long zero_page_mask;
page *vm_normal_page(vm_area_struct *, unsigned long, pte_t pte)
{
	return is_zero_pfn(pte_pfn(pte)) ? nullptr : pfn_to_page(pte_pfn(pte));
}
// Every folio here is a single page.
int folio_pte_batch(folio *, pte_t *, pte_t, int) { ADD_FAILURE(); return 1; }
void htw_stop() {}
void htw_start() {}

pte_t *__pte_offset_map_lock(mm_struct *mm, pgd_t *dir_entry, unsigned long addr, spinlock_t **lock)
{
	if (pgd_none(*dir_entry))
		return nullptr;
	*lock = &mm->page_table_lock;
	spin_lock(*lock);
	return pgd_page_table(*dir_entry) + pte_index(addr);
}

// The TLB gather: the ranges flushed at each area's end, and gathers left open.
int gathers_open;
std::vector<std::pair<unsigned long, unsigned long>> flushed;
void tlb_gather_mmu(tlb_gather *tlb, mm_struct *mm)
{
	*tlb = {};
	tlb->mm = mm;
	tlb->start = TLB_GATHER_EMPTY_START;
	gathers_open++;
}
void tlb_finish_mmu(tlb_gather *) { gathers_open--; }
void tlb_start_vma(tlb_gather *, vm_area_struct *) {}
void tlb_end_vma(tlb_gather *tlb, vm_area_struct *)
{
	if (tlb->end)
		flushed.emplace_back(tlb->start, tlb->end);
	tlb->start = TLB_GATHER_EMPTY_START;
	tlb->end = 0;
}

// Faulting in of locked areas turned writable.
std::vector<std::pair<unsigned long, unsigned long>> populated;
long populate_vma_page_range(vm_area_struct *, unsigned long start, unsigned long end, int *)
{
	populated.emplace_back(start, end);
	return 0;
}

namespace {

constexpr unsigned long P = PAGE_SIZE;
constexpr u32 YOUNG = _PAGE_ACCESSED | _PAGE_VALID;
constexpr u32 DIRTY = _PAGE_MODIFIED | _PAGE_DIRTY;

int refuse_mprotect(vm_area_struct *, unsigned long, unsigned long, unsigned long) { return -EPERM; }
const vm_operations refusing_ops = { .mprotect = refuse_mprotect };

anon_vma some_anon_vma;

struct Mprotect : ::testing::Test {
	mm_struct mm = {};
	mm_struct *saved = nullptr;
	pgd_t *dir = nullptr;
	std::vector<pte_t *> tables;

	static void SetUpTestSuite()
	{
		if (!maple_node_cache)
			maple_tree_init();
		vma_state_init();
	}

	void SetUp() override
	{
		dir = static_cast<pgd_t *>(aligned_alloc(PAGE_SIZE, PTRS_PER_PGD * sizeof(pgd_t)));
		for (unsigned int i = 0; i < PTRS_PER_PGD; i++)
			dir[i].pgd = reinterpret_cast<unsigned long>(invalid_pte_table);
		mm.pgd = dir;
		spin_lock_init(&mm.page_table_lock);
		mt_init_flags(&mm.mm_mt, MM_MT_FLAGS);
		mmap_init_lock(&mm);
		mm.mmap_base = 0x40000000;
		mm.flags = MMF_TOPDOWN;
		saved = get_current()->mm;
		get_current()->mm = &mm;
		get_current()->personality = 0;
		rlimits[RLIMIT_AS] = rlimits[RLIMIT_DATA] = RLIM_INFINITY;
		rlimits[RLIMIT_STACK] = 8ul << 20;
		rlimits[RLIMIT_MEMLOCK] = RLIM_INFINITY;
		sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;
		commit_refuse_above = 1L << 30;
		percpu_counter_set(&vm_commit_counter, 0);
		flushed.clear();
		populated.clear();
		for (page &p : page_records)
			p = page{};
	}

	void TearDown() override
	{
		EXPECT_EQ(gathers_open, 0);
		EXPECT_FALSE(rwsem_is_locked(&mm.mmap_lock));
		vm_area_struct *vma;
		VMA_ITERATOR(vmi, &mm, 0);
		for_each_vma(vmi, vma)
			vm_area_free(vma);
		__mt_destroy(&mm.mm_mt);
		for (pte_t *t : tables)
			free(t);
		free(dir);
		get_current()->mm = saved;
		get_current()->personality = 0;
	}

	unsigned long mmap(unsigned long len, unsigned long prot, unsigned long flags = MAP_PRIVATE | MAP_ANONYMOUS)
	{
		unsigned long populate;
		mmap_write_lock(&mm);
		unsigned long a = do_mmap(nullptr, 0, len, prot, flags, 0, 0, &populate, nullptr);
		mmap_write_unlock(&mm);
		EXPECT_FALSE(IS_ERR_VALUE(a)) << static_cast<long>(a);
		return a;
	}

	pte_t *slot(unsigned long addr)
	{
		pgd_t *d = &dir[pgd_index(addr)];
		if (pgd_none(*d)) {
			auto *t = static_cast<pte_t *>(aligned_alloc(PAGE_SIZE, PAGE_SIZE));
			for (unsigned int i = 0; i < PTRS_PER_PTE; i++)
				t[i] = __pte(0);
			tables.push_back(t);
			d->pgd = reinterpret_cast<unsigned long>(t);
		}
		return pgd_page_table(*d) + pte_index(addr);
	}
	u32 entry(unsigned long addr) { return pte_val(*slot(addr)); }
	void set(unsigned long addr, u32 v) { *slot(addr) = __pte(v); }

	// An anonymous page at pfn, exclusive to its mapping or shared with a child.
	static void anon_page(unsigned long pfn, bool exclusive)
	{
		page *p = &page_records[pfn];
		p->mapping = reinterpret_cast<address_space *>(reinterpret_cast<unsigned long>(&some_anon_vma) |
							       PAGE_MAPPING_ANON);
		if (exclusive)
			SetPageAnonExclusive(p);
	}

	vm_area_struct *at(unsigned long addr) { return vma_lookup(&mm, addr); }
	long committed() { return percpu_counter_sum(&vm_commit_counter); }

	// The areas as "start-end:flags" in pages, flags as rwx.
	std::string layout(unsigned long from, unsigned long to)
	{
		std::string s;
		vm_area_struct *vma;
		VMA_ITERATOR(vmi, &mm, from);
		for_each_vma_range(vmi, vma, to) {
			s += (s.empty() ? "" : " ") + std::to_string((vma->vm_start - from) / P) + "-" +
			     std::to_string((vma->vm_end - from) / P) + ":";
			s += (vma->vm_flags & VM_READ) ? 'r' : '-';
			s += (vma->vm_flags & VM_WRITE) ? 'w' : '-';
			s += (vma->vm_flags & VM_EXEC) ? 'x' : '-';
		}
		return s;
	}
};

// ---- Entries ----

TEST_F(Mprotect, EachKindOfSlotBecomesWhatTheNewRightsAllow)
{
	unsigned long a = mmap(16 * P, PROT_READ | PROT_WRITE);
	const u32 rw_private = vm_get_page_prot(VM_READ | VM_WRITE);
	anon_page(1, true);
	anon_page(2, false);
	anon_page(6, true);
	const u32 mig_write = pte_val(swp_entry_to_pte(make_writable_migration_entry(6)));
	const u32 mig_write_file = pte_val(swp_entry_to_pte(make_writable_migration_entry(7)));
	const u32 mig_read = pte_val(swp_entry_to_pte(make_readable_migration_entry(8)));
	const u32 guard = pte_val(make_pte_marker(PTE_MARKER_GUARD));
	const u32 poison = pte_val(make_pte_marker(PTE_MARKER_POISONED));
	const u32 swap = pte_val(pte_swp_mkexclusive(swp_entry_to_pte(swp_entry(3, 0x1234))));
	const u32 writable = _PAGE_WRITE | YOUNG | DIRTY;
	const u32 uncached = 2u << _CACHE_SHIFT;

	// Page index, the entry before, after PROT_READ, after PROT_READ|PROT_WRITE.
	const struct {
		unsigned long index;
		u32 before, read_only, writable_again;
	} slots[] = {
		// An exclusive anonymous page: writable at once again, its state kept.
		{ 0, (1 << 12) | rw_private | writable, (1 << 12) | _PAGE_PRESENT | CACHED | YOUNG | _PAGE_MODIFIED,
		  (1 << 12) | _PAGE_PRESENT | CACHED | YOUNG | DIRTY | _PAGE_WRITE },
		// Shared with a child: stays read-only, the write fault copies it.
		{ 1, (2 << 12) | rw_private | YOUNG, (2 << 12) | _PAGE_PRESENT | CACHED | YOUNG,
		  (2 << 12) | _PAGE_PRESENT | CACHED | YOUNG },
		// The zero page has no page record: never writable in place.
		{ 2, (ZERO_PFN << 12) | rw_private | YOUNG, (ZERO_PFN << 12) | _PAGE_PRESENT | CACHED | YOUNG,
		  (ZERO_PFN << 12) | _PAGE_PRESENT | CACHED | YOUNG },
		// Old and clean, and uncached by a driver: the state and attribute stay.
		{ 3, (1 << 12) | _PAGE_PRESENT | uncached | _PAGE_WRITE, (1 << 12) | _PAGE_PRESENT | uncached,
		  (1 << 12) | _PAGE_PRESENT | uncached | _PAGE_WRITE },
		{ 4, 0, 0, 0 },
		// A write migration entry of an anonymous page keeps its exclusivity.
		{ 5, mig_write, pte_val(swp_entry_to_pte(make_readable_exclusive_migration_entry(6))),
		  pte_val(swp_entry_to_pte(make_readable_exclusive_migration_entry(6))) },
		{ 6, mig_write_file, pte_val(swp_entry_to_pte(make_readable_migration_entry(7))),
		  pte_val(swp_entry_to_pte(make_readable_migration_entry(7))) },
		{ 7, mig_read, mig_read, mig_read },
		{ 8, guard, guard, guard },
		{ 9, poison, poison, poison },
		{ 10, swap, swap, swap },
	};
	for (const auto &s : slots)
		set(a + s.index * P, s.before);

	ASSERT_EQ(sys_mprotect(a, 16 * P, PROT_READ), 0);
	for (const auto &s : slots)
		EXPECT_EQ(entry(a + s.index * P), s.read_only) << "read-only, page " << s.index;
	// Every present entry and the two rewritten migration entries are flushed.
	ASSERT_EQ(flushed.size(), 1u);
	EXPECT_EQ(flushed[0], std::make_pair(a, a + 7 * P));

	ASSERT_EQ(sys_mprotect(a, 16 * P, PROT_READ | PROT_WRITE), 0);
	for (const auto &s : slots)
		EXPECT_EQ(entry(a + s.index * P), s.writable_again) << "writable again, page " << s.index;

	// Inaccessible: no entry stays valid in the TLB.
	ASSERT_EQ(sys_mprotect(a, 16 * P, PROT_NONE), 0);
	EXPECT_EQ(entry(a), (1 << 12) | _PAGE_PRESENT | _PAGE_NO_READ | CACHED | _PAGE_ACCESSED | _PAGE_MODIFIED);
}

TEST_F(Mprotect, SharedAreasAreWritableInPlaceOnlyWhereAlreadyDirty)
{
	// A shared area whose writes are tracked: its protection is read-only.
	static const vm_operations tracked = { .page_mkwrite = [](fault_context *) -> vm_fault_t { return 0; } };
	unsigned long a = mmap(4 * P, PROT_READ | PROT_WRITE);
	vm_area_struct *v = at(a);
	v->vm_flags |= VM_SHARED | VM_MAYSHARE;
	v->vm_ops = &tracked;
	v->vm_flags &= ~VM_WRITE;
	vma_set_page_prot(v);
	set(a, (3 << 12) | _PAGE_PRESENT | CACHED | YOUNG | _PAGE_MODIFIED);
	set(a + P, (4 << 12) | _PAGE_PRESENT | CACHED | YOUNG);

	ASSERT_EQ(sys_mprotect(a, 4 * P, PROT_READ | PROT_WRITE), 0);
	EXPECT_TRUE(pte_write(__pte(entry(a))));
	EXPECT_FALSE(pte_write(__pte(entry(a + P))));	// clean: its first write is noticed
}

TEST_F(Mprotect, TablesAcrossDirectoryEntriesAndEmptyOnesBetween)
{
	unsigned long a = mmap(3 * PGDIR_SIZE, PROT_READ | PROT_WRITE);
	unsigned long first = (a + PGDIR_SIZE) & ~(PGDIR_SIZE - 1);	// a 4 MiB boundary inside
	anon_page(1, true);
	set(first - P, (1 << 12) | _PAGE_PRESENT | CACHED | YOUNG);
	set(first + PGDIR_SIZE + 5 * P, (1 << 12) | _PAGE_PRESENT | CACHED | YOUNG);
	ASSERT_TRUE(pgd_none(dir[pgd_index(first)]));

	mmap_write_lock(&mm);
	tlb_gather tlb;
	tlb_gather_mmu(&tlb, &mm);
	vm_area_struct *v = at(a);
	v->vm_flags &= ~VM_WRITE;
	vma_set_page_prot(v);
	EXPECT_EQ(change_protection(&tlb, v, first - 2 * P, first + PGDIR_SIZE + 6 * P, 0), 2);
	tlb_finish_mmu(&tlb);
	mmap_write_unlock(&mm);
	ASSERT_EQ(flushed.size(), 1u);
	EXPECT_EQ(flushed[0], std::make_pair(first - P, first + PGDIR_SIZE + 6 * P));
}

// ---- Areas and the committed memory ----

TEST_F(Mprotect, NeverTouchedPrivateAreaGivesBackItsCommitmentAndTakesItAgain)
{
	unsigned long a = mmap(8 * P, PROT_READ | PROT_WRITE);
	EXPECT_EQ(committed(), 8);
	EXPECT_EQ(mm.data_vm, 8ul);

	ASSERT_EQ(sys_mprotect(a + 2 * P, 2 * P, PROT_READ), 0);
	EXPECT_EQ(committed(), 6);
	EXPECT_EQ(layout(a, a + 8 * P), "0-2:rw- 2-4:r-- 4-8:rw-");
	EXPECT_EQ(mm.map_count, 3);
	EXPECT_EQ(mm.data_vm, 6ul);
	EXPECT_FALSE(at(a + 2 * P)->vm_flags & VM_ACCOUNT);

	// Back to writable: charged again, and one area again.
	ASSERT_EQ(sys_mprotect(a + 2 * P, 2 * P, PROT_READ | PROT_WRITE), 0);
	EXPECT_EQ(committed(), 8);
	EXPECT_EQ(layout(a, a + 8 * P), "0-8:rw-");
	EXPECT_EQ(mm.map_count, 1);
	EXPECT_EQ(mm.data_vm, 8ul);
	EXPECT_EQ(mm.total_vm, 8ul);

	// An area that has pages keeps its commitment when read-only.
	at(a)->anon_vma = &some_anon_vma;
	ASSERT_EQ(sys_mprotect(a, 8 * P, PROT_READ), 0);
	EXPECT_EQ(committed(), 8);
	EXPECT_EQ(mm.data_vm, 0ul);
	ASSERT_EQ(sys_mprotect(a, 8 * P, PROT_READ | PROT_WRITE), 0);
	EXPECT_EQ(committed(), 8);
	at(a)->anon_vma = nullptr;
}

TEST_F(Mprotect, RefusedCommitmentChangesNothing)
{
	unsigned long a = mmap(4 * P, PROT_READ);
	EXPECT_EQ(committed(), 0);
	commit_refuse_above = 3;
	EXPECT_EQ(sys_mprotect(a, 4 * P, PROT_READ | PROT_WRITE), -ENOMEM);
	EXPECT_EQ(committed(), 0);
	EXPECT_EQ(layout(a, a + 4 * P), "0-4:r--");
	// A data limit the writable area would pass refuses it too.
	commit_refuse_above = 1L << 30;
	rlimits[RLIMIT_DATA] = 2 * P;
	EXPECT_EQ(sys_mprotect(a, 4 * P, PROT_READ | PROT_WRITE), -ENOMEM);
	EXPECT_EQ(layout(a, a + 4 * P), "0-4:r--");
	EXPECT_EQ(sys_mprotect(a, 2 * P, PROT_READ | PROT_WRITE), 0);
	EXPECT_EQ(layout(a, a + 4 * P), "0-2:rw- 2-4:r--");
}

// ---- Refusals ----

TEST_F(Mprotect, RefusalsStopAtTheAreaThatRefusesAndKeepEarlierChanges)
{
	unsigned long a = mmap(6 * P, PROT_READ | PROT_WRITE);
	// Three areas of two pages: plain, without the right to write, refusing.
	mmap_write_lock(&mm);
	VMA_ITERATOR(vmi, &mm, a);
	ASSERT_EQ(split_vma(&vmi, at(a), a + 2 * P, 0), 0);
	ASSERT_EQ(split_vma(&vmi, at(a + 2 * P), a + 4 * P, 0), 0);
	mmap_write_unlock(&mm);
	at(a + 2 * P)->vm_flags &= ~VM_MAYWRITE;
	at(a + 4 * P)->vm_ops = &refusing_ops;

	EXPECT_EQ(sys_mprotect(a, 6 * P, PROT_READ), -EPERM);	// the third refuses
	EXPECT_EQ(layout(a, a + 6 * P), "0-2:r-- 2-4:r-- 4-6:rw-");
	EXPECT_EQ(sys_mprotect(a, 6 * P, PROT_READ | PROT_WRITE), -EACCES);	// the second may not
	EXPECT_EQ(layout(a, a + 6 * P), "0-2:rw- 2-4:r-- 4-6:rw-");
	EXPECT_EQ(sys_mprotect(a + 2 * P, P, PROT_READ | PROT_EXEC), 0);	// may execute
	EXPECT_EQ(layout(a, a + 6 * P), "0-2:rw- 2-3:r-x 3-4:r-- 4-6:rw-");
}

TEST_F(Mprotect, AHoleGivesEnomemAfterChangingWhatLiesBeforeIt)
{
	unsigned long b = mmap(4 * P, PROT_READ | PROT_WRITE);
	mmap_write_lock(&mm);
	ASSERT_EQ(do_munmap(&mm, b + 2 * P, P, nullptr), 0);
	mmap_write_unlock(&mm);
	EXPECT_EQ(sys_mprotect(b, 4 * P, PROT_READ), -ENOMEM);
	EXPECT_EQ(layout(b, b + 4 * P), "0-2:r-- 3-4:rw-");
}

TEST_F(Mprotect, DenyWriteExecuteAndReadImpliesExec)
{
	unsigned long a = mmap(2 * P, PROT_READ | PROT_WRITE);
	unsigned long x = mmap(2 * P, PROT_READ | PROT_EXEC);
	mm.flags |= MMF_HAS_MDWE;
	EXPECT_EQ(sys_mprotect(a, P, PROT_READ | PROT_WRITE | PROT_EXEC), -EACCES);
	EXPECT_EQ(sys_mprotect(a, P, PROT_READ | PROT_EXEC), -EACCES);	// newly executable
	EXPECT_EQ(sys_mprotect(x, P, PROT_READ | PROT_EXEC | PROT_WRITE), -EACCES);
	EXPECT_EQ(sys_mprotect(x, P, PROT_READ | PROT_EXEC), 0);	// stays executable
	EXPECT_EQ(sys_mprotect(x, P, PROT_READ), 0);
	mm.flags &= ~MMF_HAS_MDWE;
	mmap_write_lock(&mm);
	ASSERT_EQ(do_munmap(&mm, x, 2 * P, nullptr), 0);	// nothing for a to merge with
	mmap_write_unlock(&mm);

	// Read implies exec only where the area may execute.
	ASSERT_EQ(sys_mprotect(a + P, P, PROT_READ), 0);
	at(a + P)->vm_flags &= ~VM_MAYEXEC;
	get_current()->personality = READ_IMPLIES_EXEC;
	EXPECT_EQ(sys_mprotect(a, 2 * P, PROT_READ), 0);
	EXPECT_EQ(layout(a, a + 2 * P), "0-1:r-x 1-2:r--");
}

TEST_F(Mprotect, GrowsDownReachesTheBottomOfTheStack)
{
	unsigned long s = mmap(8 * P, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_GROWSDOWN);
	unsigned long other = mmap(2 * P, PROT_READ | PROT_WRITE);

	EXPECT_EQ(sys_mprotect(other, P, PROT_READ | PROT_GROWSDOWN), -EINVAL);
	EXPECT_EQ(sys_mprotect(s + 5 * P, P, PROT_READ | PROT_EXEC | PROT_GROWSDOWN), 0);
	EXPECT_EQ(layout(s, s + 8 * P), "0-6:r-x 6-8:rw-");
	EXPECT_EQ(mm.stack_vm, 8ul);
	EXPECT_EQ(sys_mprotect(s + 5 * P, P, PROT_READ | PROT_GROWSUP), -EINVAL);
	EXPECT_EQ(sys_mprotect(s + 5 * P, P, PROT_READ | PROT_GROWSDOWN | PROT_GROWSUP), -EINVAL);
}

TEST_F(Mprotect, LockedPrivateAreaBecomingWritableIsFaultedIn)
{
	unsigned long a = mmap(4 * P, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_LOCKED);
	ASSERT_TRUE(at(a)->vm_flags & VM_LOCKED);
	ASSERT_EQ(sys_mprotect(a + P, 2 * P, PROT_READ | PROT_WRITE), 0);
	ASSERT_EQ(populated.size(), 1u);
	EXPECT_EQ(populated[0], std::make_pair(a + P, a + 3 * P));
	ASSERT_EQ(sys_mprotect(a + P, 2 * P, PROT_READ), 0);
	EXPECT_EQ(populated.size(), 1u);
}

} // namespace
