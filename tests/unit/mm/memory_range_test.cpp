// Page-table ranges on simulated tables: a small physical memory in host
// memory holds the pages and page tables; copy at fork, unmap with and
// without private pages, guard markers, freeing tables between neighbours,
// and the TLB gather's capacity. The TLB and cache flushes are recorded.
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
#include <leak_check.h>
#include <test_support.h>
#include <vorna/highmem.h>
#include <vorna/mm.h>
#include <vorna/mmu_gather.h>
#include <vorna/rmap.h>
#include <vorna/sched_mm.h>
#include <vorna/slab.h>
#include <vorna/swap.h>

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
int tlb_mm_flushes;
long nr_pagetable;
long nr_anon;
int bad_maps;
bool fail_tables;
bool fail_batches;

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

void htw_stop() {}
void htw_start() {}
void __update_cache(unsigned long, u32) {}
void flush_tlb_mm(mm_struct *) { tlb_mm_flushes++; }
void flush_tlb_page(vm_area_struct *, unsigned long) {}
// Every folio here is a single page: runs are never looked for.
int folio_pte_batch(folio *, pte_t *, pte_t, int) { ADD_FAILURE(); return 1; }
void flush_tlb_range(vm_area_struct *, unsigned long start, unsigned long end)
{
	tlb_ranges.push_back(start);
	tlb_ranges.push_back(end);
}
void mod_node_page_state(pglist_data *, node_stat_item item, long delta)
{
	if (item == NR_PAGETABLE)
		nr_pagetable += delta;
	if (item == NR_ANON_MAPPED)
		nr_anon += delta;
}
anon_vma *find_mergeable_anon_vma(vm_area_struct *) { return nullptr; }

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
	return fail_batches ? 0 : reinterpret_cast<unsigned long>(aligned_alloc(PAGE_SIZE, PAGE_SIZE));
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
	if (vma->vm_flags & VM_PFNMAP)
		return nullptr;
	if (is_zero_pfn(pte_pfn(pte)))
		return nullptr;
	return &page_records[pte_pfn(pte)];
}
void print_bad_page_map(vm_area_struct *, unsigned long, pte_t, page *) { bad_maps++; }
folio *folio_prealloc(mm_struct *, vm_area_struct *, unsigned long, bool)
{
	return reinterpret_cast<folio *>(&page_records[take_pfn()]);
}
// The area records and the checks fork makes, as the area code has them.
vm_area_struct *vm_area_dup(vm_area_struct *orig)
{
	auto *v = static_cast<vm_area_struct *>(kmalloc(sizeof(vm_area_struct), GFP_KERNEL));

	if (!v)
		return nullptr;
	*v = *orig;
	INIT_LIST_HEAD(&v->anon_vma_chain);
	return v;
}
void vm_area_free(vm_area_struct *v) { kfree(v); }
void remove_vma(vm_area_struct *v) { vm_area_free(v); }
void vm_stat_account(mm_struct *mm, vm_flags_t, long npages) { mm->total_vm += npages; }
int __vm_enough_memory(mm_struct *, long, bool) { return 0; }
// Nothing here is accounted (no area has VM_ACCOUNT); the counter exists for the link.
percpu_counter vm_commit_counter;
s32 vm_commit_batch = 32;
bool capable(int) { return false; }
// No area here maps a file.
file *get_file(file *f) { return f; }

void copy_user_highpage(page *to, page *from, unsigned long, vm_area_struct *)
{
	memcpy(__va(page_to_pfn(to) << PAGE_SHIFT), __va(page_to_pfn(from) << PAGE_SHIFT), PAGE_SIZE);
}

namespace {

constexpr unsigned long PG = PAGE_SIZE;
constexpr u32 PROT = _PAGE_PRESENT | _PAGE_VALID;
constexpr u32 WRITABLE_DIRTY = _PAGE_WRITE | _PAGE_MODIFIED | _PAGE_DIRTY | _PAGE_ACCESSED;
constexpr unsigned long PRIVATE_RW = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

struct space {
	mm_struct mm{};
	pgd_t dir[PTRS_PER_PGD];
	bool locked;

