// The generated TLB handlers on the running processor: a page of the vmalloc
// window mapped through a private directory is reached through the refill
// handler, and the load and modify handlers set the software bits on the way.
#include <arch/irqflags.h>
#include <arch/page.h>
#include <arch/pgtable.h>
#include <arch/tlb.h>
#include <arch/tlbflush.h>
#include <vorna/ktest.h>

namespace {

constexpr unsigned long TEST_VA = 0xc0400000;

__aligned(4096) pgd_t test_pgd[PTRS_PER_PGD];
__aligned(4096) pte_t test_pt[PTRS_PER_PTE];
__aligned(4096) u32 test_pages[2][1024];

u32 frame(const void *p) { return static_cast<u32>(__pa(p)) & ~0xfffu; }

// Maps TEST_VA and the page after it to test_pages with the given software
// bits, loads test_pgd into the handlers and empties the TLB.
void map_pair(u32 bits)
{
	pgd_init(test_pgd);
	pgd_init(test_pgd + USER_PTRS_PER_PGD);
	test_pgd[pgd_index(TEST_VA)].pgd = reinterpret_cast<unsigned long>(test_pt);
	// Cached, non-coherent (attribute 3); global, as kernel mappings are.
	for (int i = 0; i < 2; i++)
		test_pt[pte_index(TEST_VA) + i] =
			__pte(frame(test_pages[i]) | (3u << _CACHE_SHIFT) | _PAGE_GLOBAL | bits);
	reinterpret_cast<void (*)(unsigned long)>(tlbmiss_handler_setup_pgd)(
		reinterpret_cast<unsigned long>(test_pgd));
	local_flush_tlb_all();
}

void unmap()
{
	local_flush_tlb_all();
	reinterpret_cast<void (*)(unsigned long)>(tlbmiss_handler_setup_pgd)(
		reinterpret_cast<unsigned long>(swapper_pg_dir));
}

volatile u32 *va(int page) { return reinterpret_cast<volatile u32 *>(TEST_VA + page * 4096); }

void refill_reads_the_page()
{
	test_pages[0][5] = 0x5a5a1234;
	test_pages[1][7] = 0x0ddba11;
	map_pair(_PAGE_PRESENT | _PAGE_ACCESSED | _PAGE_VALID);
	KTEST_EXPECT_EQ(va(0)[5], 0x5a5a1234);
	KTEST_EXPECT_EQ(va(1)[7], 0x0ddba11);
	unmap();
}

void load_handler_marks_accessed_and_valid()
{
	test_pages[1][1] = 77;
	map_pair(_PAGE_PRESENT);
	KTEST_EXPECT_EQ(va(1)[1], 77);
	KTEST_EXPECT_EQ(pte_val(test_pt[pte_index(TEST_VA) + 1]) & 0x84, 0x84);
	unmap();
}

void store_marks_modified_and_dirty()
{
	map_pair(_PAGE_PRESENT | _PAGE_WRITE);
	va(0)[3] = 0xfeed;
	KTEST_EXPECT_EQ(test_pages[0][3], 0xfeed);
	KTEST_EXPECT_EQ(pte_val(test_pt[pte_index(TEST_VA)]) & 0x18c, 0x18c);
	unmap();
}

// A valid clean entry: the store raises a modified exception.
void modify_handler_marks_dirty()
{
	map_pair(_PAGE_PRESENT | _PAGE_WRITE | _PAGE_ACCESSED | _PAGE_VALID);
	KTEST_EXPECT_EQ(va(1)[0], test_pages[1][0]);
	va(1)[0] = 0xbeef;
	KTEST_EXPECT_EQ(test_pages[1][0], 0xbeef);
	KTEST_EXPECT_EQ(pte_val(test_pt[pte_index(TEST_VA) + 1]) & 0x18c, 0x18c);
	unmap();
}

} // namespace

KTEST_SUITE(tlb, "tlb",
	{ "refill_reads_the_page", refill_reads_the_page },
	{ "load_handler_marks_accessed_and_valid", load_handler_marks_accessed_and_valid },
	{ "store_marks_modified_and_dirty", store_marks_modified_and_dirty },
	{ "modify_handler_marks_dirty", modify_handler_marks_dirty });
