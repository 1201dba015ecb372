// Faults on simulated page tables: a directory and tables in host memory, a
// small page map whose pages come from a counting fake allocator, and
// recording fakes for the TLB, the reverse map and the LRU. The fault code
// runs unchanged: the zero page, anonymous pages, copy on write and reuse,
// the flag checks, raw-frame and page insertion, the walkers.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <arch/cacheflush.h>
#include <arch/pgtable.h>
#include <arch/tlbflush.h>
#include <test_support.h>
#include <functional>
#include <string>
#include <vector>
#include <vorna/debugfs.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/highmem.h>
#include <vorna/jiffies.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/pagemap.h>
#include "mm/internal.h"
#include "mm/pagewalk.h"
#include <vorna/rmap.h>
#include <vorna/seq_buf.h>
#include <vorna/swap.h>
#include <vorna/uaccess.h>
#include <vorna/sysctl.h>
#include <warn_record.h>

namespace {

constexpr unsigned long NR_PAGES = 64;
constexpr unsigned long PG = 4096;
// Frame 0 is the zero page; the rest are handed out by the fake allocator.
u8 *ram;
page records[NR_PAGES];
bool in_use[NR_PAGES];
long live_pages;
bool fail_alloc;

struct tlb_event {
	unsigned long address;
	bool flush;	// a flush, else a load from the table
};
std::vector<tlb_event> tlb_events;
std::vector<unsigned long> cache_updates;
int lru_adds, rmap_new, rmap_removed, rmap_moved;
// Stands for the area's anon_vma; the fakes never look inside.
alignas(8) char fake_anon_vma[64];

} // namespace

pgd_t swapper_pg_dir[PTRS_PER_PGD];
pte_t invalid_pte_table[PTRS_PER_PTE];
page *mem_map = records;
unsigned long max_mapnr = NR_PAGES;
unsigned long empty_zero_page;
unsigned long zero_page_mask;
unsigned long _page_cachable_default = 3u << 9;
unsigned long shm_align_mask = PG - 1;

page *pfn_to_page(unsigned long pfn) { return &records[pfn]; }
void *page_address(const page *p) { return ram + page_to_pfn(p) * PG; }
void *kmap_local_page(page *p) { return page_address(p); }
void kunmap_local(const void *) {}

page *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int, const void *)
{
	EXPECT_EQ(order, 0u);
	if (fail_alloc)
		return nullptr;
	for (unsigned long i = 1; i < NR_PAGES; i++) {
		if (in_use[i])
			continue;
		in_use[i] = true;
		live_pages++;
		page *p = &records[i];
		memset(p, 0, sizeof(*p));
		p->page_type = 0xffffffffu;
		set_page_count(p, 1);
		// Fresh pages carry garbage unless asked to be zeroed.
		memset(page_address(p), (gfp & __GFP_ZERO) ? 0 : 0xa5, PG);
		return p;
	}
	return nullptr;
}

folio *__folio_alloc_noprof(gfp_t gfp, unsigned int order, int nid, const void *nodemask)
{
	return reinterpret_cast<folio *>(__alloc_pages_noprof(gfp, order, nid, nodemask));
}

void __free_pages(page *p, unsigned int)
{
	if (atomic_dec_and_test(&p->_refcount)) {
		unsigned long pfn = page_to_pfn(p);
		ASSERT_TRUE(in_use[pfn]);
		in_use[pfn] = false;
		live_pages--;
	}
}

void __folio_put(folio *f) { __free_pages(&f->page_, 0); }
DEFINE_PER_CPU(unsigned long[NR_VM_EVENT_ITEMS], vm_event_states);
cpumask __cpu_possible_mask, __cpu_dying_mask;
unsigned int taints;
void add_taint(unsigned int flag, bool) { taints |= 1u << flag; }
extern "C" void clear_page(void *p) { memset(p, 0, PG); }
int _printk_deferred(const char *, ...) { return 0; }
dentry *debugfs_create_file_full(const char *, unsigned short, dentry *, void *, const debugfs_file_ops *)
{
	return nullptr;
}
// The log's user copies are never reached here.
unsigned long __raw_copy_to_user(void __user *, const void *, unsigned long n) { return n; }
void __register_sysctl_init(const char *, const ctl_table *, const char *, size_t) {}
int proc_dointvec(const ctl_table *, int, void *, size_t *, loff_t *) { return 0; }
void snapshot_page(page_snapshot *ps, const page *p)
{
	memset(ps, 0, sizeof(*ps));
	ps->page_snapshot = *p;
	ps->folio_snapshot[0] = *p;
	ps->pfn = page_to_pfn(p);
	ps->flags = PAGE_SNAPSHOT_FAITHFUL;
}
long pins_acquired, pins_released;
void mod_node_page_state(pglist_data *, node_stat_item item, long delta)
{
	if (item == NR_FOLL_PIN_ACQUIRED)
		pins_acquired += delta;
	if (item == NR_FOLL_PIN_RELEASED)
		pins_released += delta;
}
pglist_data contig_page_data;

void clear_user_highpage(page *p, unsigned long) { memset(page_address(p), 0, PG); }
void copy_user_highpage(page *to, page *from, unsigned long, vm_area_struct *)
{
	memcpy(page_address(to), page_address(from), PG);
}

void __update_cache(unsigned long address, u32) { cache_updates.push_back(address); }
void __update_tlb(vm_area_struct *, unsigned long address, pte_t) { tlb_events.push_back({ address, false }); }
void flush_tlb_page(vm_area_struct *, unsigned long address) { tlb_events.push_back({ address, true }); }
void flush_tlb_range(vm_area_struct *, unsigned long start, unsigned long end)
{
	for (unsigned long a = start; a < end; a += PG)
		tlb_events.push_back({ a, true });
}
void htw_stop() {}
void htw_start() {}

int __anon_vma_prepare(vm_area_struct *vma)
{
	vma->anon_vma = reinterpret_cast<anon_vma *>(fake_anon_vma);
	return 0;
}
void folio_add_new_anon_rmap(folio *f, vm_area_struct *vma, unsigned long, int flags)
{
	f->page_.mapping = reinterpret_cast<address_space *>(reinterpret_cast<unsigned long>(vma->anon_vma) | 1);
	atomic_set(&f->page_._mapcount, 0);
	if (flags & RMAP_EXCLUSIVE)
		SetPageAnonExclusive(&f->page_);
	rmap_new++;
}
void folio_add_file_rmap_ptes(folio *f, page *, int nr, vm_area_struct *) { atomic_add(nr, &f->page_._mapcount); }
void folio_remove_rmap_ptes(folio *f, page *, int nr, vm_area_struct *)
{
	atomic_sub(nr, &f->page_._mapcount);
	rmap_removed++;
}
void folio_move_anon_rmap(folio *, vm_area_struct *) { rmap_moved++; }
void folio_add_lru_vma(folio *, vm_area_struct *) { lru_adds++; }
void lru_add_drain() {}
bool folio_test_swapcache(folio *) { return false; }
bool folio_free_swap(folio *) { return false; }
void folio_lock(folio *f) { ASSERT_TRUE(folio_trylock(f)); }
int folios_dirtied, folios_accessed;
bool folio_mark_dirty(folio *f)
{
	EXPECT_TRUE(folio_test_locked(f) || folio_mapped(f));
	folios_dirtied++;
	return !(__atomic_fetch_or(&f->page_.flags, 1ul << PG_dirty, __ATOMIC_RELAXED) & (1ul << PG_dirty));
}
bool folio_mark_dirty_lock(folio *f)
{
	folio_lock(f);
	bool ret = folio_mark_dirty(f);
	folio_unlock(f);
	return ret;
}
void folio_mark_accessed(folio *) { folios_accessed++; }
bool vma_needs_dirty_tracking(vm_area_struct *vma) { return vma->vm_flags & VM_SHARED; }
int task_pid_nr(task_struct *) { return 42; }
void copy_to_user_page(vm_area_struct *, page *, unsigned long, void *dst, const void *src, unsigned long len)
{
	memcpy(dst, src, len);
}
void copy_from_user_page(vm_area_struct *, page *, unsigned long, void *dst, const void *src, unsigned long len)
{
	memcpy(dst, src, len);
}
// A task's space for access_process_vm: the one stored in it, with a use counted.
mm_struct *get_task_mm(task_struct *tsk)
{
	if (tsk->mm)
		atomic_inc(&tsk->mm->mm_users);
	return tsk->mm;
}
void mmput(mm_struct *mm) { atomic_dec(&mm->mm_users); }
// No stack to grow: the lock goes, as when growing fails.
vm_area_struct *expand_stack(mm_struct *mm, unsigned long)
{
	mmap_read_unlock(mm);
	return nullptr;
}
int migration_waits;
void migration_entry_wait(mm_struct *, pgd_t *, unsigned long) { migration_waits++; }
namespace {

constexpr u32 CACHED = 3u << 9;
// Private areas map read-only until the first write (the protection map).
constexpr u32 PROT_PRIVATE = _PAGE_PRESENT | CACHED;
constexpr u32 PROT_SHARED_RW = _PAGE_PRESENT | _PAGE_WRITE | CACHED;
constexpr unsigned long RW_PRIVATE = VM_READ | VM_WRITE | VM_MAYREAD | VM_MAYWRITE;

class Faults : public ::testing::Test {
protected:
	pgd_t *dir;
	mm_struct mm;
	vm_area_struct area;