	explicit space(bool lock = true) : locked(lock)
	{
		for (pgd_t &d : dir)
			d.pgd = reinterpret_cast<unsigned long>(invalid_pte_table);
		mm.pgd = dir;
		spin_lock_init(&mm.page_table_lock);
		mmap_init_lock(&mm);
		mt_init_flags(&mm.mm_mt, MAPLE_ALLOC_RANGE | MAPLE_LOCK_EXTERN | MAPLE_USE_RCU);
		for (percpu_counter &c : mm.rss_counters)
			EXPECT_EQ(percpu_counter_init(&c, 0, GFP_KERNEL), 0);
		if (locked)
			mmap_write_lock(&mm);
	}
	~space()
	{
		if (locked)
			mmap_write_unlock(&mm);
		__mt_destroy(&mm.mm_mt);
		for (percpu_counter &c : mm.rss_counters)
			percpu_counter_destroy(&c);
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
	long rss(int member) { return percpu_counter_sum(&mm.rss_counters[member]); }
	void add(vm_area_struct *v)
	{
		ASSERT_EQ(mtree_store_range(&mm.mm_mt, v->vm_start, v->vm_end - 1, v, GFP_KERNEL), 0);
		mm.map_count++;
	}
};

vm_area_struct *new_area(mm_struct *mm, unsigned long start, unsigned long end, unsigned long flags)
{
	auto *v = new vm_area_struct{};

	v->vm_mm = mm;
	v->vm_start = start;
	v->vm_end = end;
	v->vm_pgoff = start >> PAGE_SHIFT;
	v->vm_flags = flags;
	v->vm_page_prot = __pgprot(PROT);
	INIT_LIST_HEAD(&v->anon_vma_chain);
	return v;
}

// An anonymous page mapped at addr as a fault would map it.
page *map_anon(space &s, vm_area_struct *v, unsigned long addr, u32 bits)
{
	pgd_t *dir = pgd_offset(&s.mm, addr);

	EXPECT_EQ(anon_vma_prepare(v), 0);
	if (pgd_none(*dir))
		EXPECT_EQ(__pte_alloc(&s.mm, dir), 0);
	page *p = &page_records[take_pfn()];
	folio_add_new_anon_rmap(page_folio(p), v, addr, RMAP_EXCLUSIVE);
	add_mm_counter(&s.mm, MM_ANONPAGES, 1);
	set_pte(s.slot(addr), pfn_pte(page_to_pfn(p), __pgprot(PROT | bits)));
	return p;
}

class MemoryRange : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		test_phys_base = static_cast<u8 *>(aligned_alloc(PAGE_SIZE, NR_TEST_PAGES * PAGE_SIZE));
		mem_map = page_records;
		max_mapnr = NR_TEST_PAGES;
		maple_tree_init();
		anon_vma_init();
		ASSERT_EQ(percpu_counter_init(&vm_commit_counter, 0, GFP_KERNEL), 0);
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
		tlb_mm_flushes = 0;
		nr_pagetable = nr_anon = 0;
		bad_maps = 0;
		fail_tables = fail_batches = false;
	}
	void TearDown() override { EXPECT_EQ(bad_maps, 0); }
};

