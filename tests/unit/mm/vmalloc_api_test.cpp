// vmalloc, vmap and vfree over the real area layer on a host: early areas,
// the reserved sizes, the freeing paths with their reports, and allocation
// failures that leave nothing behind. Pages come from a counting fake; the
// page tables and the vmap blocks are recording fakes.
//
// The file under test is part of this one so that the early list and the
// page counter can be seen.
#include "../../../mm/vmalloc.cpp"

#include <gtest/gtest.h>

#include <string.h>

#include <test_support.h>
#include <vorna/ratelimit.h>
#include <vorna/start.h>
#include <vector>
#include <warn_record.h>

cpumask __cpu_possible_mask, __cpu_online_mask;
atomic_t __num_online_cpus;
atomic_long_t _totalram_pages;
bool init_on_alloc, init_on_free;
void (*__flush_cache_vmap)();
void (*__flush_cache_vunmap)();

int ___ratelimit(ratelimit_state *, const char *) { return 1; }
void mem_dump_obj(void *) {}
bool in_nmi() { return false; }
void flush_tlb_kernel_range(unsigned long, unsigned long) {}

bool queue_work_on(int, workqueue *, work_item *work)
{
	// No workers here: the item runs at once.
	work->func(work);
	return true;
}

namespace {

constexpr unsigned long PG = 4096;
constexpr unsigned int NR_PAGES = 256;

page pages_pool[NR_PAGES];
alignas(4096) u8 page_bytes[NR_PAGES][4096];
bool page_used[NR_PAGES];
long pages_out;
long fail_pages_after = -1;	// < 0: never
unsigned int bulk_calls;
std::vector<std::pair<unsigned long, unsigned long>> mapped, unmapped;
std::string alloc_warnings;

page *take_page()
{
	if (fail_pages_after == 0)
		return nullptr;
	if (fail_pages_after > 0)
		fail_pages_after--;
	for (unsigned int i = 0; i < NR_PAGES; i++) {
		if (!page_used[i]) {
			page_used[i] = true;
			pages_out++;
			return &pages_pool[i];
		}
	}
	return nullptr;
}

} // namespace

page *__alloc_pages_noprof(gfp_t, unsigned int order, int, const void *)
{
	EXPECT_EQ(order, 0u);
	return take_page();
}

unsigned long alloc_pages_bulk_noprof(gfp_t, int, const void *, int nr, page **array)
{
	unsigned long got = 0;

	bulk_calls++;
	EXPECT_LE(nr, 100) << "bulk requests stay short";
	for (int i = 0; i < nr; i++) {
		page *p = take_page();
		if (!p)
			break;
		array[i] = p;
		got++;
	}
	return got;
}

void __free_pages(page *p, unsigned int)
{
	unsigned long i = static_cast<unsigned long>(p - pages_pool);

	ASSERT_LT(i, NR_PAGES);
	ASSERT_TRUE(page_used[i]) << "page " << i << " freed twice";
	page_used[i] = false;
	pages_out--;
}

void *page_address(const page *p) { return page_bytes[p - pages_pool]; }

void warn_alloc(gfp_t gfp, const void *, const char *fmt, ...)
{
	char buf[256];
	va_list args;

	if (gfp & __GFP_NOWARN)
		return;
	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	alloc_warnings += buf;
	alloc_warnings += "\n";
}

// The page tables: the ranges mapped and cleared.
u32 pgprot_kernel() { return 0x1c3; }

int vmap_pages_range_noflush(unsigned long addr, unsigned long end, u32, page **pages, unsigned int)
{
	for (unsigned long a = addr; a < end; a += PG)
		EXPECT_TRUE(pages[(a - addr) / PG] != nullptr);
	mapped.push_back({addr, end});
	return 0;
}

void vunmap_range_noflush(unsigned long start, unsigned long end) { unmapped.push_back({start, end}); }

// The vmap blocks are not part of this test.
void vmap_block_init() {}
void purge_fragmented_blocks_allcpus() {}
void _vm_unmap_aliases(unsigned long, unsigned long, bool) {}