	void SetUp() override
	{
		ram = static_cast<u8 *>(aligned_alloc(PG, NR_PAGES * PG));
		test_phys_base = ram;
		memset(records, 0, sizeof(records));
		memset(in_use, 0, sizeof(in_use));
		in_use[0] = true;
		set_page_count(&records[0], 1);
		records[0].page_type = 0xffffffffu;
		memset(ram, 0, PG);
		empty_zero_page = reinterpret_cast<unsigned long>(ram);
		zero_pfn = 0;
		live_pages = 0;
		fail_alloc = false;
		tlb_events.clear();
		cache_updates.clear();
		lru_adds = rmap_new = rmap_removed = rmap_moved = 0;
		warn_count = 0;

		dir = static_cast<pgd_t *>(aligned_alloc(PG, sizeof(pgd_t) * PTRS_PER_PGD));
		for (unsigned int i = 0; i < PTRS_PER_PGD; i++)
			dir[i].pgd = reinterpret_cast<unsigned long>(invalid_pte_table);
		cpumask_set_cpu(0, &__cpu_possible_mask);
		memset(&mm, 0, sizeof(mm));
		mm.pgd = dir;
		spin_lock_init(&mm.page_table_lock);
		init_rwsem(&mm.mmap_lock);
		for (auto &c : mm.rss_counters)
			ASSERT_EQ(percpu_counter_init(&c, 0, GFP_KERNEL), 0);
		area = anon_area(0x400000, 0x800000, RW_PRIVATE, PROT_PRIVATE);
	}

	void TearDown() override
	{
		for (auto &c : mm.rss_counters)
			percpu_counter_destroy(&c);
		free(dir);
		free(ram);
	}

	vm_area_struct anon_area(unsigned long start, unsigned long end, unsigned long flags, u32 prot)
	{
		vm_area_struct a{};
		a.vm_start = start;
		a.vm_end = end;
		a.vm_mm = &mm;
		a.vm_flags = flags;
		a.vm_page_prot = __pgprot(prot);
		a.vm_pgoff = start >> 12;
		return a;
	}

	pte_t *slot(unsigned long addr)
	{
		pgd_t d = dir[pgd_index(addr)];
		return pgd_none(d) ? nullptr : pgd_page_table(d) + pte_index(addr);
	}
	u32 entry(unsigned long addr)
	{
		pte_t *p = slot(addr);
		return p ? pte_val(*p) : 0;
	}
	u8 *user(unsigned long addr) { return ram + pte_pfn(__pte(entry(addr))) * PG + (addr & (PG - 1)); }
	long anon() { return percpu_counter_sum(&mm.rss_counters[MM_ANONPAGES]); }
	bool flushed(unsigned long addr)
	{
		for (auto &e : tlb_events)
			if (e.flush && e.address == addr)
				return true;
		return false;
	}