// A private writable area with pages on both sides of a 4 MB boundary and a
// zero-page entry, forked: the child gets old, write-protected copies, the
// parent loses write (but keeps modified), the pages are shared and counted.
TEST_F(MemoryRange, ForkCopiesPrivateAreaWriteProtectingBothSides)
{
	space parent, child;
	vm_area_struct *pv = new_area(&parent.mm, 0x3fe000, 0x402000, PRIVATE_RW);
	page *a = map_anon(parent, pv, 0x3fe000, WRITABLE_DIRTY);
	page *b = map_anon(parent, pv, 0x3ff000, _PAGE_ACCESSED);	// read-only so far
	page *c = map_anon(parent, pv, 0x400000, WRITABLE_DIRTY);
	set_pte(parent.slot(0x401000), pfn_pte(zero_pfn, __pgprot(PROT | _PAGE_ACCESSED)));
	vm_area_struct *cv = new vm_area_struct(*pv);
	cv->vm_mm = &child.mm;
	INIT_LIST_HEAD(&cv->anon_vma_chain);
	ASSERT_EQ(anon_vma_fork(cv, pv), 0);

	ASSERT_EQ(copy_page_range(cv, pv), 0);

	for (page *p : { a, b, c }) {
		EXPECT_EQ(page_ref_count(p), 2);
		EXPECT_EQ(folio_mapcount(page_folio(p)), 2);
		EXPECT_FALSE(PageAnonExclusive(p));
	}
	const u32 cow_parent = _PAGE_ACCESSED | _PAGE_MODIFIED;	// write and hardware dirty gone
	EXPECT_EQ(parent.entry(0x3fe000), pfn_pte(page_to_pfn(a), __pgprot(PROT | cow_parent)).pte);
	EXPECT_EQ(parent.entry(0x400000), pfn_pte(page_to_pfn(c), __pgprot(PROT | cow_parent)).pte);
	// Old in the child: neither accessed nor hardware valid, so the first
	// touch traps.
	EXPECT_EQ(child.entry(0x3fe000), (page_to_pfn(a) << PAGE_SHIFT) | _PAGE_PRESENT | _PAGE_MODIFIED);
	EXPECT_EQ(child.entry(0x3ff000), (page_to_pfn(b) << PAGE_SHIFT) | _PAGE_PRESENT);
	EXPECT_EQ(child.entry(0x400000), (page_to_pfn(c) << PAGE_SHIFT) | _PAGE_PRESENT | _PAGE_MODIFIED);
	EXPECT_EQ(child.entry(0x401000), (zero_pfn << PAGE_SHIFT) | _PAGE_PRESENT);
	EXPECT_EQ(child.rss(MM_ANONPAGES), 3);
	EXPECT_EQ(atomic_long_read(&child.mm.pgtables_bytes), static_cast<long>(2 * PG));

	// The child's unmap without options drops its mappings and references
	// but frees nothing: the parent still maps every page.
	zap_page_range_single(cv, cv->vm_start, cv->vm_end - cv->vm_start, nullptr);
	EXPECT_EQ(child.entry(0x3fe000), 0u);
	EXPECT_EQ(child.entry(0x401000), 0u);
	EXPECT_EQ(child.rss(MM_ANONPAGES), 0);
	EXPECT_TRUE(freed.empty());
	for (page *p : { a, b, c }) {
		EXPECT_EQ(page_ref_count(p), 1);
		EXPECT_EQ(folio_mapcount(page_folio(p)), 1);
	}
	EXPECT_FALSE(tlb_ranges.empty());

	// The parent's teardown: pages and both tables freed, counters back.
	child.add(cv);
	parent.add(pv);
	for (space *s : { &parent, &child }) {
		tlb_gather tlb;
		MA_STATE(mas, &s->mm.mm_mt, 0, 0);
		vm_area_struct *v = static_cast<vm_area_struct *>(mas_find(&mas, ~0ul));

		tlb_gather_mmu_fullmm(&tlb, &s->mm);
		unmap_vmas(&tlb, &mas, v, 0, ~0ul, ~0ul);
		mas_set(&mas, v->vm_end);
		free_pgtables(&tlb, &mas, v, 0, 0, true);
		tlb_finish_mmu(&tlb);
		EXPECT_EQ(atomic_long_read(&s->mm.pgtables_bytes), 0);
		EXPECT_EQ(s->rss(MM_ANONPAGES), 0);
		EXPECT_TRUE(pgd_none(s->dir[pgd_index(0x3fe000)]));
		EXPECT_TRUE(pgd_none(s->dir[pgd_index(0x400000)]));
		EXPECT_EQ(v->anon_vma, nullptr);
	}
	// The three pages, the parent's two tables (taken just before a and c)
	// and the child's two.
	for (unsigned long pfn : { page_to_pfn(a), page_to_pfn(b), page_to_pfn(c), page_to_pfn(a) - 1,
				   page_to_pfn(c) - 1 })
		EXPECT_EQ(freed.count(pfn), 1u) << pfn;
	EXPECT_EQ(freed.size(), 7u);
	EXPECT_EQ(nr_anon, 0);
	EXPECT_EQ(tlb_mm_flushes, 2);
	delete pv;
	delete cv;
}