namespace {

vm_struct early_a, early_b, early_c, early_low;

class Vmalloc : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		system_state = SYSTEM_RUNNING;
		cpumask_set_cpu(0, &__cpu_possible_mask);
		cpumask_set_cpu(0, &__cpu_online_mask);
		atomic_set(&__num_online_cpus, 1);
		atomic_long_set(&_totalram_pages, NR_PAGES);

		// Fixed and chosen places before start-up: one area below the window,
		// two fixed ones inside it and one placed by alignment.
		early_low.addr = reinterpret_cast<void *>(VMALLOC_START - 16 * PG);
		early_low.size = 8 * PG;
		vm_area_add_early(&early_low);
		early_a.addr = reinterpret_cast<void *>(VMALLOC_START + 2 * PG);
		early_a.size = 2 * PG;
		vm_area_add_early(&early_a);
		early_b.addr = reinterpret_cast<void *>(VMALLOC_START + 20 * PG);
		early_b.size = PG;
		vm_area_add_early(&early_b);
		early_c.size = 8 * PG;
		vm_area_register_early(&early_c, 16 * PG);
		vmalloc_init();
	}

	void SetUp() override
	{
		warn_count = 0;
		fail_pages_after = -1;
		alloc_warnings.clear();
		mapped.clear();
		unmapped.clear();
		bulk_calls = 0;
		pages_before = pages_out;
		vmalloc_pages_before = vmalloc_nr_pages();
	}

	void TearDown() override
	{
		EXPECT_EQ(pages_out, pages_before) << "every page went back";
		EXPECT_EQ(vmalloc_nr_pages(), vmalloc_pages_before);
	}

	long pages_before = 0;
	unsigned long vmalloc_pages_before = 0;
};

TEST_F(Vmalloc, EarlyAreasBecomeBusy)
{
	// The chosen place is the first 16-page boundary with room for 8 pages:
	// the fixed areas at pages 2 and 20 rule out pages 0 and 16, and the area
	// below the window only pushes the search up.
	EXPECT_EQ(early_c.addr, reinterpret_cast<void *>(VMALLOC_START + 32 * PG));
	for (vm_struct *vm : {&early_low, &early_a, &early_b, &early_c})
		EXPECT_EQ(find_vm_area(static_cast<char *>(vm->addr) + vm->size - 1), vm);
	// The rest of the window is free around them.
	vm_struct *area = get_vm_area(PG, VM_IOREMAP);
	ASSERT_TRUE(area != nullptr);
	EXPECT_EQ(area->addr, reinterpret_cast<void *>(VMALLOC_START)) << "two pages with the guard";
	free_vm_area(area);
}

TEST_F(Vmalloc, ReservesGuardPageAndRequestedSize)
{
	auto *p = static_cast<char *>(vmalloc(1));
	ASSERT_TRUE(p != nullptr);
	vm_struct *vm = find_vm_area(p);
	ASSERT_TRUE(vm != nullptr);
	EXPECT_EQ(vm->size, 2 * PG);
	EXPECT_EQ(vm->nr_pages, 1u);
	EXPECT_EQ(vm->requested_size, 1u);
	EXPECT_EQ(vm->flags, VM_ALLOC);
	EXPECT_EQ(vmalloc_nr_pages(), vmalloc_pages_before + 1);
	ASSERT_EQ(mapped.size(), 1u);
	EXPECT_EQ(mapped[0].second - mapped[0].first, PG) << "the guard page is not mapped";
	vfree(p);
	EXPECT_EQ(find_vm_area(p), nullptr);
	ASSERT_EQ(unmapped.size(), 1u);
	EXPECT_EQ(unmapped[0].second - unmapped[0].first, 2 * PG) << "the whole area is cleared";
}

TEST_F(Vmalloc, PagesComeInShortBulkBatches)
{
	void *p = vmalloc(250 * PG);
	ASSERT_TRUE(p != nullptr);
	EXPECT_EQ(bulk_calls, 3u);
	EXPECT_EQ(find_vm_area(p)->nr_pages, 250u);
	vfree(p);
}