	// A private page as fork leaves it: mapped read-only, its exclusive mark
	// cleared, one more reference held by the other space.
	unsigned long shared_after_fork(unsigned long addr, int extra_refs)
	{
		EXPECT_EQ(handle_mm_fault(&area, addr, FAULT_FLAG_WRITE | FAULT_FLAG_USER, nullptr), 0u);
		pte_t *p = slot(addr);
		unsigned long pfn = pte_pfn(*p);
		set_pte(p, pte_wrprotect(*p));
		ClearPageAnonExclusive(&records[pfn]);
		folio_ref_add(page_folio(&records[pfn]), extra_refs);
		atomic_add(extra_refs, &records[pfn]._mapcount);
		tlb_events.clear();
		return pfn;
	}
};

TEST_F(Faults, ReadOfUntouchedMemoryMapsTheZeroPageThenAWriteCopies)
{
	const unsigned long a = 0x401234;
	unsigned long min_flt_before = get_current()->min_flt;

	ASSERT_EQ(handle_mm_fault(&area, a, FAULT_FLAG_USER, nullptr), 0u);
	u32 e = entry(a);
	EXPECT_EQ(pte_pfn(__pte(e)), zero_pfn);
	EXPECT_FALSE(e & (_PAGE_WRITE | _PAGE_DIRTY | _PAGE_ACCESSED));
	EXPECT_EQ(live_pages, 1);	// the page table only
	EXPECT_EQ(anon(), 0);
	EXPECT_EQ(atomic_long_read(&mm.pgtables_bytes), 4096);
	EXPECT_EQ(records[0]._refcount.counter, 1);	// the zero page is never counted

	// The write copies from the zero page: a new zeroed page, writable and dirty.
	memset(ram + PG * 5, 0x5a, PG);	// (not the page it gets: that one starts as garbage)
	ASSERT_EQ(handle_mm_fault(&area, a, FAULT_FLAG_WRITE | FAULT_FLAG_USER, nullptr), 0u);
	e = entry(a);
	ASSERT_NE(pte_pfn(__pte(e)), zero_pfn);
	EXPECT_EQ(e & (_PAGE_WRITE | _PAGE_DIRTY | _PAGE_MODIFIED | _PAGE_ACCESSED | _PAGE_VALID),
		  _PAGE_WRITE | _PAGE_DIRTY | _PAGE_MODIFIED | _PAGE_ACCESSED | _PAGE_VALID);
	u8 *data = user(a & ~(PG - 1));
	for (unsigned long i = 0; i < PG; i++)
		ASSERT_EQ(data[i], 0) << i;
	EXPECT_TRUE(flushed(a & ~(PG - 1)));	// the read-only zero-page entry left the TLB
	EXPECT_EQ(anon(), 1);
	EXPECT_EQ(rmap_new, 1);
	EXPECT_EQ(lru_adds, 1);
	EXPECT_EQ(rmap_removed, 0);	// the zero page has no reverse map
	EXPECT_TRUE(PageAnonExclusive(&records[pte_pfn(__pte(e))]));
	EXPECT_EQ(get_current()->min_flt - min_flt_before, 2u);
	EXPECT_EQ(get_current()->maj_flt, 0u);
}

TEST_F(Faults, WriteOfUntouchedMemoryAllocatesAZeroedPageAtOnce)
{
	const unsigned long a = 0x7ff000;

	ASSERT_EQ(handle_mm_fault(&area, a + 8, FAULT_FLAG_WRITE | FAULT_FLAG_USER, nullptr), 0u);
	u32 e = entry(a);
	EXPECT_TRUE(e & _PAGE_WRITE);
	EXPECT_NE(pte_pfn(__pte(e)), zero_pfn);
	EXPECT_EQ(user(a)[8], 0);
	EXPECT_EQ(live_pages, 2);
	EXPECT_EQ(anon(), 1);
	EXPECT_TRUE(folio_test_uptodate(page_folio(&records[pte_pfn(__pte(e))])));
	EXPECT_FALSE(cache_updates.empty());
	ASSERT_FALSE(tlb_events.empty());
	EXPECT_FALSE(tlb_events.back().flush);	// the new entry loaded for the retried access

	// A second fault on the installed entry only refreshes the TLB; a retried
	// one counts as major.
	tlb_events.clear();
	unsigned long maj_flt_before = get_current()->maj_flt;
	ASSERT_EQ(handle_mm_fault(&area, a, FAULT_FLAG_WRITE | FAULT_FLAG_USER | FAULT_FLAG_TRIED, nullptr), 0u);
	EXPECT_EQ(get_current()->maj_flt - maj_flt_before, 1u);
	EXPECT_EQ(entry(a), e);
	EXPECT_EQ(live_pages, 2);
	ASSERT_EQ(tlb_events.size(), 1u);
}

TEST_F(Faults, WriteToAPageOthersStillMapCopiesItAndDropsTheOldMapping)
{
	const unsigned long a = 0x402000;
	unsigned long old = shared_after_fork(a, 1);
	memset(user(a), 0x3c, PG);

	ASSERT_EQ(handle_mm_fault(&area, a, FAULT_FLAG_WRITE | FAULT_FLAG_USER, nullptr), 0u);
	unsigned long now = pte_pfn(__pte(entry(a)));
	ASSERT_NE(now, old);
	EXPECT_TRUE(entry(a) & _PAGE_WRITE);
	EXPECT_EQ(user(a)[0], 0x3c);
	EXPECT_EQ(user(a)[PG - 1], 0x3c);
	EXPECT_EQ(ram[old * PG], 0x3c);	// the other side's copy is untouched
	EXPECT_EQ(records[old]._refcount.counter, 1);	// only the other side's reference is left
	EXPECT_EQ(rmap_removed, 1);
	EXPECT_TRUE(flushed(a));
	EXPECT_EQ(anon(), 1);	// an anonymous page replaced an anonymous page

	// The other side, now the only user, reuses its page in place.
	pte_t *p = slot(a);
	set_pte(p, pfn_pte(old, __pgprot(PROT_PRIVATE | _PAGE_ACCESSED)));
	atomic_set(&records[old]._mapcount, 0);
	ASSERT_EQ(handle_mm_fault(&area, a, FAULT_FLAG_WRITE | FAULT_FLAG_USER, nullptr), 0u);
	EXPECT_EQ(pte_pfn(*p), old);
	EXPECT_TRUE(pte_write(*p) && pte_dirty(*p));
	EXPECT_EQ(rmap_moved, 1);
	EXPECT_TRUE(PageAnonExclusive(&records[old]));
	EXPECT_FALSE(folio_test_locked(page_folio(&records[old])));
}

TEST_F(Faults, ExclusivePageIsReusedWithoutCountingReferences)
{
	const unsigned long a = 0x403000;
	unsigned long pfn = shared_after_fork(a, 0);

	SetPageAnonExclusive(&records[pfn]);
	// Even a stray extra reference (a pin, a reader) leaves an exclusive page in place.
	folio_get(page_folio(&records[pfn]));
	ASSERT_EQ(handle_mm_fault(&area, a, FAULT_FLAG_WRITE | FAULT_FLAG_USER, nullptr), 0u);
	EXPECT_EQ(pte_pfn(__pte(entry(a))), pfn);
	EXPECT_TRUE(entry(a) & _PAGE_WRITE);
	EXPECT_EQ(rmap_moved, 0);
	EXPECT_EQ(live_pages, 2);
}

TEST_F(Faults, UnshareOfASharedPageMapsAReadOnlyCopy)
{
	const unsigned long a = 0x404000;
	unsigned long old = shared_after_fork(a, 1);

	ASSERT_EQ(handle_mm_fault(&area, a, FAULT_FLAG_UNSHARE, nullptr), 0u);
	u32 e = entry(a);
	EXPECT_NE(pte_pfn(__pte(e)), old);
	EXPECT_FALSE(e & _PAGE_WRITE);
	// Its next write reuses that copy.
	unsigned long copy = pte_pfn(__pte(e));
	ASSERT_EQ(handle_mm_fault(&area, a, FAULT_FLAG_WRITE, nullptr), 0u);
	EXPECT_EQ(pte_pfn(__pte(entry(a))), copy);
	EXPECT_TRUE(entry(a) & _PAGE_WRITE);
}

TEST_F(Faults, FlagChecksRefuseWhatTheAreaDoesNotAllow)
{
	const struct {
		unsigned long flags;
		unsigned int fault;
		vm_fault_t result;
		bool warns;
	} cases[] = {
		// No VM_MAYWRITE: no write ever.
		{ VM_READ | VM_MAYREAD, FAULT_FLAG_WRITE, VM_FAULT_SIGSEGV, true },
		// Shared and not writable.
		{ VM_READ | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE, FAULT_FLAG_WRITE, VM_FAULT_SIGSEGV, true },
		// A write that also asks to unshare.
		{ RW_PRIVATE, FAULT_FLAG_WRITE | FAULT_FLAG_UNSHARE, VM_FAULT_SIGSEGV, true },
		// A shared anonymous area has no pages of its own here.
		{ VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE, FAULT_FLAG_WRITE, VM_FAULT_SIGBUS, false },
		// A forced write into a private area with VM_MAYWRITE but without VM_WRITE.
		{ VM_READ | VM_MAYREAD | VM_MAYWRITE, FAULT_FLAG_WRITE, 0, false },
	};

	for (auto &c : cases) {
		vm_area_struct a = anon_area(0x1000000, 0x1001000, c.flags, PROT_PRIVATE);
		warn_count = 0;
		EXPECT_EQ(handle_mm_fault(&a, 0x1000000, c.fault, nullptr), c.result) << c.flags;
		EXPECT_EQ(warn_count != 0, c.warns) << c.flags;
	}
	// The forced write mapped a private copy, not writable through the area.
	EXPECT_NE(entry(0x1000000), 0u);
	EXPECT_FALSE(entry(0x1000000) & _PAGE_WRITE);
}

TEST_F(Faults, OutOfMemoryLeavesNothingBehind)
{
	fail_alloc = true;
	unsigned long min_flt_before = get_current()->min_flt;
	EXPECT_EQ(handle_mm_fault(&area, 0x405000, FAULT_FLAG_WRITE, nullptr), VM_FAULT_OOM);
	EXPECT_EQ(get_current()->min_flt, min_flt_before);	// failures are not minor faults
	EXPECT_EQ(live_pages, 0);
	EXPECT_EQ(atomic_long_read(&mm.pgtables_bytes), 0);
	fail_alloc = false;
	// With the table present, only the page is missing.
	ASSERT_EQ(handle_mm_fault(&area, 0x405000, 0, nullptr), 0u);
	fail_alloc = true;
	EXPECT_EQ(handle_mm_fault(&area, 0x405000, FAULT_FLAG_WRITE, nullptr), VM_FAULT_OOM);
	EXPECT_EQ(pte_pfn(__pte(entry(0x405000))), zero_pfn);
	EXPECT_EQ(live_pages, 1);
}

// A driver area whose fault operation hands out one page of its own.
page *driver_page;
vm_fault_t driver_fault(fault_context *ctx)
{
	folio_get(page_folio(driver_page));
	ctx->page = driver_page;
	return 0;
}
const vm_operations driver_ops = { .fault = driver_fault };
const vm_operations no_fault_ops = {};

TEST_F(Faults, FileAreasFaultThroughTheirOperation)
{
	vm_area_struct a = anon_area(0x2000000, 0x2002000, VM_READ | VM_MAYREAD | VM_MAYWRITE, PROT_PRIVATE);
	driver_page = alloc_page(GFP_KERNEL);
	memset(page_address(driver_page), 0x77, PG);
	a.vm_ops = &driver_ops;

	ASSERT_EQ(handle_mm_fault(&a, 0x2000010, 0, nullptr), 0u);
	EXPECT_EQ(pte_pfn(__pte(entry(0x2000000))), page_to_pfn(driver_page));
	EXPECT_EQ(driver_page->_refcount.counter, 2);
	EXPECT_FALSE(folio_test_locked(page_folio(driver_page)));
	EXPECT_EQ(percpu_counter_sum(&mm.rss_counters[MM_FILEPAGES]), 1);

	// A private write gets an anonymous copy; the driver's page is dropped again.
	ASSERT_EQ(handle_mm_fault(&a, 0x2001000, FAULT_FLAG_WRITE, nullptr), 0u);
	unsigned long copy = pte_pfn(__pte(entry(0x2001000)));
	EXPECT_NE(copy, page_to_pfn(driver_page));
	EXPECT_EQ(ram[copy * PG], 0x77);
	EXPECT_EQ(driver_page->_refcount.counter, 2);
	EXPECT_EQ(anon(), 1);

	// Without a fault operation an empty slot is a bus error.
	vm_area_struct b = anon_area(0x3000000, 0x3001000, VM_READ | VM_MAYREAD, PROT_PRIVATE);
	b.vm_ops = &no_fault_ops;
	EXPECT_EQ(handle_mm_fault(&b, 0x3000000, 0, nullptr), VM_FAULT_SIGBUS);
}

// Shared areas whose writes are tracked: the first write to a page mapped
// read-only asks the area's page_mkwrite (pfn_mkwrite for raw frames), then
// makes the entry writable in place, unless the operation refused, the page
// was truncated meanwhile or the entry changed under it.
struct mkwrite_log {
	int calls;
	unsigned int flags;
	vm_fault_t result;
	bool truncate;
	pte_t *changed_slot;	// written with changed_value inside the operation
	u32 changed_value;
} mkw;

vm_fault_t tracked_mkwrite(fault_context *ctx)
{
	mkw.calls++;
	mkw.flags = ctx->flags;
	if (mkw.truncate)
		page_folio(driver_page)->page_.mapping = nullptr;
	if (mkw.changed_slot)
		set_pte(mkw.changed_slot, __pte(mkw.changed_value));
	return mkw.result;
}
const vm_operations tracked_ops = { .fault = driver_fault, .page_mkwrite = tracked_mkwrite };
const vm_operations tracked_pfn_ops = { .pfn_mkwrite = tracked_mkwrite };

TEST_F(Faults, SharedWriteToATrackedPageAsksPageMkwriteFirst)
{
	constexpr unsigned long SHARED = VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE;
	constexpr unsigned long A = 0x2000000;
	address_space mapping{};
	inode ino{};
	file f{};
	f.f_inode = &ino;
	vm_area_struct a = anon_area(A, A + PG, SHARED, PROT_PRIVATE);	// read-only: writes are tracked
	a.vm_ops = &tracked_ops;
	a.vm_file = &f;
	driver_page = alloc_page(GFP_KERNEL);
	folio *fo = page_folio(driver_page);

	const struct {
		const char *name;
		vm_fault_t op_result;
		bool truncate, race, swap_file;
		vm_fault_t expect;
		int calls;
		bool writable;
	} cases[] = {
		{ "refused", VM_FAULT_SIGBUS, false, false, false, VM_FAULT_SIGBUS, 1, false },
		{ "truncated meanwhile", 0, true, false, false, 0, 1, false },
		{ "entry changed meanwhile", 0, false, true, false, VM_FAULT_NOPAGE, 1, false },
		{ "swap file", 0, false, false, true, VM_FAULT_SIGBUS, 0, false },
		{ "allowed", 0, false, false, false, 0, 1, true },
	};
	for (const auto &c : cases) {
		fo->page_.mapping = &mapping;
		ASSERT_EQ(handle_mm_fault(&a, A, 0, nullptr), 0u) << c.name;	// mapped read-only
		u32 seen = entry(A);
		ASSERT_FALSE(pte_write(__pte(seen))) << c.name;
		int refs = folio_ref_count(fo);

		mkw = {};
		mkw.result = c.op_result;
		mkw.truncate = c.truncate;
		if (c.race) {
			mkw.changed_slot = slot(A);
			mkw.changed_value = pte_val(pte_mkold(__pte(seen)));
		}
		ino.i_flags = c.swap_file ? S_SWAPFILE : 0;
		EXPECT_EQ(handle_mm_fault(&a, A, FAULT_FLAG_WRITE, nullptr), c.expect) << c.name;
		EXPECT_EQ(mkw.calls, c.calls) << c.name;
		if (c.calls)
			EXPECT_EQ(mkw.flags, FAULT_FLAG_WRITE | FAULT_FLAG_MKWRITE) << c.name;
		EXPECT_EQ(pte_write(__pte(entry(A))), c.writable) << c.name;
		EXPECT_EQ(folio_test_dirty(fo), c.writable) << c.name;
		EXPECT_FALSE(folio_test_locked(fo)) << c.name;
		EXPECT_EQ(folio_ref_count(fo), refs) << c.name;
		if (c.writable)
			EXPECT_TRUE(pte_dirty(__pte(entry(A))));

		// Back to a clean, read-only mapping for the next case.
		folio_clear_flag(fo, PG_dirty);
		set_pte(slot(A), pte_wrprotect(pte_mkclean(__pte(seen))));
	}
}

TEST_F(Faults, SharedWriteToARawFrameAsksPfnMkwriteFirst)
{
	constexpr unsigned long A = 0x2000000;
	vm_area_struct a = anon_area(A, A + PG, VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE |
					       VM_MAYSHARE | VM_PFNMAP | VM_IO, PROT_PRIVATE);
	a.vm_ops = &tracked_pfn_ops;
	spinlock_t *ptl;
	pte_t *p = __get_locked_pte(&mm, A, &ptl);
	ASSERT_NE(p, nullptr);
	set_pte(p, pte_mkyoung(pfn_pte(NR_PAGES + 5, __pgprot(PROT_PRIVATE))));
	spin_unlock(ptl);

	mkw = {};
	mkw.result = VM_FAULT_SIGBUS;
	EXPECT_EQ(handle_mm_fault(&a, A, FAULT_FLAG_WRITE, nullptr), VM_FAULT_SIGBUS);
	EXPECT_FALSE(pte_write(__pte(entry(A))));

	mkw = {};
	EXPECT_EQ(handle_mm_fault(&a, A, FAULT_FLAG_WRITE, nullptr), 0u);
	EXPECT_EQ(mkw.calls, 1);
	EXPECT_TRUE(mkw.flags & FAULT_FLAG_MKWRITE);
	EXPECT_TRUE(pte_write(__pte(entry(A))));
	EXPECT_EQ(pte_pfn(__pte(entry(A))), NR_PAGES + 5);
}

TEST_F(Faults, RemapAndInsertion)
{
	vm_area_struct io = anon_area(0x5000000, 0x5003000, VM_READ | VM_WRITE | VM_SHARED | VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE,
				      PROT_SHARED_RW);
	io.vm_ops = &no_fault_ops;

	ASSERT_EQ(remap_pfn_range(&io, 0x5000000, 0x1f000, 3 * PG, io.vm_page_prot), 0);
	for (unsigned long i = 0; i < 3; i++)
		EXPECT_EQ(pte_pfn(__pte(entry(0x5000000 + i * PG))), 0x1f000 + i);
	EXPECT_TRUE(io.vm_flags & VM_PFNMAP);
	EXPECT_TRUE(io.vm_flags & VM_IO);
	// Raw frames have no page record.
	EXPECT_EQ(vm_normal_page(&io, 0x5000000, __pte(entry(0x5000000))), nullptr);
	// Remapping over what is there refuses; what the call filled before it
	// met the busy slot is emptied again, the busy slot keeps its frame.
	vm_area_struct io2 = io;
	io2.vm_start = 0x4fff000;
	io2.vm_end = 0x5002000;
	EXPECT_EQ(remap_pfn_range(&io2, 0x4fff000, 0x30, 2 * PG, io.vm_page_prot), -EBUSY);
	EXPECT_EQ(entry(0x4fff000), 0u);
	EXPECT_EQ(pte_pfn(__pte(entry(0x5000000))), 0x1f000u);
	EXPECT_TRUE(flushed(0x4fff000));

	// A private area must be remapped whole.
	vm_area_struct priv = anon_area(0x6000000, 0x6002000, RW_PRIVATE, PROT_PRIVATE);
	priv.vm_ops = &no_fault_ops;
	EXPECT_EQ(remap_pfn_range(&priv, 0x6000000, 0x40, PG, priv.vm_page_prot), -EINVAL);
	EXPECT_EQ(entry(0x6000000), 0u);

	// Inserting the same page twice.
	vm_area_struct ins = anon_area(0x7000000, 0x7002000, VM_READ | VM_MAYREAD, PROT_PRIVATE);
	ins.vm_ops = &no_fault_ops;
	page *p = alloc_page(GFP_KERNEL);
	down_write(&mm.mmap_lock);
	EXPECT_EQ(vm_insert_page(&ins, 0x7000000, p), 0);
	EXPECT_EQ(vm_insert_page(&ins, 0x7000000, p), -EBUSY);
	EXPECT_EQ(vm_insert_page(&ins, 0x7002000, p), -EFAULT);
	up_write(&mm.mmap_lock);
	EXPECT_TRUE(ins.vm_flags & VM_MIXEDMAP);
	EXPECT_EQ(p->_refcount.counter, 2);
	EXPECT_EQ(vm_normal_page(&ins, 0x7000000, __pte(entry(0x7000000))), p);
	ins.vm_pgoff = 1;
	page *pages[1] = { p };
	EXPECT_EQ(vm_map_pages(&ins, pages, 1), -ENXIO);
}

TEST_F(Faults, BadDirectoryEntryIsReportedAndReadsAsNoTable)
{
	test_log_clear();
	dir[3].pgd = 0x1234567;
	EXPECT_EQ(___pte_offset_map(&dir[3], 3ul << 22, nullptr), nullptr);
	EXPECT_NE(strstr(test_log_text(), "mm/pgtable-generic:55: bad pgd 01234567."), nullptr)
		<< test_log_text();
	EXPECT_TRUE(pgd_none(dir[3]));
}

TEST_F(Faults, EntryOperations)
{
	ASSERT_EQ(handle_mm_fault(&area, 0x406000, FAULT_FLAG_WRITE, nullptr), 0u);
	pte_t *p = slot(0x406000);
	EXPECT_EQ(ptep_clear_flush_young(&area, 0x406000, p), 1);
	EXPECT_FALSE(pte_val(*p) & (_PAGE_ACCESSED | _PAGE_VALID));
	EXPECT_TRUE(flushed(0x406000));
	tlb_events.clear();
	u32 old = pte_val(*p);
	EXPECT_EQ(ptep_clear_flush_young(&area, 0x406000, p), 0);
	EXPECT_EQ(pte_val(*p), old);
	EXPECT_TRUE(tlb_events.empty());
	EXPECT_EQ(pte_val(ptep_clear_flush(&area, 0x406000, p)), old);
	EXPECT_TRUE(pte_none(*p));
	EXPECT_TRUE(flushed(0x406000));
}

// Walker fakes: two areas with a gap between them.
vm_area_struct *walk_areas[3];	// in address order
int holes, entries, middles, middle_again;
unsigned long hole_start, hole_end;
int hole_depth;

int on_hole(unsigned long start, unsigned long end, int depth, page_walk *walk)
{
	if (depth == -1 && !walk->area) {
		holes++;
		hole_start = start;
		hole_end = end;
	}
	hole_depth = depth;
	return 0;
}
int on_entry(pte_t *, unsigned long, unsigned long, page_walk *)
{
	entries++;
	return 0;
}
int on_middle(pgd_t *, unsigned long, unsigned long, page_walk *walk)
{
	if (middles++ == 0 && middle_again) {
		walk->action = ACTION_AGAIN;
	}
	return 0;
}

} // namespace

