// Two-level page tables: a directory of 1024 entries of 4 MiB each, pointing to
// one-page tables of 1024 entries, or to the shared empty table.
#pragma once

#include <arch/pgtable-bits.h>
#include <vorna/types.h>

struct pte_t { u32 pte; };
struct pgd_t { unsigned long pgd; };

static inline u32 pte_val(pte_t p) { return p.pte; }
static inline pte_t __pte(u32 v) { return pte_t{ v }; }
static inline unsigned long pgd_val(pgd_t p) { return p.pgd; }

constexpr unsigned int PGDIR_SHIFT = 22;
constexpr unsigned long PGDIR_SIZE = 1ul << PGDIR_SHIFT;
constexpr unsigned int PTRS_PER_PGD = 1024;
constexpr unsigned int PTRS_PER_PTE = 1024;
// Entries below this index are user space; the rest are the kernel's in every directory.
constexpr unsigned int USER_PTRS_PER_PGD = 512;

static inline unsigned int pgd_index(unsigned long addr) { return addr >> PGDIR_SHIFT; }
static inline unsigned int pte_index(unsigned long addr) { return (addr >> 12) & (PTRS_PER_PTE - 1); }

// Permanent mappings of high-memory pages: one page table's worth.
constexpr unsigned long PKMAP_BASE = 0xff800000ul;

// The kernel's reference directory and the table that stands for "nothing mapped".
extern pgd_t swapper_pg_dir[PTRS_PER_PGD];
extern pte_t invalid_pte_table[PTRS_PER_PTE];
// The page table behind PKMAP_BASE.
extern pte_t *pkmap_page_table;

// Points every entry of a directory page at the empty table.
void pgd_init(void *addr);

// Gives [start, end) of a directory page tables of its own (from boot memory).
void fixrange_init(unsigned long start, unsigned long end, pgd_t *pgd_base);
// Sets up the kernel's reference directory.
void pagetable_init();
// Before boot memory goes to the page allocator: the zero page and high memory.
void arch_mm_preinit();
void maar_init();

// One zeroed page, mapped wherever a read-only zero page is wanted.
extern unsigned long empty_zero_page;
extern unsigned long zero_page_mask;
