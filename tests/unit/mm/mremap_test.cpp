// Moving page-table entries on simulated tables (a small physical memory in
// host memory holds the pages and the tables) with the real area code: the
// entry mover across table boundaries, aligned and not, and when a table
// cannot be allocated; mremap's moves with their committed charge; and the
// exec stack's move down. TLB flushes are recorded.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <set>
#include <vector>

#include "mm/internal.h"
#include "mm/pagewalk.h"
#include "mm/vma.h"
#include <arch/cacheflush.h>
#include <arch/tlbflush.h>
#include <test_support.h>
#include <vorna/capability.h>
#include <vorna/extable.h>
#include <vorna/fs.h>
#include <vorna/highmem.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/mmu_gather.h>
#include <vorna/moduleparam.h>
#include <vorna/rlimit.h>
#include <vorna/rmap.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/swap.h>
#include <vorna/syscalls.h>
#include <vorna/sysctl.h>

constexpr unsigned long NR_TEST_PAGES = 64;

pte_t invalid_pte_table[PTRS_PER_PTE];
page *mem_map;
unsigned long max_mapnr;
unsigned long zero_pfn;
unsigned long zero_page_mask;
pglist_data contig_page_data;
bool init_on_free;
void (*flush_cache_mm)(mm_struct *);
void (*flush_cache_range)(vm_area_struct *, unsigned long, unsigned long);

namespace {

page page_records[NR_TEST_PAGES];
std::vector<unsigned long> free_pfns;
std::multiset<unsigned long> freed;	// pfns given back to the allocator
std::vector<unsigned long> tlb_ranges;	// start, end pairs
long nr_pagetable;
bool fail_tables;

unsigned long take_pfn()
{
	unsigned long pfn = free_pfns.back();

	free_pfns.pop_back();
	page *p = &page_records[pfn];
	*p = page{};
	atomic_set(&p->_mapcount, -1);
	atomic_set(&p->_refcount, 1);
	memset(__va(pfn << PAGE_SHIFT), 0, PAGE_SIZE);
	return pfn;
}

} // namespace

// ---- The page-table layer on the simulated memory ----

void htw_stop() {}
void htw_start() {}
void __update_cache(unsigned long, u32) {}
void flush_tlb_mm(mm_struct *) {}
void flush_tlb_page(vm_area_struct *, unsigned long) {}
int folio_pte_batch(folio *, pte_t *, pte_t, int) { return 1; }
void flush_tlb_range(vm_area_struct *, unsigned long start, unsigned long end)
{
	tlb_ranges.push_back(start);
	tlb_ranges.push_back(end);
}
void mod_node_page_state(pglist_data *, node_stat_item item, long delta)
{
	if (item == NR_PAGETABLE)
		nr_pagetable += delta;
}
void free_frozen_pages(page *p, unsigned int)
{
	unsigned long pfn = page_to_pfn(p);

	freed.insert(pfn);
	free_pfns.push_back(pfn);
}
void free_unref_folios(folio_batch *folios)
{
	for (unsigned int i = 0; i < folios->nr; i++)
		free_frozen_pages(&folios->folios[i]->page_, 0);
	folio_batch_reinit(folios);
}
unsigned long get_free_pages_noprof(gfp_t, unsigned int)
{
	return reinterpret_cast<unsigned long>(aligned_alloc(PAGE_SIZE, PAGE_SIZE));
}
void free_pages(unsigned long addr, unsigned int) { free(reinterpret_cast<void *>(addr)); }

int __pte_alloc(mm_struct *mm, pgd_t *dir_entry)
{
	if (fail_tables)
		return -ENOMEM;
	unsigned long pfn = take_pfn();
	page_records[pfn].page_type = PGTY_table << 24;
	nr_pagetable++;
	atomic_long_add(PAGE_SIZE, &mm->pgtables_bytes);
	dir_entry->pgd = reinterpret_cast<unsigned long>(__va(pfn << PAGE_SHIFT));
	return 0;
}
void set_ptes(mm_struct *, unsigned long, pte_t *ptep, pte_t pte, unsigned int count)
{
	for (unsigned int i = 0; i < count; i++)
		set_pte(ptep + i, __pte(pte_val(pte) + (i << _PFN_SHIFT)));
}
page *vm_normal_page(vm_area_struct *vma, unsigned long, pte_t pte)
{
	if ((vma->vm_flags & VM_PFNMAP) || is_zero_pfn(pte_pfn(pte)))
		return nullptr;
	return &page_records[pte_pfn(pte)];
}
void print_bad_page_map(vm_area_struct *, unsigned long, pte_t, page *) { ADD_FAILURE(); }
folio *folio_prealloc(mm_struct *, vm_area_struct *, unsigned long, bool) { return nullptr; }
void copy_user_highpage(page *, page *, unsigned long, vm_area_struct *) { ADD_FAILURE(); }