vm_area_struct *find_vma(mm_struct *, unsigned long addr)
{
	for (auto *a : walk_areas)
		if (a && a->vm_end > addr)
			return a;
	return nullptr;
}

namespace {

TEST_F(Faults, WalkerVisitsHolesAreasAndRepeatsOnRequest)
{
	vm_area_struct second = anon_area(0x900000, 0x902000, RW_PRIVATE, PROT_PRIVATE);
	vm_area_struct raw = anon_area(0xa00000, 0xa01000, RW_PRIVATE | VM_PFNMAP, PROT_PRIVATE);
	walk_areas[0] = &area;
	walk_areas[1] = &second;
	ASSERT_EQ(handle_mm_fault(&area, 0x7ff000, FAULT_FLAG_WRITE, nullptr), 0u);
	ASSERT_EQ(handle_mm_fault(&second, 0x900000, 0, nullptr), 0u);

	page_walk_ops ops{};
	ops.on_hole = on_hole;
	ops.on_entry = on_entry;
	ops.on_middle = on_middle;
	ops.lock_mode = PGWALK_NOLOCK;
	holes = entries = middles = 0;
	middle_again = 1;
	ASSERT_EQ(walk_page_range(&mm, 0x7fe000, 0x902000, &ops, nullptr), 0);
	EXPECT_EQ(holes, 1);
	EXPECT_EQ(hole_start, 0x800000u);
	EXPECT_EQ(hole_end, 0x900000u);
	EXPECT_EQ(entries, 2 + 2);	// every slot of both pieces
	EXPECT_EQ(middles, 3);	// the first slot twice

	// A raw-frame area is skipped without test_area.
	walk_areas[1] = &raw;
	holes = entries = 0;
	ASSERT_EQ(walk_page_range(&mm, 0xa00000, 0xa01000, &ops, nullptr), 0);
	EXPECT_EQ(entries, 0);
	EXPECT_EQ(holes, 0);
	walk_areas[0] = walk_areas[1] = nullptr;

	ops.install_entry = [](unsigned long, unsigned long, pte_t *, page_walk *) { return 0; };
	EXPECT_EQ(walk_page_range(&mm, 0x400000, 0x401000, &ops, nullptr), -EINVAL);
}

TEST_F(Faults, MappedWalkFindsEveryEntryAcrossTwoTables)
{
	// Two pages of one "folio" straddling the 4 MiB boundary at 0x800000.
	vm_area_struct a = anon_area(0x7ff000, 0x801000, RW_PRIVATE, PROT_PRIVATE);
	// Tables first, so that the two pages get consecutive frames.
	ASSERT_EQ(handle_mm_fault(&a, 0x7ff000, 0, nullptr), 0u);
	ASSERT_EQ(handle_mm_fault(&a, 0x800000, 0, nullptr), 0u);
	ASSERT_EQ(handle_mm_fault(&a, 0x7ff000, FAULT_FLAG_WRITE, nullptr), 0u);
	ASSERT_EQ(handle_mm_fault(&a, 0x800000, FAULT_FLAG_WRITE, nullptr), 0u);
	unsigned long pfn0 = pte_pfn(__pte(entry(0x7ff000)));
	unsigned long pfn1 = pte_pfn(__pte(entry(0x800000)));
	ASSERT_EQ(pfn1, pfn0 + 1);	// the fake allocator hands out frames in order

	struct page_vma_mapped_walk w{};
	w.pfn = pfn0;
	w.nr_pages = 2;
	w.pgoff = a.vm_pgoff;
	w.area = &a;
	w.address = 0x7ff000;
	ASSERT_TRUE(page_vma_mapped_walk(&w));
	EXPECT_EQ(w.address, 0x7ff000u);
	EXPECT_NE(w.lock, nullptr);
	EXPECT_FALSE(w.flags & PVMW_PGTABLE_CROSSED);
	ASSERT_TRUE(page_vma_mapped_walk(&w));
	EXPECT_EQ(w.address, 0x800000u);
	EXPECT_TRUE(w.flags & PVMW_PGTABLE_CROSSED);
	EXPECT_FALSE(page_vma_mapped_walk(&w));
	EXPECT_EQ(w.lock, nullptr);
	EXPECT_EQ(test_locks_held(), 0);
}

TEST(FaultAround, BytesAreReadAsPagesTimes4096AndWrittenAsAPowerOfTwo)
{
	const struct {
		const char *in;
		long result;
		const char *then;
	} cases[] = {
		{ "0", 1, "4096\n" },
		{ "4095", 4, "4096\n" },
		{ "100000\n", 7, "65536\n" },
		{ "4194304", 7, "4194304\n" },
		{ "4198399", 7, "4194304\n" },
		{ "4198400", -EINVAL, "4194304\n" },
		{ "65536", 5, "65536\n" },
	};

	for (auto &c : cases) {
		char text[32];
		seq_buf m;
		EXPECT_EQ(fault_around_bytes_set(nullptr, c.in, strlen(c.in)), c.result) << c.in;
		seq_buf_init(&m, text, sizeof(text));
		ASSERT_EQ(fault_around_bytes_get(&m, nullptr), 0);
		EXPECT_EQ(std::string(text, seq_buf_used(&m)), c.then) << c.in;
	}
}

} // namespace

