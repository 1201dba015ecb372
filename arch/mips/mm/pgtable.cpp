// The kernel's reference page directory and the shared empty page table.
#include <arch/page.h>
#include <arch/pgtable.h>
#include <vorna/compiler.h>
#include <vorna/gfp.h>
#include <vorna/init.h>
#include <vorna/memblock.h>
#include <vorna/panic.h>
#include <vorna/string.h>

// Page-aligned and zero-initialised: every process directory copies its kernel
// half from here.
__aligned(PAGE_SIZE) pgd_t swapper_pg_dir[PTRS_PER_PGD];
// Stands for "nothing mapped": all its entries are 0 (not present, not valid),
// so a walk through it loads an invalid pair and the fault takes the slow path.
__aligned(PAGE_SIZE) pte_t invalid_pte_table[PTRS_PER_PTE];
pte_t *pkmap_page_table;

// Fills one half of a directory (512 entries), eight at a time.
void pgd_init(void *addr)
{
	unsigned long *p = static_cast<unsigned long *>(addr);
	unsigned long entry = reinterpret_cast<unsigned long>(invalid_pte_table);
	unsigned long *end = p + USER_PTRS_PER_PGD;

	for (; p < end; p += 8) {
		p[0] = entry;
		p[1] = entry;
		p[2] = entry;
		p[3] = entry;
		p[4] = entry;
		p[5] = entry;
		p[6] = entry;
		p[7] = entry;
	}
}

pgd_t *pgd_alloc(mm_struct *mm)
{
	(void)mm;
	static_assert(PTRS_PER_PGD * sizeof(pgd_t) == PAGE_SIZE);
	auto *pgd = reinterpret_cast<pgd_t *>(__get_free_page(GFP_KERNEL));

	if (!pgd)
		return nullptr;
	pgd_init(pgd);
	memcpy(pgd + USER_PTRS_PER_PGD, swapper_pg_dir + USER_PTRS_PER_PGD,
	       (PTRS_PER_PGD - USER_PTRS_PER_PGD) * sizeof(pgd_t));
	return pgd;
}

void pgd_free(mm_struct *mm, pgd_t *pgd)
{
	(void)mm;
	free_page(reinterpret_cast<unsigned long>(pgd));
}

void __init fixrange_init(unsigned long start, unsigned long end, pgd_t *pgd_base)
{
	unsigned long vaddr = start & ~(PGDIR_SIZE - 1);

	for (; vaddr < end && vaddr >= (start & ~(PGDIR_SIZE - 1)); vaddr += PGDIR_SIZE) {
		pgd_t *pgd = pgd_base + pgd_index(vaddr);

		if (pgd->pgd != reinterpret_cast<unsigned long>(invalid_pte_table))
			continue;
		void *table = memblock_alloc(PAGE_SIZE, PAGE_SIZE);
		if (!table)
			panic("%s: Failed to allocate %lu bytes align=%lx\n", "fixrange_init", PAGE_SIZE,
			      PAGE_SIZE);
		pgd->pgd = reinterpret_cast<unsigned long>(table);
	}
}

void __init pagetable_init()
{
	pgd_init(swapper_pg_dir);
	pgd_init(swapper_pg_dir + USER_PTRS_PER_PGD);
	// The fixed-map and permanent-map areas.
	fixrange_init(0xffc00000ul, 0xfffe1000ul, swapper_pg_dir);
	fixrange_init(PKMAP_BASE, PKMAP_BASE + PGDIR_SIZE, swapper_pg_dir);
	pkmap_page_table = reinterpret_cast<pte_t *>(swapper_pg_dir[pgd_index(PKMAP_BASE)].pgd);
}