// A shortage of pages gives everything back and reports it once.
TEST_F(Vmalloc, PageShortageLeavesNothingBehind)
{
	fail_pages_after = 5;
	EXPECT_EQ(vmalloc(8 * PG), nullptr);
	EXPECT_NE(alloc_warnings.find("vmalloc error: size 20480, failed to allocate pages"), std::string::npos)
		<< alloc_warnings;
	fail_pages_after = -1;
	EXPECT_EQ(__vmalloc(NR_PAGES * PG + PG, GFP_KERNEL), nullptr);
	EXPECT_NE(alloc_warnings.find("exceeds total pages"), std::string::npos) << alloc_warnings;
	alloc_warnings.clear();
	EXPECT_EQ(__vmalloc(NR_PAGES * PG + PG, GFP_KERNEL | __GFP_NOWARN), nullptr);
	EXPECT_EQ(alloc_warnings, "");
}

// The freeing paths catch addresses that are not theirs and change nothing.
TEST_F(Vmalloc, BogusFreesOnlyWarn)
{
	auto *p = static_cast<char *>(vmalloc(2 * PG));
	ASSERT_TRUE(p != nullptr);

	EXPECT_EQ(remove_vm_area(p + 5), nullptr);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_NE(strstr(warn_text, "Trying to vfree() bad address"), nullptr) << warn_text;
	vfree(p + 5);
	EXPECT_EQ(warn_count, 3u) << "the bad address, then no area for it";
	EXPECT_TRUE(find_vm_area(p) != nullptr) << "nothing was freed";

	vfree(p + PG);	// page aligned inside: the whole area goes
	EXPECT_EQ(find_vm_area(p), nullptr);
	unsigned int warned = warn_count;
	vfree(p);
	EXPECT_EQ(warn_count, warned + 1);
	EXPECT_NE(strstr(warn_text, "Trying to vfree() nonexistent vm area"), nullptr) << warn_text;

	// An area without a record (vm_map_ram's) is not vfree's to take.
	vmap_area *va = alloc_vmap_area(PG, PG, VMALLOC_START, VMALLOC_END, NUMA_NO_NODE, GFP_KERNEL,
					VMAP_RAM, nullptr);
	ASSERT_FALSE(IS_ERR(va));
	vfree(reinterpret_cast<void *>(va->va_start));
	EXPECT_EQ(warn_count, warned + 2);
	EXPECT_EQ(find_vmap_area(va->va_start), va) << "the area is still there";
	EXPECT_EQ(find_unlink_vmap_area(va->va_start), va);
	free_vmap_area_noflush(va);
}

TEST_F(Vmalloc, VmapOwnsPagesOnlyWhenAsked)
{
	page *mine[2] = {take_page(), take_page()};

	EXPECT_EQ(vmap(mine, 2, VM_MAP | VM_FLUSH_RESET_PERMS, pgprot_kernel()), nullptr);
	EXPECT_EQ(warn_count, 1u);
	auto *v = static_cast<char *>(vmap(mine, 2, VM_MAP, pgprot_kernel()));
	ASSERT_TRUE(v != nullptr);
	EXPECT_EQ(find_vm_area(v)->size, 3 * PG);
	vunmap(v);
	EXPECT_EQ(pages_out, pages_before + 2) << "vunmap never frees pages";

	// With VM_MAP_PUT_PAGES the area takes the pages and the array.
	auto **array = static_cast<page **>(kmalloc(2 * sizeof(page *), GFP_KERNEL));
	array[0] = mine[0];
	array[1] = mine[1];
	v = static_cast<char *>(vmap(array, 2, VM_MAP | VM_MAP_PUT_PAGES, pgprot_kernel()));
	ASSERT_TRUE(v != nullptr);
	EXPECT_EQ(find_vm_area(v)->pages, array);
	vfree(v);
	EXPECT_EQ(pages_out, pages_before);
}

} // namespace