namespace {

// Faults on non-present entries: markers report their error, a migration
// entry waits for the migration and lets the access fault again.
TEST_F(Faults, NonPresentEntriesReportMarkersAndWaitForMigration)
{
	const unsigned long a = 0x408000;
	ASSERT_EQ(handle_mm_fault(&area, a, FAULT_FLAG_WRITE, nullptr), 0u);
	pte_t *p = slot(a);
	unsigned long pfn = pte_pfn(*p);
	const struct {
		u32 entry;
		vm_fault_t result;
		bool warns;
	} cases[] = {
		{ 0x9f00, VM_FAULT_SIGSEGV, false },		// guard
		{ 0x5f00, VM_FAULT_HWPOISON, false },		// poisoned
		{ 0x1f00 | (8u << 13), VM_FAULT_SIGBUS, false },	// an unknown marker bit
		{ 0x1f00, VM_FAULT_SIGBUS, true },		// a marker without bits
		{ (28u << 8) | static_cast<u32>(pfn << 13), 0, false },	// migration, read
		{ (30u << 8) | static_cast<u32>(pfn << 13), 0, false },	// migration, write
	};

	for (auto &c : cases) {
		warn_count = 0;
		migration_waits = 0;
		set_pte(p, __pte(c.entry));
		EXPECT_EQ(handle_mm_fault(&area, a, FAULT_FLAG_WRITE, nullptr), c.result) << std::hex << c.entry;
		EXPECT_EQ(warn_count != 0, c.warns) << std::hex << c.entry;
		EXPECT_EQ(migration_waits, c.result == 0 ? 1 : 0) << std::hex << c.entry;
		EXPECT_EQ(pte_val(*p), c.entry);	// nothing is changed under the waiter
	}
	set_pte(p, pfn_pte(pfn, __pgprot(PROT_PRIVATE)));
}

// Getting and pinning user pages, through the real fault code: the current
// task's space is the fixture's, its areas found by the fake find_vma.
class Gup : public Faults {
protected:
	page *pages[4] = {};
	mm_struct *saved_mm;

