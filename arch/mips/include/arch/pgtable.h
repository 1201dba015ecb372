// Two-level page tables: a directory of 1024 entries of 4 MiB each, pointing to
// one-page tables of 1024 entries, or to the shared empty table.
#pragma once

#include <arch/cacheflush.h>
#include <arch/page.h>
#include <arch/pgtable-bits.h>
#include <arch/setup.h>
#include <arch/tlb.h>
#include <vorna/compiler.h>
#include <vorna/types.h>

struct pte_t { u32 pte; };
struct pgd_t { unsigned long pgd; };
// The bits of an entry besides its frame number.
struct pgprot_t { u32 pgprot; };

constexpr u32 pte_val(pte_t p) { return p.pte; }
constexpr pte_t __pte(u32 v) { return pte_t{ v }; }
constexpr unsigned long pgd_val(pgd_t p) { return p.pgd; }
constexpr u32 pgprot_val(pgprot_t p) { return p.pgprot; }
constexpr pgprot_t __pgprot(u32 v) { return pgprot_t{ v }; }

// A kernel mapping of ordinary memory but its cacheability: present, writable,
// accessed, modified, global, valid and dirty.
constexpr u32 __PAGE_KERNEL = _PAGE_PRESENT | _PAGE_WRITE | _PAGE_ACCESSED | _PAGE_MODIFIED |
			      _PAGE_GLOBAL | _PAGE_VALID | _PAGE_DIRTY;
static_assert(__PAGE_KERNEL == 0x1cf);
// Cached the way ordinary memory is; the cache probe sets that attribute once
// per boot, so this is a value, not a constant.
#define PAGE_KERNEL __pgprot(__PAGE_KERNEL | static_cast<u32>(_page_cachable_default))

constexpr pte_t pfn_pte(unsigned long pfn, pgprot_t prot)
{
	return __pte(static_cast<u32>(pfn << _PFN_SHIFT) | pgprot_val(prot));
}
constexpr unsigned long pte_pfn(pte_t p) { return pte_val(p) >> _PFN_SHIFT; }
constexpr bool pte_present(pte_t p) { return pte_val(p) & _PAGE_PRESENT; }
// An entry holding at most the global bit maps nothing.
constexpr bool pte_none(pte_t p) { return !(pte_val(p) & ~_PAGE_GLOBAL); }

// Entry states. Young sets accessed and, unless reads are inhibited, the
// hardware valid bit; old clears both, so the next access traps. Dirty sets
// modified and, on a writable entry, the hardware dirty bit; writable sets
// write and, on a modified entry, the hardware dirty bit: a clean writable
// page takes one trap on its first store, which only sets the bits.
constexpr bool pte_write(pte_t p) { return pte_val(p) & _PAGE_WRITE; }
constexpr bool pte_dirty(pte_t p) { return pte_val(p) & _PAGE_MODIFIED; }
constexpr bool pte_young(pte_t p) { return pte_val(p) & _PAGE_ACCESSED; }
constexpr pte_t pte_mkyoung(pte_t p)
{
	u32 v = pte_val(p) | _PAGE_ACCESSED;
	return __pte((v & _PAGE_NO_READ) ? v : v | _PAGE_VALID);
}
constexpr pte_t pte_mkold(pte_t p) { return __pte(pte_val(p) & ~(_PAGE_ACCESSED | _PAGE_VALID)); }
constexpr pte_t pte_mkdirty(pte_t p)
{
	u32 v = pte_val(p) | _PAGE_MODIFIED;
	return __pte((v & _PAGE_WRITE) ? v | _PAGE_DIRTY : v);
}
constexpr pte_t pte_mkclean(pte_t p) { return __pte(pte_val(p) & ~(_PAGE_MODIFIED | _PAGE_DIRTY)); }
constexpr pte_t pte_mkwrite(pte_t p)
{
	u32 v = pte_val(p) | _PAGE_WRITE;
	return __pte((v & _PAGE_MODIFIED) ? v | _PAGE_DIRTY : v);
}
constexpr pte_t pte_wrprotect(pte_t p) { return __pte(pte_val(p) & ~(_PAGE_WRITE | _PAGE_DIRTY)); }
static_assert((_PAGE_ACCESSED | _PAGE_VALID) == 0x084);

// What a protection change keeps of an entry: its frame, its accessed and
// modified state and its cache attribute (a driver may have made it uncached).
constexpr u32 _PAGE_CHG_MASK = ~((1u << _CACHE_SHIFT) - 1) | _PAGE_ACCESSED | _PAGE_MODIFIED;
static_assert(_PAGE_CHG_MASK == 0xfffffe0c);

// The entry with a new protection. The hardware valid and dirty bits follow
// from the kept state and the new rights, so a page that becomes unreadable or
// read-only traps on its next access.
constexpr pte_t pte_modify(pte_t p, u32 newprot)
{
	u32 v = (pte_val(p) & _PAGE_CHG_MASK) | (newprot & ~_PAGE_CHG_MASK & ~(_PAGE_VALID | _PAGE_DIRTY));

	if ((v & _PAGE_ACCESSED) && !(v & _PAGE_NO_READ))
		v |= _PAGE_VALID;
	if ((v & _PAGE_MODIFIED) && (v & _PAGE_WRITE))
		v |= _PAGE_DIRTY;
	return __pte(v);
}

