// The kernel page tables of the vmalloc window on a host: a directory and
// tables in host memory, a small page map, and recording fakes for the cache
// update, the TLB flush and the area lookup of I/O remapping.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <arch/cacheflush.h>
#include <arch/pgtable.h>
#include <arch/tlb.h>
#include <arch/tlbflush.h>
#include <vorna/errno.h>
#include <vorna/mmzone.h>
#include <vorna/vmalloc.h>
#include <test_support.h>
#include <vector>
#include <warn_record.h>

constexpr unsigned long NR_TEST_PAGES = 64;

pgd_t swapper_pg_dir[PTRS_PER_PGD];
pte_t invalid_pte_table[PTRS_PER_PTE];
page *mem_map;
unsigned long max_mapnr;
unsigned long _page_cachable_default = 3u << 9;
void (*__flush_cache_vmap)();
void (*__flush_cache_vunmap)();

namespace {

page page_records[NR_TEST_PAGES];
std::vector<unsigned long> cache_updates;
std::vector<std::pair<unsigned long, unsigned long>> flushes;
std::vector<void *> tables;
vm_struct io_area;
bool io_area_present;

} // namespace

void __update_cache(unsigned long address, u32) { cache_updates.push_back(address); }
void flush_tlb_kernel_range(unsigned long start, unsigned long end) { flushes.push_back({start, end}); }
void htw_stop() {}
void htw_start() {}

unsigned long get_zeroed_page_noprof(gfp_t)
{
	void *p = aligned_alloc(4096, 4096);

	memset(p, 0, 4096);
	tables.push_back(p);
	return reinterpret_cast<unsigned long>(p);
}

void free_pages(unsigned long addr, unsigned int) { free(reinterpret_cast<void *>(addr)); }

vm_struct *find_vm_area(const void *addr)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	unsigned long s = reinterpret_cast<unsigned long>(io_area.addr);

	return io_area_present && a >= s && a < s + io_area.size ? &io_area : nullptr;
}

namespace {

constexpr unsigned long PG = 4096;
constexpr u32 PROT = _PAGE_PRESENT | _PAGE_WRITE | _PAGE_GLOBAL | _PAGE_VALID | _PAGE_DIRTY;

u32 entry(unsigned long addr)
{
	unsigned long table = swapper_pg_dir[pgd_index(addr)].pgd;

	if (table == reinterpret_cast<unsigned long>(invalid_pte_table))
		return 0;
	return reinterpret_cast<pte_t *>(table)[pte_index(addr)].pte;
}

class VmallocPgtable : public ::testing::Test {
protected:
	void SetUp() override
	{
		for (auto &pgd : swapper_pg_dir)
			pgd.pgd = reinterpret_cast<unsigned long>(invalid_pte_table);
		mem_map = page_records;
		max_mapnr = NR_TEST_PAGES;
		cache_updates.clear();
		flushes.clear();
		io_area_present = false;
		warn_count = 0;
	}

	void TearDown() override
	{
		for (void *t : tables)
			free(t);
		tables.clear();
	}