// ---- What the area code calls, on the host ----

int task_pid_nr(task_struct *) { return 42; }
const param_operations param_ops_bool = {};
atomic_long_t vm_zone_stat[NR_VM_ZONE_STAT_ITEMS];
int mmap_rnd_bits = 8;
unsigned long shm_align_mask = PAGE_SIZE - 1;
u32 vm_get_page_prot(unsigned long vm_flags) { return _PAGE_PRESENT | (vm_flags & VM_WRITE ? _PAGE_WRITE : 0); }
int sysctl_overcommit_memory;
unsigned long sysctl_user_reserve_kbytes, sysctl_admin_reserve_kbytes;
static DEFINE_PER_CPU(s32, commit_deltas);
percpu_counter vm_commit_counter = { __RAW_SPIN_LOCK_UNLOCKED, 0, &commit_deltas, SEQCNT_ZERO };
s32 vm_commit_batch = 1;
int __vm_enough_memory(mm_struct *, long pages, bool)
{
	vm_acct_memory(pages);
	return 0;
}
bool capable(int) { return true; }
unsigned long rlimits[16];
unsigned long task_rlimit(const task_struct *, unsigned int limit) { return rlimits[limit]; }
unsigned long task_rlimit_max(const task_struct *, unsigned int limit) { return rlimits[limit]; }
const exception_table_entry *search_exception_tables(unsigned long) { return nullptr; }
file *fget(unsigned int) { return nullptr; }

// Files for msync: references counted, syncs recorded; a sync may run a
// callback of the test while the space's lock is free.
struct sync_call {
	file *f;
	loff_t start, end;
};
std::vector<sync_call> syncs;
int file_refs;
int (*during_sync)(file *f);
file *get_file(file *f)
{
	file_refs++;
	return f;
}
void fput(file *) { file_refs--; }
int vfs_fsync_range(file *f, loff_t start, loff_t end, int datasync)
{
	EXPECT_EQ(datasync, 1);
	syncs.push_back({ f, start, end });
	return during_sync ? during_sync(f) : 0;
}
int shmem_zero_setup(vm_area_struct *) { return -ENODEV; }
bool path_noexec(const path *) { return false; }
bool shmem_file(file *) { return false; }
unsigned long vm_mmap_pgoff(file *, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long)
{
	ADD_FAILURE();
	return static_cast<unsigned long>(-ENOSYS);
}
void mm_populate(unsigned long, unsigned long) {}
void __register_sysctl_init(const char *, const ctl_table *, const char *, size_t) {}

namespace {

constexpr unsigned long PG = PAGE_SIZE;
constexpr unsigned long UNIT = PGDIR_SIZE;
constexpr u32 PROT = _PAGE_PRESENT | _PAGE_VALID;
constexpr u32 WRITABLE_DIRTY = _PAGE_WRITE | _PAGE_MODIFIED | _PAGE_DIRTY | _PAGE_ACCESSED;
constexpr u32 GUARD_MARKER = 0x9f00;	// a non-present entry
constexpr vm_flags_t PRIVATE_RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_MAYEXEC;

long committed() { return percpu_counter_sum(&vm_commit_counter); }

class Mremap : public ::testing::Test {
protected:
	mm_struct mm{};
	pgd_t dir[PTRS_PER_PGD];
	mm_struct *saved = nullptr;

	static void SetUpTestSuite()
	{
		test_phys_base = static_cast<u8 *>(aligned_alloc(PAGE_SIZE, NR_TEST_PAGES * PAGE_SIZE));
		mem_map = page_records;
		max_mapnr = NR_TEST_PAGES;
		if (!maple_node_cache)
			maple_tree_init();
		anon_vma_init();
		vma_state_init();
		flush_cache_mm = [](mm_struct *) {};
		flush_cache_range = [](vm_area_struct *, unsigned long, unsigned long) {};
	}

	void SetUp() override
	{
		free_pfns.clear();
		for (unsigned long pfn = NR_TEST_PAGES - 1; pfn > 0; pfn--)	// pfn 0: the zero page
			free_pfns.push_back(pfn);
		freed.clear();
		tlb_ranges.clear();
		nr_pagetable = 0;
		fail_tables = false;
		for (pgd_t &d : dir)
			d.pgd = reinterpret_cast<unsigned long>(invalid_pte_table);
		mm.pgd = dir;
		mm.mmap_base = 0x40000000;
		mm.flags = MMF_TOPDOWN;
		spin_lock_init(&mm.page_table_lock);
		mmap_init_lock(&mm);
		mt_init_flags(&mm.mm_mt, MM_MT_FLAGS);
		for (percpu_counter &c : mm.rss_counters)
			ASSERT_EQ(percpu_counter_init(&c, 0, GFP_KERNEL), 0);
		saved = get_current()->mm;
		get_current()->mm = &mm;
		rlimits[RLIMIT_AS] = rlimits[RLIMIT_DATA] = rlimits[RLIMIT_MEMLOCK] = RLIM_INFINITY;
		rlimits[RLIMIT_STACK] = 8ul << 20;
		sysctl_max_map_count = DEFAULT_MAX_MAP_COUNT;
		mmap_write_lock(&mm);
	}

