// One user page for in-kernel tests of the user copies.
#include "user_page_ktest.h"

#include <arch/page.h>
#include <arch/pgtable.h>
#include <arch/setup.h>
#include <arch/tlbflush.h>
#include <vorna/string.h>

namespace {

__aligned(4096) pgd_t user_pgd[PTRS_PER_PGD];
__aligned(4096) pte_t user_pt[PTRS_PER_PTE];
__aligned(4096) u8 user_page[4096];

}

u8 *map_user_page(unsigned long va)
{
	pgd_init(user_pgd);
	memcpy(user_pgd + USER_PTRS_PER_PGD, swapper_pg_dir + USER_PTRS_PER_PGD,
	       USER_PTRS_PER_PGD * sizeof(pgd_t));
	memset(user_pt, 0, sizeof(user_pt));
	user_pgd[pgd_index(va)].pgd = reinterpret_cast<unsigned long>(user_pt);
	// Global, so that it matches whatever ASID the boot task runs with.
	user_pt[pte_index(va)] = __pte((static_cast<u32>(__pa(user_page)) & ~0xfffu) |
		(3u << _CACHE_SHIFT) | _PAGE_GLOBAL | _PAGE_PRESENT | _PAGE_WRITE | _PAGE_ACCESSED |
		_PAGE_MODIFIED | _PAGE_VALID | _PAGE_DIRTY);
	local_flush_tlb_all();
	reinterpret_cast<void (*)(unsigned long)>(tlbmiss_handler_setup_pgd)(
		reinterpret_cast<unsigned long>(user_pgd));
	return reinterpret_cast<u8 *>(va);
}

void unmap_user_page()
{
	local_flush_tlb_all();
	reinterpret_cast<void (*)(unsigned long)>(tlbmiss_handler_setup_pgd)(
		reinterpret_cast<unsigned long>(swapper_pg_dir));
}