// Forks failing at each allocation in turn: the child's space is torn down up
// to the zero marker, the parent's areas keep their anon_vma links and their
// pages (map counts back to one), and nothing leaks; the fork that succeeds
// shares every page.
TEST_F(MemoryRange, FailedForkTeardownStopsAtMarker)
{
	space parent(false);
	std::vector<vm_area_struct *> areas;
	std::vector<page *> pages;

	mmap_write_lock(&parent.mm);
	for (unsigned long i = 0; i < 4; i++) {
		vm_area_struct *v = new_area(&parent.mm, 0x400000 + i * 0x10000, 0x402000 + i * 0x10000, PRIVATE_RW);
		pages.push_back(map_anon(parent, v, v->vm_start, WRITABLE_DIRTY));
		parent.add(v);
		areas.push_back(v);
	}
	mmap_write_unlock(&parent.mm);
	auto chains = [](vm_area_struct *v) {
		unsigned long n = 0;
		for ([[maybe_unused]] anon_vma_chain *avc :
		     list_entries<&anon_vma_chain::same_vma>(&v->anon_vma_chain))
			n++;
		return n;
	};

	int failures = 0;
	for (long n = 0;; n++) {
		leak_check leaks;
		space child(false);

		test_alloc_fail_after(n);
		int err = dup_mmap(&child.mm, &parent.mm);
		test_alloc_reset();
		if (!err) {
			for (page *p : pages)
				EXPECT_EQ(folio_mapcount(page_folio(p)), 2);
			EXPECT_EQ(child.mm.map_count, 4);
		} else {
			failures++;
			EXPECT_EQ(err, -ENOMEM) << n;
			EXPECT_TRUE(child.mm.flags & MMF_UNSTABLE) << n;
		}
		exit_mmap(&child.mm);
		for (size_t i = 0; i < areas.size(); i++) {
			EXPECT_EQ(chains(areas[i]), 1ul) << n << " area " << i;
			EXPECT_EQ(folio_mapcount(page_folio(pages[i])), 1) << n << " area " << i;
			EXPECT_EQ(parent.entry(areas[i]->vm_start) >> PAGE_SHIFT, page_to_pfn(pages[i]));
		}
		EXPECT_EQ(atomic_long_read(&child.mm.pgtables_bytes), 0) << n;
		EXPECT_EQ(leaks.leaked(), 0) << n;
		if (!err)
			break;
	}
	EXPECT_GT(failures, 4);
	// The parent's write-protected entries: each page is its own again.
	mmap_write_lock(&parent.mm);
	for (vm_area_struct *v : areas) {
		zap_page_range_single(v, v->vm_start, v->vm_end - v->vm_start, nullptr);
		unlink_anon_vmas(v);
		delete v;
	}
	mmap_write_unlock(&parent.mm);
}