	void TearDown() override
	{
		if (!rwsem_is_locked(&mm.mmap_lock))
			mmap_write_lock(&mm);
		// Every area goes with its pages and tables, as at exit.
		VMA_ITERATOR(vmi, &mm, 0);
		vm_area_struct *vma = vma_next(&vmi);
		if (vma)
			EXPECT_EQ(do_munmap(&mm, 0, TASK_SIZE, nullptr), 0);
		tlb_gather tlb;
		tlb_gather_mmu(&tlb, &mm);
		free_pgd_range(&tlb, 0, TASK_SIZE, 0, 0);
		tlb_finish_mmu(&tlb);
		EXPECT_EQ(atomic_long_read(&mm.pgtables_bytes), 0);
		EXPECT_EQ(nr_pagetable, 0);
		mmap_write_unlock(&mm);
		__mt_destroy(&mm.mm_mt);
		for (percpu_counter &c : mm.rss_counters)
			percpu_counter_destroy(&c);
		get_current()->mm = saved;
		mm = {};
	}

	pte_t *slot(unsigned long addr)
	{
		if (pgd_none(dir[pgd_index(addr)]))
			return nullptr;
		return pgd_page_table(dir[pgd_index(addr)]) + pte_index(addr);
	}
	u32 entry(unsigned long addr)
	{
		pte_t *p = slot(addr);
		return p ? pte_val(*p) : 0;
	}
	long rss() { return percpu_counter_sum(&mm.rss_counters[MM_ANONPAGES]); }

	// An anonymous area linked into the tree.
	vm_area_struct *area(unsigned long start, unsigned long end, vm_flags_t flags = PRIVATE_RW)
	{
		vm_area_struct *v = vm_area_alloc(&mm);
		v->vm_start = start;
		v->vm_end = end;
		v->vm_pgoff = start >> PAGE_SHIFT;
		v->vm_flags = flags;
		v->vm_page_prot = __pgprot(PROT);
		vma_set_anonymous(v);
		EXPECT_EQ(vma_link(&mm, v), 0);
		vm_stat_account(&mm, flags, static_cast<long>(vma_pages(v)));
		return v;
	}

	// An anonymous page mapped at addr as a fault would map it; its frame.
	unsigned long map_anon(vm_area_struct *v, unsigned long addr)
	{
		pgd_t *d = pgd_offset(&mm, addr);

		EXPECT_EQ(anon_vma_prepare(v), 0);
		if (pgd_none(*d))
			EXPECT_EQ(__pte_alloc(&mm, d), 0);
		unsigned long pfn = take_pfn();
		folio_add_new_anon_rmap(page_folio(&page_records[pfn]), v, addr, RMAP_EXCLUSIVE);
		add_mm_counter(&mm, MM_ANONPAGES, 1);
		set_pte(slot(addr), pfn_pte(pfn, __pgprot(PROT | WRITABLE_DIRTY)));
		return pfn;
	}
	// A zero-page entry and a guard marker, which move as they are.
	void map_zero(unsigned long addr)
	{
		pgd_t *d = pgd_offset(&mm, addr);
		if (pgd_none(*d))
			EXPECT_EQ(__pte_alloc(&mm, d), 0);
		set_pte(slot(addr), pfn_pte(zero_pfn, __pgprot(PROT | _PAGE_ACCESSED)));
	}
	void map_marker(unsigned long addr)
	{
		pgd_t *d = pgd_offset(&mm, addr);
		if (pgd_none(*d))
			EXPECT_EQ(__pte_alloc(&mm, d), 0);
		set_pte(slot(addr), __pte(GUARD_MARKER));
	}