	page *pg(unsigned long pfn) { return &page_records[pfn]; }
};

// Three pages across a 4 MiB boundary: both tables are made, each entry holds
// its frame and the protection, and the odd partner of the last global entry
// becomes global so the TLB pair is consistent.
TEST_F(VmallocPgtable, MapsPagesAcrossTables)
{
	const unsigned long a = 0xc03fe000;
	page *pages[] = {pg(5), pg(9), pg(12)};

	ASSERT_EQ(vmap_pages_range_noflush(a, a + 3 * PG, PROT, pages, 12), 0);
	EXPECT_EQ(tables.size(), 2u);
	EXPECT_EQ(entry(a), (5u << 12) | PROT);
	EXPECT_EQ(entry(a + PG), (9u << 12) | PROT);
	EXPECT_EQ(entry(a + 2 * PG), (12u << 12) | PROT);
	EXPECT_EQ(entry(a + 3 * PG), _PAGE_GLOBAL) << "partner of a global entry";
	EXPECT_EQ(entry(a - PG), 0u) << "not a partner of the range";
	EXPECT_EQ(cache_updates, (std::vector<unsigned long>{a, a + PG, a + 2 * PG}));
	for (int i = 0; i < 3; i++)
		EXPECT_EQ(vmalloc_to_page(reinterpret_cast<void *>(a + i * PG + 77)), pages[i]);
	EXPECT_EQ(vmalloc_to_pfn(reinterpret_cast<void *>(a + PG)), 9u);
	EXPECT_TRUE(flushes.empty()) << "mapping never flushes";

	// The partner holds only the global bit: it counts as empty.
	page *next[] = {pg(20)};
	EXPECT_EQ(vmap_pages_range_noflush(a + 3 * PG, a + 4 * PG, PROT, next, 12), 0);
	EXPECT_EQ(entry(a + 3 * PG), (20u << 12) | PROT);
	EXPECT_EQ(warn_count, 0u);
}

TEST_F(VmallocPgtable, RefusesLiveEntriesAndBadPages)
{
	const unsigned long a = 0xc0010000;
	page *one[] = {pg(3)};
	ASSERT_EQ(vmap_pages_range_noflush(a + 2 * PG, a + 3 * PG, PROT, one, 12), 0);

	// Over a live entry: the pages before it stay mapped for the caller to clear.
	page *three[] = {pg(4), pg(6), pg(7)};
	EXPECT_EQ(vmap_pages_range_noflush(a, a + 3 * PG, PROT, three, 12), -ENOMEM);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_EQ(entry(a), (4u << 12) | PROT);
	EXPECT_EQ(entry(a + 2 * PG), (3u << 12) | PROT) << "the live entry is untouched";

	page *bad[] = {nullptr, pg(0) + NR_TEST_PAGES};
	EXPECT_EQ(vmap_pages_range_noflush(a + 8 * PG, a + 9 * PG, PROT, &bad[0], 12), -ENOMEM);
	EXPECT_EQ(vmap_pages_range_noflush(a + 8 * PG, a + 9 * PG, PROT, &bad[1], 12), -ENOMEM);
	EXPECT_EQ(warn_count, 3u);
	EXPECT_EQ(entry(a + 8 * PG), 0u);
}

// Clearing keeps the global bit where the partner is global, so the TLB pair
// stays consistent; only vunmap_range flushes, once for the range.
TEST_F(VmallocPgtable, ClearsEntries)
{
	const unsigned long a = 0xc0020000;
	page *pages[] = {pg(1), pg(2), pg(3), pg(4)};
	ASSERT_EQ(vmap_pages_range_noflush(a, a + 4 * PG, PROT, pages, 12), 0);

	vunmap_range_noflush(a, a + PG);
	EXPECT_EQ(entry(a), _PAGE_GLOBAL) << "its partner is still mapped";
	EXPECT_EQ(vmalloc_to_page(reinterpret_cast<void *>(a)), nullptr);
	EXPECT_TRUE(flushes.empty());

	vunmap_range(a + PG, a + 4 * PG);
	EXPECT_EQ(entry(a + PG), _PAGE_GLOBAL);
	EXPECT_EQ(entry(a + 3 * PG), _PAGE_GLOBAL);
	ASSERT_EQ(flushes.size(), 1u);
	EXPECT_EQ(flushes[0], std::make_pair(a + PG, a + 4 * PG));
	// Ranges without a table are skipped.
	vunmap_range_noflush(0xd0000000, 0xd0800000);
	EXPECT_EQ(tables.size(), 1u);
	EXPECT_EQ(warn_count, 0u);
	EXPECT_EQ(vmalloc_to_page(reinterpret_cast<void *>(0xd0000000)), nullptr);
}

TEST_F(VmallocPgtable, IoremapMatchesItsArea)
{
	const unsigned long a = 0xc0100000;
	io_area.addr = reinterpret_cast<void *>(a);
	io_area.size = 3 * PG;	// two pages and the guard page
	io_area.flags = VM_ALLOC;
	io_area_present = true;

	EXPECT_EQ(ioremap_page_range(a, a + 2 * PG, 0x1f000000, PROT), -EINVAL) << "not an I/O area";
	io_area.flags = VM_IOREMAP;
	EXPECT_EQ(ioremap_page_range(a, a + PG, 0x1f000000, PROT), -ERANGE) << "one page short";
	EXPECT_EQ(ioremap_page_range(a, a + 3 * PG, 0x1f000000, PROT), -ERANGE) << "over the guard page";
	EXPECT_EQ(warn_count, 2u) << "each report is given once";
	EXPECT_EQ(entry(a), 0u);

	EXPECT_EQ(ioremap_page_range(a, a + 2 * PG, 0x1f000000, PROT), 0);
	EXPECT_EQ(entry(a), (0x1f000u << 12) | PROT);
	EXPECT_EQ(entry(a + PG), (0x1f001u << 12) | PROT);
}

} // namespace