	void SetUp() override
	{
		Faults::SetUp();
		saved_mm = get_current()->mm;
		get_current()->mm = &mm;
		walk_areas[0] = &area;
		pins_acquired = pins_released = 0;
		folios_dirtied = folios_accessed = 0;
		test_log_clear();
	}
	void TearDown() override
	{
		for (auto *&a : walk_areas)
			a = nullptr;
		get_current()->mm = saved_mm;
		EXPECT_EQ(test_locks_held(), 0);
		Faults::TearDown();
	}
	int refs(unsigned long addr) { return page_ref_count(&records[pte_pfn(__pte(entry(addr)))]); }
};

// Caller bugs are refused with EINVAL and warned about once per kind; the
// fast entry points check their range.
TEST_F(Gup, ArgumentCheckRefusesCallerBugs)
{
	const unsigned long a = 0x400000;
	int locked_twice = 2;
	const struct {
		const char *what;
		std::function<long(page **)> call;
		bool warns = true;	// the first time: a check shared with the case before does not
	} cases[] = {
		{ "internal bit", [](page **p) { return get_user_pages(a, 1, FOLL_TOUCH, p); } },
		{ "locked not 1", [&](page **p) { return get_user_pages_remote(&mm, a, 1, 0, p, &locked_twice); } },
		{ "get and pin", [](page **p) { return pin_user_pages(a, 1, FOLL_GET, p); } },
		{ "long-term without pin", [](page **p) { return get_user_pages(a, 1, FOLL_LONGTERM, p); } },
		{ "pin without pages", [](page **) { return pin_user_pages(a, 1, 0, nullptr); } },
		{ "get without pages", [](page **) { return static_cast<long>(get_user_pages_fast(a, 1, 0, nullptr)); }, false },
		{ "long-term peer DMA", [](page **p) { return pin_user_pages(a, 1, FOLL_LONGTERM | FOLL_PCI_P2PDMA, p); } },
		{ "fast: dump", [](page **p) { return static_cast<long>(get_user_pages_fast(a, 1, FOLL_DUMP, p)); } },
	};

	for (int round = 0; round < 2; round++) {
		for (auto &c : cases) {
			warn_count = 0;
			EXPECT_EQ(c.call(pages), -EINVAL) << c.what;
			EXPECT_EQ(warn_count, round == 0 && c.warns ? 1u : 0u) << c.what;
			EXPECT_EQ(pages[0], nullptr) << c.what;
		}
	}
	EXPECT_EQ(live_pages, 0);
	EXPECT_EQ(get_user_pages_fast(0x7ffff000, 2, 0, pages), -EFAULT);
	EXPECT_EQ(get_user_pages_fast(~PG + 1, 2, 0, pages), -EOVERFLOW);
	EXPECT_EQ(pin_user_pages_fast(0x7ffff000, 2, 0, pages), -EFAULT);

	// What the pin entry points add is what allows a long-term pin.
	ASSERT_EQ(pin_user_pages(a, 1, FOLL_LONGTERM | FOLL_WRITE, pages), 1);
	EXPECT_EQ(refs(a), 1 + 1024);
	// The lockless attempt takes nothing here; the fast path then does.
	page *more[2] = {};
	EXPECT_EQ(get_user_pages_fast_only(a, 1, 0, more), 0);
	EXPECT_EQ(more[0], nullptr);
	EXPECT_EQ(get_user_pages_fast(a, 1, 0, more), 1);
	EXPECT_EQ(more[0], pages[0]);
	put_page(more[0]);
	unpin_user_page(pages[0]);
	EXPECT_EQ(refs(a), 1);
}

// A core dump gets no zero pages for holes: untouched memory and zero-page
// entries fail with EFAULT, where an ordinary read gets the zero page.
TEST_F(Gup, DumpRefusesHolesAndTheZeroPage)
{
	const unsigned long a = 0x401000;

	EXPECT_EQ(get_user_pages(a, 1, FOLL_DUMP, pages), -EFAULT);
	EXPECT_EQ(entry(a), 0u);
	EXPECT_EQ(live_pages, 0);
	EXPECT_EQ(get_user_pages(a, 1, FOLL_NOFAULT, pages), -EFAULT);
	EXPECT_EQ(entry(a), 0u);

	ASSERT_EQ(get_user_pages(a, 1, 0, pages), 1);
	EXPECT_EQ(pages[0], &records[0]);
	EXPECT_EQ(page_ref_count(&records[0]), 2);
	put_page(pages[0]);
	EXPECT_EQ(get_user_pages(a, 1, FOLL_DUMP, pages + 1), -EFAULT);
	EXPECT_EQ(pages[1], nullptr);

	// A write replaces the zero page; the dump then gets the page.
	ASSERT_EQ(get_user_pages(a, 1, FOLL_WRITE, pages), 1);
	EXPECT_NE(pages[0], &records[0]);
	EXPECT_EQ(pte_pfn(__pte(entry(a))), page_to_pfn(pages[0]));
	EXPECT_TRUE(entry(a) & _PAGE_WRITE);
	EXPECT_EQ(page_address(pages[0]) == user(a), true);
	put_page(pages[0]);
	ASSERT_EQ(get_user_pages(a, 1, FOLL_DUMP, pages), 1);
	put_page(pages[0]);
	EXPECT_EQ(refs(a), 1);
	EXPECT_EQ(live_pages, 2);
}

// A small page pinned counts 1024 references a pin; the zero page is never
// counted. The space is marked as having pinned pages.
TEST_F(Gup, PinsCountTheBias)
{
	const unsigned long a = 0x402000, b = 0x403000, zero = 0x404000;

	ASSERT_EQ(get_user_pages(a, 2, FOLL_WRITE, pages), 2);
	put_page(pages[0]);
	put_page(pages[1]);
	EXPECT_FALSE(mm.flags & MMF_HAS_PINNED);

	ASSERT_EQ(pin_user_pages(a, 1, 0, pages), 1);
	EXPECT_TRUE(mm.flags & MMF_HAS_PINNED);
	ASSERT_EQ(pin_user_pages(a, 2, 0, pages + 1), 2);
	EXPECT_EQ(pages[1], pages[0]);
	EXPECT_EQ(refs(a), 1 + 2 * 1024);
	EXPECT_EQ(refs(b), 1 + 1024);
	folio_add_pin(page_folio(pages[0]));
	EXPECT_EQ(refs(a), 1 + 3 * 1024);
	EXPECT_EQ(pins_acquired, 4);
	unpin_user_page(pages[0]);
	EXPECT_EQ(refs(a), 1 + 2 * 1024);

	// An array: consecutive entries of one folio go in one step, holes are
	// skipped; an error passed as a count is refused.
	page *list[4] = { pages[0], pages[1], nullptr, pages[2] };
	warn_count = 0;
	unpin_user_pages(list, static_cast<unsigned long>(-EFAULT));
	EXPECT_EQ(warn_count, 1u);
	EXPECT_EQ(refs(a), 1 + 2 * 1024);
	unpin_user_pages(list, 4);
	EXPECT_EQ(refs(a), 1);
	EXPECT_EQ(refs(b), 1);
	EXPECT_EQ(pins_released, 4);

	ASSERT_EQ(pin_user_pages(zero, 1, 0, pages), 1);
	EXPECT_EQ(pages[0], &records[0]);
	EXPECT_EQ(page_ref_count(&records[0]), 1);
	unpin_user_page(pages[0]);
	EXPECT_EQ(page_ref_count(&records[0]), 1);
	EXPECT_EQ(pins_acquired, 4);
	EXPECT_EQ(pins_released, 4);
}

// Unpinning with make_dirty dirties clean folios under their lock and leaves
// dirty ones alone.
TEST_F(Gup, UnpinDirtiesOnlyCleanFolios)
{
	const unsigned long a = 0x405000;

	ASSERT_EQ(pin_user_pages(a, 2, FOLL_WRITE, pages), 2);
	folio_set_flag(page_folio(pages[1]), PG_dirty);
	folio_set_flag(page_folio(pages[1]), PG_locked);	// locking it would fail the fake
	folios_dirtied = 0;
	unpin_user_pages_dirty_lock(pages, 2, true);
	EXPECT_EQ(folios_dirtied, 1);
	EXPECT_TRUE(folio_test_dirty(page_folio(pages[0])));
	EXPECT_FALSE(folio_test_locked(page_folio(pages[0])));
	folio_clear_flag(page_folio(pages[1]), PG_locked);
	EXPECT_EQ(refs(a), 1);
	EXPECT_EQ(refs(a + PG), 1);
}

// A read-only pin of an anonymous page still shared with a forked child
// unshares it first: the pin holds this space's own copy, which later writes
// by either side cannot replace. A plain reference takes the shared page.
TEST_F(Gup, ReadOnlyPinOfASharedPageUnsharesIt)
{
	const unsigned long a = 0x406000;
	unsigned long old = shared_after_fork(a, 1);
	memset(user(a), 0x6b, PG);

	ASSERT_EQ(get_user_pages(a, 1, 0, pages), 1);
	EXPECT_EQ(page_to_pfn(pages[0]), old);
	put_page(pages[0]);

	ASSERT_EQ(pin_user_pages(a, 1, 0, pages), 1);
	unsigned long copy = page_to_pfn(pages[0]);
	EXPECT_NE(copy, old);
	EXPECT_EQ(pte_pfn(__pte(entry(a))), copy);
	EXPECT_FALSE(entry(a) & _PAGE_WRITE);
	EXPECT_TRUE(PageAnonExclusive(pages[0]));
	EXPECT_EQ(static_cast<u8 *>(page_address(pages[0]))[PG - 1], 0x6b);
	EXPECT_EQ(records[old]._refcount.counter, 1);	// the child's
	unpin_user_page(pages[0]);
	EXPECT_EQ(refs(a), 1);
}

// The flag check: forced writes only make private copies, forced reads need
// VM_MAYREAD; raw-frame and I/O areas are never handed out; FOLL_ANON takes
// anonymous areas only.
TEST_F(Gup, FlagCheckAndForcedAccess)
{
	vm_area_struct ro = anon_area(0x1000000, 0x1002000, VM_READ | VM_MAYREAD | VM_MAYWRITE, PROT_PRIVATE);
	vm_area_struct shared = anon_area(0x1002000, 0x1003000, VM_READ | VM_SHARED | VM_MAYREAD | VM_MAYSHARE,
					  PROT_PRIVATE);
	vm_area_struct none = anon_area(0x1003000, 0x1004000, VM_MAYREAD, PROT_PRIVATE);
	walk_areas[1] = &ro;
	walk_areas[2] = &shared;

	EXPECT_EQ(get_user_pages(0x1000000, 1, FOLL_WRITE, pages), -EFAULT);
	ASSERT_EQ(get_user_pages(0x1000000, 1, FOLL_WRITE | FOLL_FORCE, pages), 1);
	EXPECT_FALSE(entry(0x1000000) & _PAGE_WRITE);
	EXPECT_TRUE(PageAnonExclusive(pages[0]));
	// The next forced write follows the private copy: no second copy.
	ASSERT_EQ(get_user_pages(0x1000000, 1, FOLL_WRITE | FOLL_FORCE, pages + 1), 1);
	EXPECT_EQ(pages[1], pages[0]);
	put_page(pages[0]);
	put_page(pages[1]);
	EXPECT_EQ(get_user_pages(0x1002000, 1, FOLL_WRITE | FOLL_FORCE, pages), -EFAULT);

	walk_areas[2] = &none;
	EXPECT_EQ(get_user_pages(0x1003000, 1, 0, pages), -EFAULT);
	ASSERT_EQ(get_user_pages(0x1003000, 1, FOLL_FORCE, pages), 1);
	put_page(pages[0]);
	none.vm_flags = 0;
	EXPECT_EQ(get_user_pages(0x1003000, 1, FOLL_FORCE, pages), -EFAULT);

	ro.vm_flags |= VM_IO;
	EXPECT_EQ(get_user_pages(0x1000000, 1, 0, pages), -EFAULT);
	ro.vm_flags = (ro.vm_flags & ~VM_IO) | VM_PFNMAP;
	EXPECT_EQ(get_user_pages(0x1000000, 1, 0, pages), -EFAULT);
	ro.vm_flags &= ~VM_PFNMAP;
	ro.vm_ops = &driver_ops;
	EXPECT_EQ(get_user_pages(0x1000000, 1, FOLL_ANON, pages), -EFAULT);

	// A range running into a hole gives what it got.
	ASSERT_EQ(get_user_pages(0x7ff000, 2, FOLL_WRITE, pages), 1);
	put_page(pages[0]);
}

// Stacks are not grown for a lookup: just below one the lookup fails and is
// reported, at most once an hour; further below it fails silently.
TEST_F(Gup, NoStackGrowthAndAnHourlyReport)
{
	vm_area_struct stack = anon_area(0x7f000000, 0x7f010000, RW_PRIVATE | VM_GROWSDOWN, PROT_PRIVATE);
	walk_areas[1] = &stack;
	unsigned int dumps = dump_stack_count;

	EXPECT_EQ(get_user_pages(0x7f000000 - 0x11000, 1, 0, pages), -EFAULT);
	EXPECT_EQ(strstr(test_log_text(), "GUP no longer grows the stack"), nullptr);
	EXPECT_EQ(get_user_pages(0x7f000000 - 0x1000, 1, 0, pages), -EFAULT);
	char line[128];
	snprintf(line, sizeof(line), "GUP no longer grows the stack in %s (%d): 7f000000-7f010000 (7efff000)\n",
		 get_current()->comm, task_pid_nr(get_current()));
	EXPECT_NE(strstr(test_log_text(), line), nullptr) << test_log_text();
	EXPECT_EQ(dump_stack_count, dumps + 1);
	test_log_clear();
	EXPECT_EQ(get_user_pages(0x7f000000 - 0x1000, 1, 0, pages), -EFAULT);
	EXPECT_EQ(strstr(test_log_text(), "GUP no longer grows"), nullptr);
	EXPECT_EQ(stack.vm_start, 0x7f000000ul);
	jiffies += 360000;
	EXPECT_EQ(get_user_pages(0x7f000000 - 0x1000, 1, 0, pages), -EFAULT);
	EXPECT_NE(strstr(test_log_text(), "GUP no longer grows"), nullptr);
}

// Another process's page: a remote write faults it in and marks it dirty
// through the touch; the caller's lock stays held.
TEST_F(Gup, RemoteAccessFaultsInAndTouches)
{
	const unsigned long a = 0x407000;
	int locked = 1;

	get_current()->mm = saved_mm;
	mmap_read_lock(&mm);
	ASSERT_EQ(get_user_pages_remote(&mm, a, 1, 0, pages, &locked), 1);
	EXPECT_EQ(locked, 1);
	EXPECT_EQ(pages[0], &records[0]);
	put_page(pages[0]);
	ASSERT_EQ(get_user_pages_remote(&mm, a, 1, FOLL_WRITE, pages, nullptr), 1);
	EXPECT_TRUE(entry(a) & _PAGE_WRITE);
	EXPECT_EQ(folios_accessed, 1);	// the zero page is not touched
	put_page(pages[0]);
	mmap_read_unlock(&mm);
}

// Another space's memory copied page by page: across a page boundary, into
// untouched memory (faulted in, marked dirty), up to a hole (the count so
// far), and through an area's own access operation where no page can be had.
int io_accesses;
int io_access(vm_area_struct *, unsigned long, void *buf, int len, int write)
{
	io_accesses++;
	if (!write)
		memset(buf, 0x11, static_cast<size_t>(len));
	return len;
}
const vm_operations io_ops = { .access = io_access };

TEST_F(Faults, RemoteAccessCopiesPageByPage)
{
	static bool tree_ready;
	if (!tree_ready) {
		maple_tree_init();
		tree_ready = true;
	}
	vm_area_struct io = anon_area(0x900000, 0x901000, VM_READ | VM_WRITE | VM_IO | VM_PFNMAP, PROT_PRIVATE);
	io.vm_ops = &io_ops;
	mt_init_flags(&mm.mm_mt, MM_MT_FLAGS);
	ASSERT_EQ(mtree_store_range(&mm.mm_mt, area.vm_start, area.vm_end - 1, &area, GFP_KERNEL), 0);
	ASSERT_EQ(mtree_store_range(&mm.mm_mt, io.vm_start, io.vm_end - 1, &io, GFP_KERNEL), 0);
	walk_areas[0] = &area;
	walk_areas[1] = &io;
	folios_dirtied = 0;

	const char text[] = "remote!";	// 8 bytes with the NUL
	EXPECT_EQ(access_remote_vm(&mm, 0x400ffc, const_cast<char *>(text), 8, FOLL_WRITE), 8);
	EXPECT_EQ(memcmp(user(0x400ffc), "remo", 4), 0);
	EXPECT_EQ(memcmp(user(0x401000), "te!", 4), 0);
	EXPECT_EQ(folios_dirtied, 2);
	char back[16] = {};
	EXPECT_EQ(access_remote_vm(&mm, 0x400ffc, back, 8, 0), 8);
	EXPECT_STREQ(back, text);

	// The area ends at 0x800000: four bytes, then the hole.
	memcpy(back, "abcdefgh", 8);
	EXPECT_EQ(access_remote_vm(&mm, 0x7ffffc, back, 8, FOLL_WRITE), 4);
	EXPECT_EQ(memcmp(user(0x7ffffc), "abcd", 4), 0);
	EXPECT_EQ(access_remote_vm(&mm, 0x100000, back, 8, 0), 0);

	EXPECT_EQ(access_remote_vm(&mm, 0x900010, back, 8, 0), 8);
	EXPECT_EQ(io_accesses, 1);
	EXPECT_EQ(back[7], 0x11);

	// Through a task: its space is held for the copy.
	task_struct tsk{};
	tsk.mm = &mm;
	memset(back, 0, sizeof(back));
	EXPECT_EQ(access_process_vm(&tsk, 0x400ffc, back, 8, FOLL_FORCE), 8);
	EXPECT_STREQ(back, text);
	EXPECT_EQ(atomic_read(&mm.mm_users), 0);
	tsk.mm = nullptr;
	EXPECT_EQ(access_process_vm(&tsk, 0x400ffc, back, 8, 0), 0);
	EXPECT_EQ(test_locks_held(), 0);
	EXPECT_FALSE(rwsem_is_locked(&mm.mmap_lock));
	walk_areas[0] = walk_areas[1] = nullptr;
	__mt_destroy(&mm.mm_mt);
}

} // namespace