constexpr unsigned int PGDIR_SHIFT = 22;
constexpr unsigned long PGDIR_SIZE = 1ul << PGDIR_SHIFT;
constexpr unsigned int PTRS_PER_PGD = 1024;
constexpr unsigned int PTRS_PER_PTE = 1024;
// Entries below this index are user space; the rest are the kernel's in every directory.
constexpr unsigned int USER_PTRS_PER_PGD = 512;

static inline unsigned int pgd_index(unsigned long addr) { return addr >> PGDIR_SHIFT; }
static inline unsigned int pte_index(unsigned long addr)
{
	return (addr >> PAGE_SHIFT) & (PTRS_PER_PTE - 1);
}

// Permanent mappings of high-memory pages: one page table's worth.
constexpr unsigned long PKMAP_BASE = 0xff800000ul;

// The kernel's reference directory and the table that stands for "nothing mapped".
extern pgd_t swapper_pg_dir[PTRS_PER_PGD];
extern pte_t invalid_pte_table[PTRS_PER_PTE];
// The page table behind PKMAP_BASE.
extern pte_t *pkmap_page_table;

// Directory entries of user spaces: the empty table, a page table's kernel
// address, or bad (low bits set).
static inline bool pgd_none(pgd_t d) { return pgd_val(d) == reinterpret_cast<unsigned long>(invalid_pte_table); }
static inline bool pgd_bad(pgd_t d) { return pgd_val(d) & (PAGE_SIZE - 1); }
static inline pte_t *pgd_page_table(pgd_t d) { return reinterpret_cast<pte_t *>(pgd_val(d)); }

// The reference directory's entry for a kernel address.
static inline pgd_t *pgd_offset_k(unsigned long addr) { return &swapper_pg_dir[pgd_index(addr)]; }
// The entry of addr in the table the directory entry points to (at worst the
// empty table, which must never be written).
static inline pte_t *pte_offset_kernel(pgd_t *pgd, unsigned long addr)
{
	return reinterpret_cast<pte_t *>(pgd_val(*pgd)) + pte_index(addr);
}

// The entry of a kernel address whose table is known to exist (fixed and
// permanent mappings, whose tables start-up makes).
static inline pte_t *virt_to_kpte(unsigned long addr)
{
	return pte_offset_kernel(pgd_offset_k(addr), addr);
}

// Reads an entry once: the walker, the refill handler and other CPUs read it too.
static inline pte_t ptep_get(const pte_t *ptep) { return __pte(READ_ONCE(ptep->pte)); }

// The other entry of ptep's even/odd pair: the TLB loads both as one entry.
static inline pte_t *pte_partner(pte_t *ptep)
{
	return reinterpret_cast<pte_t *>(reinterpret_cast<uintptr_t>(ptep) ^ sizeof(pte_t));
}

// Writes an entry. The TLB gives a pair the global bit only when both halves
// have it, so a global entry makes an empty partner global-only; the partner
// may belong to another owner's range, hence the compare-and-swap. The hardware
// page walker is stopped meanwhile: it must never load a half-written pair.
static inline void set_pte(pte_t *ptep, pte_t pte)
{
	htw_stop();
	WRITE_ONCE(ptep->pte, pte_val(pte));
	if (pte_val(pte) & _PAGE_GLOBAL) {
		u32 expected = 0;
		__atomic_compare_exchange_n(&pte_partner(ptep)->pte, &expected, _PAGE_GLOBAL, false,
					    __ATOMIC_RELAXED, __ATOMIC_RELAXED);
	}
	htw_start();
}

// Empties an entry, keeping the global bit while its partner is global, with
// the walker stopped as for set_pte.
static inline void pte_clear(pte_t *ptep)
{
	htw_stop();
	WRITE_ONCE(ptep->pte, (READ_ONCE(pte_partner(ptep)->pte) & _PAGE_GLOBAL) ? _PAGE_GLOBAL : 0);
	htw_start();
}

// Points every entry of a directory page at the empty table.
void pgd_init(void *addr);

// A process's page directory: its user half empty, its kernel half that of
// the reference directory; null when memory is short.
struct mm_struct;
pgd_t *pgd_alloc(mm_struct *mm);
void pgd_free(mm_struct *mm, pgd_t *pgd);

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
// The frame of the first zero page, recorded at start-up (init_zero_pfn), and
// the zero page whose cache colour suits a user address.
extern unsigned long zero_pfn;
static inline bool is_zero_pfn(unsigned long pfn) { return pfn - zero_pfn <= (zero_page_mask >> PAGE_SHIFT); }
static inline unsigned long my_zero_pfn(unsigned long addr) { return zero_pfn + ((addr & zero_page_mask) >> PAGE_SHIFT); }

// A new protection for an area, keeping the uncached or write-combining
// attribute a driver gave the old one.
static inline pgprot_t pgprot_modify(pgprot_t oldprot, pgprot_t newprot)
{
	u32 prot = pgprot_val(oldprot) & _CACHE_MASK;

	if (prot == _CACHE_UNCACHED || prot == _CACHE_UNCACHED_ACCELERATED)
		return __pgprot((pgprot_val(newprot) & ~_CACHE_MASK) | prot);
	return newprot;
}