	unsigned long move(vm_area_struct *from, vm_area_struct *to, unsigned long old_addr, unsigned long len,
			   unsigned long new_addr)
	{
		pagetable_move_control pmc = {};
		pmc.old = from;
		pmc.new_ = to;
		pmc.old_addr = old_addr;
		pmc.old_end = old_addr + len;
		pmc.new_addr = new_addr;
		pmc.len_in = len;
		return move_page_tables(&pmc);
	}
};

// ---- The entry mover ----

// Moves between tables: whole 4 MiB units, ranges at the same offset in their
// units (which the mover walks from the unit start), offsets that differ (the
// steps end at the boundaries of either side), and a source with a neighbour
// below it in its unit. Every kind of entry arrives unchanged where it
// belongs and leaves nothing behind; nothing is freed or recounted.
TEST_F(Mremap, MovePageTablesCarriesEveryEntryAcrossTables)
{
	struct {
		unsigned long old_start, len, new_start;
		bool neighbour_below;
	} cases[] = {
		{ 2 * UNIT, 2 * UNIT, 8 * UNIT, false },
		{ 2 * UNIT - 2 * PG, 5 * PG, 9 * UNIT - 2 * PG, false },
		{ 2 * UNIT - 2 * PG, UNIT + 4 * PG, 10 * UNIT - 5 * PG, false },
		{ 2 * UNIT - 2 * PG, 5 * PG, 9 * UNIT - 2 * PG, true },
	};
	bool first = true;
	for (auto &c : cases) {
		SCOPED_TRACE(c.old_start);
		if (!first) {
			TearDown();
			SetUp();
		}
		first = false;
		vm_area_struct *neighbour = c.neighbour_below ? area(UNIT + PG, UNIT + 2 * PG) : nullptr;
		vm_area_struct *src = area(c.old_start, c.old_start + c.len);
		vm_area_struct *dst = area(c.new_start, c.new_start + c.len);
		if (neighbour)
			map_anon(neighbour, UNIT + PG);
		// The first and last pages, and the pages around every boundary of
		// either side.
		std::set<unsigned long> offsets = { 0, PG, c.len - PG };
		for (unsigned long b = (c.old_start & ~(UNIT - 1)) + UNIT; b < c.old_start + c.len; b += UNIT)
			offsets.insert({ b - PG - c.old_start, b - c.old_start });
		for (unsigned long b = (c.new_start & ~(UNIT - 1)) + UNIT; b < c.new_start + c.len; b += UNIT)
			offsets.insert({ b - PG - c.new_start, b - c.new_start });
		std::vector<std::pair<unsigned long, u32>> before;
		int kind = 0;
		for (unsigned long off : offsets) {
			unsigned long addr = c.old_start + off;
			if (kind % 3 == 0)
				map_anon(src, addr);
			else if (kind % 3 == 1)
				map_zero(addr);
			else
				map_marker(addr);
			kind++;
			before.emplace_back(off, entry(addr));
		}
		long anon = rss();
		unsigned long tables = static_cast<unsigned long>(atomic_long_read(&mm.pgtables_bytes));

		EXPECT_EQ(move(src, dst, c.old_start, c.len, c.new_start), c.len);

		for (auto &[off, value] : before) {
			EXPECT_EQ(entry(c.new_start + off), value) << off;
			EXPECT_EQ(entry(c.old_start + off), 0u) << off;
		}
		if (neighbour)
			EXPECT_NE(entry(UNIT + PG), 0u);	// outside the range: left alone
		EXPECT_TRUE(freed.empty());
		EXPECT_EQ(rss(), anon);
		// The destination's tables are new; the source's stay for the unmap.
		unsigned long new_units = ((c.new_start + c.len - 1) >> PGDIR_SHIFT) - (c.new_start >> PGDIR_SHIFT) + 1;
		EXPECT_EQ(static_cast<unsigned long>(atomic_long_read(&mm.pgtables_bytes)), tables + new_units * PG);
		// Present entries were flushed from their old addresses, nothing else.
		ASSERT_FALSE(tlb_ranges.empty());
		for (size_t i = 0; i < tlb_ranges.size(); i += 2) {
			EXPECT_GE(tlb_ranges[i], c.old_start & ~(UNIT - 1));
			EXPECT_LE(tlb_ranges[i + 1], c.old_start + c.len);
		}
	}
}

// Without memory for a destination table the move stops at the boundary
// before it and says how far it came; entries past it stay in place.
TEST_F(Mremap, MovePageTablesStopsWhereATableCannotBeHad)
{
	vm_area_struct *src = area(2 * UNIT - 2 * PG, 2 * UNIT + 2 * PG);
	vm_area_struct *dst = area(9 * UNIT - 2 * PG, 9 * UNIT + 2 * PG);
	unsigned long a = map_anon(src, 2 * UNIT - PG);
	unsigned long b = map_anon(src, 2 * UNIT);
	map_zero(9 * UNIT - PG);	// the destination's first table exists

	fail_tables = true;
	EXPECT_EQ(move(src, dst, src->vm_start, 4 * PG, dst->vm_start), 2 * PG);
	EXPECT_EQ(pte_pfn(__pte(entry(9 * UNIT - PG))), a);
	EXPECT_EQ(entry(2 * UNIT - PG), 0u);
	EXPECT_EQ(pte_pfn(__pte(entry(2 * UNIT))), b);
	EXPECT_EQ(entry(9 * UNIT), 0u);
	// Nothing reached the requested start: 0.
	EXPECT_EQ(move(src, dst, 2 * UNIT, 2 * PG, 9 * UNIT), 0u);
	fail_tables = false;
	EXPECT_EQ(move(src, dst, 0x0, 0, 0x0), 0u);	// an empty request moves nothing
}

// ---- mremap over real tables ----

// A charged private area moved to where it can grow: its pages go along,
// the committed total rises by the growth only, and the old range and its
// entries are gone without freeing a page.
TEST_F(Mremap, MoveKeepsTheChargeAndThePages)
{
	unsigned long populate;
	unsigned long a = do_mmap(nullptr, 3 * UNIT - 2 * PG, 2 * PG, PROT_READ | PROT_WRITE,
				  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0, 0, &populate, nullptr);
	ASSERT_EQ(a, 3 * UNIT - 2 * PG);
	vm_area_struct *v = vma_lookup(&mm, a);
	ASSERT_TRUE(v && (v->vm_flags & VM_ACCOUNT));
	area(a + 2 * PG, a + 3 * PG, VM_READ);	// no room to grow in place
	unsigned long p0 = map_anon(v, a), p1 = map_anon(v, a + PG);
	long charge = committed();
	unsigned long total = mm.total_vm;
	mmap_write_unlock(&mm);

	long b = sys_mremap(a, 2 * PG, 4 * PG, MREMAP_MAYMOVE, 0);
	ASSERT_GT(b, 0);
	unsigned long nb = static_cast<unsigned long>(b);
	EXPECT_EQ(pte_pfn(__pte(entry(nb))), p0);
	EXPECT_EQ(pte_pfn(__pte(entry(nb + PG))), p1);
	EXPECT_EQ(entry(a), 0u);
	EXPECT_EQ(committed(), charge + 2);
	EXPECT_EQ(mm.total_vm, total + 2);
	EXPECT_EQ(rss(), 2);
	EXPECT_EQ(freed.count(p0) + freed.count(p1), 0u);
	mmap_write_lock(&mm);
	EXPECT_EQ(vma_lookup(&mm, a), nullptr);
	vm_area_struct *moved = vma_lookup(&mm, nb);
	ASSERT_NE(moved, nullptr);
	EXPECT_EQ(moved->vm_end - moved->vm_start, 4 * PG);
	EXPECT_TRUE(moved->vm_flags & VM_ACCOUNT);
	EXPECT_EQ(folio_mapcount(page_folio(&page_records[p0])), 1);

	// Unmapping it gives the whole charge back.
	EXPECT_EQ(do_munmap(&mm, nb, 4 * PG, nullptr), 0);
	EXPECT_EQ(committed(), charge - 2);
	EXPECT_EQ(freed.count(p0) + freed.count(p1), 2u);
}

// Pages of the VM_ACCOUNT areas, which the committed total must match.
unsigned long accounted_pages(mm_struct *mm)
{
	unsigned long n = 0;
	vm_area_struct *v;
	VMA_ITERATOR(vmi, mm, 0);
	for_each_vma(vmi, v)
		if (v->vm_flags & VM_ACCOUNT)
			n += vma_pages(v);
	return n;
}

// Moves with each allocation failing in turn (the destination's record, tree
// nodes, the splits of the unmap): out of the middle of a charged area, and
// fixed moves (unmapping the source or not) of a charged area with uncharged
// ones after it, each piece charged on its own. The committed total always
// matches the charged areas, total_vm their size, and every page is mapped
// exactly once, at the source or at the destination.
TEST_F(Mremap, EveryAllocationFailureKeepsTheChargeRight)
{
	const unsigned long a = 3 * UNIT - 4 * PG;
	struct scenario {
		unsigned long addr, old_len, new_len, flags, new_addr;
		bool second_area;
	} scenarios[] = {
		{ a + 2 * PG, 2 * PG, 4 * PG, MREMAP_MAYMOVE, 0, false },
		{ a, 8 * PG, 8 * PG, MREMAP_MAYMOVE | MREMAP_FIXED, 5 * UNIT, true },
		{ a, 8 * PG, 8 * PG, MREMAP_MAYMOVE | MREMAP_FIXED | MREMAP_DONTUNMAP, 5 * UNIT, true },
	};
	bool first = true;
	for (const scenario &sc : scenarios) {
		for (long n = 1;; n++) {
			SCOPED_TRACE(n);
			if (!first) {
				TearDown();
				SetUp();
			}
			first = false;
			unsigned long populate;
			ASSERT_EQ(do_mmap(nullptr, a, 6 * PG, PROT_READ | PROT_WRITE,
					  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0, 0, &populate, nullptr), a);
			vm_area_struct *v = vma_lookup(&mm, a);
			area(a + 6 * PG, a + 7 * PG, VM_READ);
			if (sc.second_area)
				area(a + 7 * PG, a + 8 * PG, VM_READ | VM_WRITE);
			map_anon(v, a + 2 * PG);
			map_anon(v, a + 3 * PG);
			long base = committed() - static_cast<long>(accounted_pages(&mm));
			mmap_write_unlock(&mm);

			long failures = test_alloc_failures();
			test_alloc_fail_nth(n);
			long r = sys_mremap(sc.addr, sc.old_len, sc.new_len, sc.flags, sc.new_addr);
			test_alloc_reset();
			bool injected = test_alloc_failures() != failures;

			mmap_write_lock(&mm);
			EXPECT_EQ(committed() - static_cast<long>(accounted_pages(&mm)), base) << r;
			unsigned long pages = 0;
			vm_area_struct *x;
			VMA_ITERATOR(vmi, &mm, 0);
			for_each_vma(vmi, x)
				pages += vma_pages(x);
			EXPECT_EQ(mm.total_vm, pages);
			unsigned long present = 0;
			for (unsigned long d = 0; d < USER_PTRS_PER_PGD; d++) {
				if (pgd_none(dir[d]))
					continue;
				for (unsigned long i = 0; i < PTRS_PER_PTE; i++)
					present += pte_present(pgd_page_table(dir[d])[i]);
			}
			EXPECT_EQ(present, 2u) << r;
			if (!injected) {
				EXPECT_GT(r, 0);
				break;
			}
		}
	}
}

// A move whose destination table cannot be allocated fails whole: the source
// keeps its area and entries, the destination is gone, the charge and the
// area count are as before.
TEST_F(Mremap, FailedMoveLeavesTheSourceAndGivesTheChargeBack)
{
	unsigned long populate;
	unsigned long a = do_mmap(nullptr, 3 * UNIT - 2 * PG, 2 * PG, PROT_READ | PROT_WRITE,
				  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0, 0, &populate, nullptr);
	ASSERT_EQ(a, 3 * UNIT - 2 * PG);
	vm_area_struct *v = vma_lookup(&mm, a);
	unsigned long p0 = map_anon(v, a), p1 = map_anon(v, a + PG);
	long charge = committed();
	unsigned long total = mm.total_vm;
	int count = mm.map_count;
	mmap_write_unlock(&mm);

	fail_tables = true;
	EXPECT_EQ(sys_mremap(a, 2 * PG, 3 * PG, MREMAP_MAYMOVE | MREMAP_FIXED, 20 * UNIT), -ENOMEM);
	fail_tables = false;
	EXPECT_EQ(pte_pfn(__pte(entry(a))), p0);
	EXPECT_EQ(pte_pfn(__pte(entry(a + PG))), p1);
	EXPECT_EQ(committed(), charge);
	EXPECT_EQ(mm.total_vm, total);
	EXPECT_EQ(mm.map_count, count);
	EXPECT_TRUE(freed.empty());
	mmap_write_lock(&mm);
	EXPECT_EQ(vma_lookup(&mm, 20 * UNIT), nullptr);
	EXPECT_EQ(vma_lookup(&mm, a), v);
	EXPECT_TRUE(v->vm_flags & VM_ACCOUNT);

	// Half-way: the first table is there, the second is not. What moved
	// comes back.
	unsigned long first_table = 21 * UNIT - PG;
	ASSERT_EQ(__pte_alloc(&mm, pgd_offset(&mm, first_table)), 0);
	mmap_write_unlock(&mm);
	fail_tables = true;
	EXPECT_EQ(sys_mremap(a, 2 * PG, 2 * PG, MREMAP_MAYMOVE | MREMAP_FIXED, first_table), -ENOMEM);
	fail_tables = false;
	EXPECT_EQ(pte_pfn(__pte(entry(a))), p0);
	EXPECT_EQ(pte_pfn(__pte(entry(a + PG))), p1);
	EXPECT_EQ(entry(first_table), 0u);
	EXPECT_EQ(committed(), charge);
	EXPECT_EQ(mm.map_count, count);
	mmap_write_lock(&mm);
}

// Don't-unmap leaves the source mapped, empty and fresh: no anon_vma, its
// page offset at its address; the destination holds the pages and is the
// only one charged for the new range.
TEST_F(Mremap, DontUnmapEmptiesTheSource)
{
	unsigned long populate;
	unsigned long a = do_mmap(nullptr, 3 * UNIT, 2 * PG, PROT_READ | PROT_WRITE,
				  MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, 0, 0, &populate, nullptr);
	ASSERT_EQ(a, 3 * UNIT);
	vm_area_struct *v = vma_lookup(&mm, a);
	unsigned long p0 = map_anon(v, a);
	long charge = committed();
	mmap_write_unlock(&mm);

	EXPECT_EQ(sys_mremap(a, 2 * PG, 2 * PG, MREMAP_MAYMOVE | MREMAP_DONTUNMAP | MREMAP_FIXED, a + 8 * PG),
		  static_cast<long>(a + 8 * PG));
	EXPECT_EQ(pte_pfn(__pte(entry(a + 8 * PG))), p0);
	EXPECT_EQ(entry(a), 0u);
	EXPECT_EQ(committed(), charge + 2);
	mmap_write_lock(&mm);
	ASSERT_EQ(vma_lookup(&mm, a), v);
	EXPECT_EQ(v->anon_vma, nullptr);
	EXPECT_EQ(v->vm_pgoff, a >> PAGE_SHIFT);
	vm_area_struct *d = vma_lookup(&mm, a + 8 * PG);
	ASSERT_NE(d, nullptr);
	EXPECT_NE(d, v);
	EXPECT_NE(d->anon_vma, nullptr);
	// The page still belongs to the anon_vma the destination links to.
	EXPECT_EQ(reinterpret_cast<unsigned long>(page_records[p0].mapping),
		  reinterpret_cast<unsigned long>(d->anon_vma) | PAGE_MAPPING_ANON);
}

// ---- The exec stack ----

// The stack moves down with its entries, overlapping its old place or not;
// its page offset stays, and the tables only the old place used are freed.
TEST_F(Mremap, RelocateVmaDownMovesTheStack)
{
	constexpr vm_flags_t STACK = VM_STACK | VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE | VM_ACCOUNT;
	const unsigned long top = TASK_SIZE;
	vm_area_struct *stack = area(top - 4 * PG, top, STACK);
	unsigned long pgoff = stack->vm_pgoff;
	unsigned long lo = map_anon(stack, top - 4 * PG), hi = map_anon(stack, top - PG);

	// Two pages down: the ranges overlap, one table serves both.
	ASSERT_EQ(relocate_vma_down(stack, 2 * PG), 0);
	EXPECT_EQ(stack->vm_start, top - 6 * PG);
	EXPECT_EQ(stack->vm_end, top - 2 * PG);
	EXPECT_EQ(stack->vm_pgoff, pgoff);
	EXPECT_EQ(pte_pfn(__pte(entry(top - 6 * PG))), lo);
	EXPECT_EQ(pte_pfn(__pte(entry(top - 3 * PG))), hi);
	EXPECT_EQ(entry(top - PG), 0u);
	EXPECT_EQ(atomic_long_read(&mm.pgtables_bytes), static_cast<long>(PG));
	EXPECT_EQ(mm.map_count, 1);

	// Four units down: the old unit's table goes.
	ASSERT_EQ(relocate_vma_down(stack, 4 * UNIT), 0);
	unsigned long base = top - 6 * PG - 4 * UNIT;
	EXPECT_EQ(stack->vm_start, base);
	EXPECT_EQ(pte_pfn(__pte(entry(base))), lo);
	EXPECT_EQ(pte_pfn(__pte(entry(base + 3 * PG))), hi);
	EXPECT_TRUE(pgd_none(dir[pgd_index(top - PG)]));
	EXPECT_EQ(atomic_long_read(&mm.pgtables_bytes), static_cast<long>(PG));
	EXPECT_TRUE(freed.count(lo) == 0 && freed.count(hi) == 0);

	// Another area in the way.
	area(base - 3 * PG, base - 2 * PG, VM_READ);
	EXPECT_EQ(relocate_vma_down(stack, 4 * PG), -EFAULT);
	EXPECT_EQ(stack->vm_start, base);
}

// ---- msync ----

file file_a, file_b;
mm_struct *sync_mm;

// Shared file areas put straight into the tree (no mapping to link them to).
vm_area_struct *file_area(mm_struct *mm, unsigned long start, unsigned long end, file *f, unsigned long pgoff)
{
	vm_area_struct *v = vm_area_alloc(mm);
	v->vm_start = start;
	v->vm_end = end;
	v->vm_pgoff = pgoff;
	v->vm_flags = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;
	v->vm_file = f;
	EXPECT_EQ(mtree_store_range(&mm->mm_mt, start, end - 1, v, GFP_KERNEL), 0);
	mm->map_count++;
	return v;
}

void drop_area(mm_struct *mm, vm_area_struct *v)
{
	EXPECT_EQ(mtree_store_range(&mm->mm_mt, v->vm_start, v->vm_end - 1, nullptr, GFP_KERNEL), 0);
	mm->map_count--;
	vm_area_free(v);
}

// While the first file syncs, its area is unmapped and freed, and a private
// area takes its place and the hole's: msync goes on from where the synced
// part ended, in the tree as it is now.
int replace_area_a(file *f)
{
	if (f != &file_a)
		return 0;
	if (!mmap_write_trylock(sync_mm)) {
		ADD_FAILURE() << "msync holds the lock during a sync";
		return -EIO;
	}
	vm_area_struct *a = vma_lookup(sync_mm, 3 * UNIT);
	EXPECT_NE(a, nullptr);
	if (a)
		drop_area(sync_mm, a);
	vm_area_struct *v = vm_area_alloc(sync_mm);
	v->vm_start = 3 * UNIT;
	v->vm_end = 3 * UNIT + 3 * PG;
	v->vm_pgoff = v->vm_start >> PAGE_SHIFT;
	v->vm_flags = PRIVATE_RW;
	EXPECT_EQ(mtree_store_range(&sync_mm->mm_mt, v->vm_start, v->vm_end - 1, v, GFP_KERNEL), 0);
	mmap_write_unlock(sync_mm);
	return 0;
}

int fail_b(file *f) { return f == &file_b ? -EIO : 0; }

// MS_SYNC writes back the covered part of every shared file area, by file
// offset, holding a reference and not the lock; a hole is reported after the
// syncs, and plain MS_ASYNC stops at it. A sync's error ends the walk.
TEST_F(Mremap, MsyncSyncsSharedFileAreasAndReportsHoles)
{
	// [a: file_a at page 10][hole][b: file_b at page 0, 2 pages][private]
	vm_area_struct *a = file_area(&mm, 3 * UNIT, 3 * UNIT + 2 * PG, &file_a, 10);
	vm_area_struct *b = file_area(&mm, 3 * UNIT + 3 * PG, 3 * UNIT + 5 * PG, &file_b, 0);
	area(3 * UNIT + 5 * PG, 3 * UNIT + 6 * PG);
	sync_mm = &mm;
	syncs.clear();
	file_refs = 0;
	during_sync = nullptr;
	mmap_write_unlock(&mm);

	EXPECT_EQ(sys_msync(3 * UNIT + PG, 5 * PG, MS_SYNC), -ENOMEM);
	ASSERT_EQ(syncs.size(), 2u);
	EXPECT_EQ(syncs[0].f, &file_a);
	EXPECT_EQ(syncs[0].start, static_cast<loff_t>(11 * PG));
	EXPECT_EQ(syncs[0].end, static_cast<loff_t>(12 * PG - 1));
	EXPECT_EQ(syncs[1].f, &file_b);
	EXPECT_EQ(syncs[1].start, 0);
	EXPECT_EQ(syncs[1].end, static_cast<loff_t>(2 * PG - 1));
	EXPECT_EQ(file_refs, 0);

	// Ending inside b: only its first page; no hole on the way from b.
	syncs.clear();
	EXPECT_EQ(sys_msync(3 * UNIT + 3 * PG, PG, MS_SYNC), 0);
	ASSERT_EQ(syncs.size(), 1u);
	EXPECT_EQ(syncs[0].end, static_cast<loff_t>(PG - 1));

	syncs.clear();
	EXPECT_EQ(sys_msync(3 * UNIT, 6 * PG, MS_ASYNC), -ENOMEM);
	EXPECT_EQ(sys_msync(3 * UNIT, 6 * PG, MS_ASYNC | MS_INVALIDATE), -ENOMEM);
	EXPECT_TRUE(syncs.empty());

	during_sync = fail_b;
	EXPECT_EQ(sys_msync(3 * UNIT, 6 * PG, MS_SYNC), -EIO);
	EXPECT_EQ(syncs.size(), 2u);
	EXPECT_EQ(file_refs, 0);

	// The area synced first goes away meanwhile: the walk finds what is
	// there now (the private area over the old hole) and then b.
	syncs.clear();
	during_sync = replace_area_a;
	EXPECT_EQ(sys_msync(3 * UNIT, 6 * PG, MS_SYNC), 0);
	ASSERT_EQ(syncs.size(), 2u);
	EXPECT_EQ(syncs[1].f, &file_b);
	during_sync = nullptr;
	EXPECT_EQ(file_refs, 0);

	mmap_write_lock(&mm);
	(void)a;
	drop_area(&mm, b);
	vm_area_struct *v = vma_lookup(&mm, 3 * UNIT);
	ASSERT_NE(v, nullptr);
	drop_area(&mm, v);
}

} // namespace