// Fork links each file area's copy right after the parent's area in the
// file's tree (so a walk that passed the parent passes the child) and counts
// shared writable copies; a fork failing part way takes out only the copies,
// never the parent's areas past its end marker.
TEST_F(MemoryRange, ForkLinksFileAreasRightAfterTheParents)
{
	space parent(false);
	inode ino{};
	address_space mapping{};
	file f{};
	std::vector<vm_area_struct *> areas;

	mapping.i_mmap = RB_ROOT_CACHED;
	init_rwsem(&mapping.i_mmap_rwsem);
	f.f_mapping = &mapping;
	f.f_inode = &ino;
	mmap_write_lock(&parent.mm);
	for (unsigned long i = 0; i < 4; i++) {
		unsigned long flags = PRIVATE_RW | (i % 2 ? 0 : VM_SHARED | VM_MAYSHARE);
		vm_area_struct *v = new_area(&parent.mm, 0x400000 + i * 0x10000, 0x402000 + i * 0x10000, flags);
		v->vm_file = &f;
		v->vm_pgoff = 2 * (i / 2);	// pairs over the same file pages
		parent.add(v);
		__vma_link_file(v, &mapping);
		areas.push_back(v);
	}
	mmap_write_unlock(&parent.mm);
	auto linked = [&]() {
		std::vector<vm_area_struct *> got;
		for (vm_area_struct *v = vma_interval_tree_iter_first(&mapping.i_mmap, 0, ~0ul); v;
		     v = vma_interval_tree_iter_next(v, 0, ~0ul))
			got.push_back(v);
		return got;
	};
	EXPECT_EQ(atomic_read(&mapping.i_mmap_writable), 2);

	int failures = 0;
	for (long n = 0;; n++) {
		space child(false);

		test_alloc_fail_after(n);
		int err = dup_mmap(&child.mm, &parent.mm);
		test_alloc_reset();
		if (!err) {
			std::vector<vm_area_struct *> got = linked();
			ASSERT_EQ(got.size(), 8u);
			for (size_t i = 0; i < areas.size(); i++) {
				EXPECT_EQ(got[2 * i], areas[i]);
				EXPECT_EQ(got[2 * i + 1]->vm_mm, &child.mm);
				EXPECT_EQ(got[2 * i + 1]->vm_start, areas[i]->vm_start);
			}
			EXPECT_EQ(atomic_read(&mapping.i_mmap_writable), 4);
		} else {
			failures++;
		}
		exit_mmap(&child.mm);
		EXPECT_EQ(linked(), areas) << n;
		EXPECT_EQ(atomic_read(&mapping.i_mmap_writable), 2) << n;
		if (!err)
			break;
	}
	EXPECT_GT(failures, 2);
	for (vm_area_struct *v : areas) {
		__remove_shared_vm_struct(v, &mapping);
		delete v;
	}
}

// Areas that faults can fill again are not copied.
TEST_F(MemoryRange, ForkSkipsAreaWithoutAnonymousPages)
{
	space parent, child;
	vm_area_struct *pv = new_area(&parent.mm, 0x400000, 0x402000, PRIVATE_RW);
	vm_area_struct *cv = new vm_area_struct(*pv);

	cv->vm_mm = &child.mm;
	ASSERT_EQ(copy_page_range(cv, pv), 0);
	EXPECT_TRUE(pgd_none(child.dir[pgd_index(0x400000)]));
	delete pv;
	delete cv;
}

TEST_F(MemoryRange, ForkWithoutTableMemoryFails)
{
	space parent, child;
	vm_area_struct *pv = new_area(&parent.mm, 0x400000, 0x402000, PRIVATE_RW);
	page *a = map_anon(parent, pv, 0x400000, WRITABLE_DIRTY);
	vm_area_struct *cv = new vm_area_struct(*pv);

	cv->vm_mm = &child.mm;
	INIT_LIST_HEAD(&cv->anon_vma_chain);
	ASSERT_EQ(anon_vma_fork(cv, pv), 0);
	fail_tables = true;
	EXPECT_EQ(copy_page_range(cv, pv), -ENOMEM);
	EXPECT_EQ(page_ref_count(a), 1);
	zap_page_range_single(pv, pv->vm_start, PG, nullptr);
	unlink_anon_vmas(cv);
	unlink_anon_vmas(pv);
	delete pv;
	delete cv;
}

// Options with both bytes clear keep anonymous pages; a guard marker stays
// through an unmap without options and goes when the area goes.
TEST_F(MemoryRange, ZapOptionsKeepPrivatePagesAndGuardMarkers)
{
	space s;
	vm_area_struct *v = new_area(&s.mm, 0x400000, 0x403000, PRIVATE_RW);
	page *a = map_anon(s, v, 0x400000, WRITABLE_DIRTY);
	constexpr u32 GUARD = 0x9f00;

	set_pte(s.slot(0x401000), __pte(GUARD));
	zap_options keep = {};
	zap_page_range_single(v, v->vm_start, 3 * PG, &keep);
	EXPECT_EQ(s.entry(0x400000) >> PAGE_SHIFT, page_to_pfn(a));
	EXPECT_EQ(s.entry(0x401000), GUARD);
	zap_page_range_single(v, v->vm_start, 3 * PG, nullptr);
	EXPECT_EQ(s.entry(0x400000), 0u);
	EXPECT_EQ(s.entry(0x401000), GUARD);
	EXPECT_EQ(freed.count(page_to_pfn(a)), 1u);

	s.add(v);
	tlb_gather tlb;
	MA_STATE(mas, &s.mm.mm_mt, 0, 0);
	mas_find(&mas, ~0ul);
	tlb_gather_mmu(&tlb, &s.mm);
	unmap_vmas(&tlb, &mas, v, v->vm_start, v->vm_end, v->vm_end);
	tlb_finish_mmu(&tlb);
	EXPECT_EQ(s.entry(0x401000), 0u);
	unlink_anon_vmas(v);
	delete v;
}

