// Non-present page-table entries: swap entries, migration entries and markers.
//
// A non-present entry that is not empty keeps bit 0 (present) clear, bit 1
// as the exclusive mark of a swapped-out anonymous page, bits 8-12 as its
// type and bits 13-31 as its offset. Types below MAX_SWAPFILES name swap
// devices; the three after them are migration entries whose offset is the
// frame under migration; the last is a marker whose offset holds its bits.
#pragma once

#include <arch/pgtable.h>
#include <vorna/mmzone.h>
#include <vorna/types.h>

constexpr unsigned int SWP_TYPE_SHIFT = 8;
constexpr u32 SWP_TYPE_MASK = 0x1f;
constexpr unsigned int SWP_OFFSET_SHIFT = 13;
constexpr u32 _PAGE_SWP_EXCLUSIVE = 0x2;

constexpr unsigned int MAX_SWAPFILES = 28;
constexpr unsigned int SWP_MIGRATION_READ = MAX_SWAPFILES;
constexpr unsigned int SWP_MIGRATION_READ_EXCLUSIVE = MAX_SWAPFILES + 1;
constexpr unsigned int SWP_MIGRATION_WRITE = MAX_SWAPFILES + 2;
constexpr unsigned int SWP_PTE_MARKER = MAX_SWAPFILES + 3;
static_assert(SWP_PTE_MARKER == SWP_TYPE_MASK);

// Marker bits.
constexpr unsigned long PTE_MARKER_POISONED = 0x2;
constexpr unsigned long PTE_MARKER_GUARD = 0x4;

// The swap entry carried in a word elsewhere (the swap cache, the slot
// tables): type in the top 6 bits, offset below.
constexpr unsigned int SWP_ENTRY_TYPE_SHIFT = 26;
constexpr unsigned long SWP_ENTRY_OFFSET_MASK = (1ul << SWP_ENTRY_TYPE_SHIFT) - 1;

struct swap_entry {
	unsigned long val;
};

constexpr swap_entry swp_entry(unsigned int type, unsigned long offset)
{
	return swap_entry{ (static_cast<unsigned long>(type) << SWP_ENTRY_TYPE_SHIFT) |
			   (offset & SWP_ENTRY_OFFSET_MASK) };
}
constexpr unsigned int swp_type(swap_entry e) { return static_cast<unsigned int>(e.val >> SWP_ENTRY_TYPE_SHIFT); }
constexpr unsigned long swp_offset(swap_entry e) { return e.val & SWP_ENTRY_OFFSET_MASK; }

// Any entry that is neither empty nor present.
constexpr bool is_swap_pte(pte_t pte) { return !pte_none(pte) && !pte_present(pte); }

constexpr bool pte_swp_exclusive(pte_t pte) { return pte_val(pte) & _PAGE_SWP_EXCLUSIVE; }
constexpr pte_t pte_swp_mkexclusive(pte_t pte) { return __pte(pte_val(pte) | _PAGE_SWP_EXCLUSIVE); }
constexpr pte_t pte_swp_clear_exclusive(pte_t pte) { return __pte(pte_val(pte) & ~_PAGE_SWP_EXCLUSIVE); }

// The exclusive mark is not part of the entry's value.
constexpr swap_entry pte_to_swp_entry(pte_t pte)
{
	u32 v = pte_val(pte_swp_clear_exclusive(pte));

	return swp_entry((v >> SWP_TYPE_SHIFT) & SWP_TYPE_MASK, v >> SWP_OFFSET_SHIFT);
}
constexpr pte_t swp_entry_to_pte(swap_entry e)
{
	return __pte(static_cast<u32>((swp_type(e) << SWP_TYPE_SHIFT) | (swp_offset(e) << SWP_OFFSET_SHIFT)));
}
static_assert(pte_val(swp_entry_to_pte(pte_to_swp_entry(__pte(0xffffff02)))) == 0xffffff00);

// Entries that name no swap device: migration entries and markers.
constexpr bool non_swap_entry(swap_entry e) { return swp_type(e) >= MAX_SWAPFILES; }

constexpr bool is_migration_entry(swap_entry e)
{
	return swp_type(e) >= SWP_MIGRATION_READ && swp_type(e) <= SWP_MIGRATION_WRITE;
}
constexpr bool is_readable_migration_entry(swap_entry e) { return swp_type(e) == SWP_MIGRATION_READ; }
constexpr bool is_writable_migration_entry(swap_entry e) { return swp_type(e) == SWP_MIGRATION_WRITE; }
constexpr bool is_readable_exclusive_migration_entry(swap_entry e)
{
	return swp_type(e) == SWP_MIGRATION_READ_EXCLUSIVE;
}
constexpr swap_entry make_readable_migration_entry(unsigned long pfn) { return swp_entry(SWP_MIGRATION_READ, pfn); }
constexpr swap_entry make_readable_exclusive_migration_entry(unsigned long pfn)
{
	return swp_entry(SWP_MIGRATION_READ_EXCLUSIVE, pfn);
}
constexpr swap_entry make_writable_migration_entry(unsigned long pfn) { return swp_entry(SWP_MIGRATION_WRITE, pfn); }

// The page under migration that a migration entry names.
static inline page *pfn_swap_entry_to_page(swap_entry e) { return pfn_to_page_inline(swp_offset(e)); }
static inline folio *pfn_swap_entry_folio(swap_entry e) { return page_folio(pfn_swap_entry_to_page(e)); }

constexpr bool is_pte_marker_entry(swap_entry e) { return swp_type(e) == SWP_PTE_MARKER; }
constexpr bool is_pte_marker(pte_t pte) { return is_swap_pte(pte) && is_pte_marker_entry(pte_to_swp_entry(pte)); }
constexpr unsigned long pte_marker_get(swap_entry e) { return swp_offset(e); }
constexpr pte_t make_pte_marker(unsigned long bits) { return swp_entry_to_pte(swp_entry(SWP_PTE_MARKER, bits)); }
static_assert(pte_val(make_pte_marker(PTE_MARKER_GUARD)) == 0x9f00);