// Tables go only where their whole 4 MB lies between floor and ceiling.
TEST_F(MemoryRange, FreePgdRangeSparesNeighboursTables)
{
	space s;
	for (unsigned long addr : { 0x000000ul, 0x400000ul, 0x800000ul, 0xc00000ul })
		ASSERT_EQ(__pte_alloc(&s.mm, pgd_offset(&s.mm, addr)), 0);

	tlb_gather tlb;
	tlb_gather_mmu(&tlb, &s.mm);
	// An area [0x401000, 0xbff000) after a neighbour ending at 0x401000 and
	// before one starting at 0xc01000: the tables of [0x400000, 0x800000)
	// and [0xc00000, 0x1000000) serve the neighbours too.
	free_pgd_range(&tlb, 0x401000, 0xbff000, 0x401000, 0xc01000);
	// A ceiling inside the first table: nothing of it is free.
	free_pgd_range(&tlb, 0x000000, 0x3ff000, 0, 0x3ff000);
	tlb_finish_mmu(&tlb);
	EXPECT_FALSE(pgd_none(s.dir[0]));
	EXPECT_FALSE(pgd_none(s.dir[1]));
	EXPECT_TRUE(pgd_none(s.dir[2]));
	EXPECT_FALSE(pgd_none(s.dir[3]));
	EXPECT_EQ(freed.size(), 1u);
	EXPECT_EQ(atomic_long_read(&s.mm.pgtables_bytes), static_cast<long>(3 * PG));
	EXPECT_EQ(nr_pagetable, 3);
	EXPECT_EQ(tlb_ranges, (std::vector<unsigned long>{ 0x800000, 0x801000 }));

	tlb_gather_mmu(&tlb, &s.mm);
	free_pgd_range(&tlb, 0, 0x1000000, 0, 0);
	tlb_finish_mmu(&tlb);
	EXPECT_EQ(atomic_long_read(&s.mm.pgtables_bytes), 0);
	EXPECT_EQ(nr_pagetable, 0);
}

// The embedded batch holds 7 pages and each extra one 1020 (on the board),
// at most 9 extra: the 9187th page asks for a flush; without extra batches
// the 7th does.
TEST_F(MemoryRange, GatherCapacity)
{
	space s;
	page *p = &page_records[take_pfn()];
	tlb_gather tlb;
	int added;

	fail_batches = true;
	tlb_gather_mmu(&tlb, &s.mm);
	added = 0;
	do {
		get_page(p);
		added++;
	} while (!__tlb_remove_folio_pages(&tlb, p, 1, false));
	EXPECT_EQ(added, 7);
	tlb_finish_mmu(&tlb);
	EXPECT_EQ(page_ref_count(p), 1);

	fail_batches = false;
	tlb_gather_mmu(&tlb, &s.mm);
	added = 0;
	do {
		get_page(p);
		added++;
	} while (!__tlb_remove_folio_pages(&tlb, p, 1, false));
	// 1020 a batch on the 32-bit board (the header pins 1021 entries there).
	EXPECT_EQ(added, static_cast<int>(7 + 9 * (MAX_GATHER_BATCH - 1)));
	EXPECT_EQ(tlb.batch_count, 9u);
	tlb_flush_mmu(&tlb);
	EXPECT_EQ(page_ref_count(p), 1);
	// The batches are reused after a flush; a run of pages takes a page
	// and a count entry and drops that many references when freed.
	folio_ref_add(page_folio(p), 4);
	EXPECT_FALSE(__tlb_remove_folio_pages(&tlb, p, 4, false));
	tlb_finish_mmu(&tlb);
	EXPECT_EQ(page_ref_count(p), 1);
	EXPECT_TRUE(freed.empty());
}

} // namespace
