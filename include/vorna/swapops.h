// Non-present page-table entries: swap, migration and marker entries, and the
// swap_entry word they convert to. In an entry, bit 0 (present) is clear, bit 1
// is the exclusive mark of a swapped-out anonymous page, bits 8-12 the type and
// bits 13-31 the offset; in a swap_entry the type is bits 26-31.
#pragma once

#include <arch/pgtable.h>
#include <vorna/types.h>

// A swap slot, or a migration or marker entry in slot form: type × 2^26 + offset.
struct swap_entry {
	u32 val;
};

constexpr unsigned int SWP_TYPE_SHIFT = 8;
constexpr u32 SWP_TYPE_MASK = 0x1f;
constexpr unsigned int SWP_OFFSET_SHIFT = 13;
constexpr u32 SWP_EXCLUSIVE = 0x2;
constexpr unsigned int SWAP_ENTRY_TYPE_SHIFT = 26;
constexpr u32 SWAP_ENTRY_OFFSET_MASK = (1u << SWAP_ENTRY_TYPE_SHIFT) - 1;

// Types 0-27 are swap devices; migration (read, read-exclusive, write) and
// marker entries take the top four.
constexpr unsigned int MAX_SWAPFILES = 28;
constexpr unsigned int SWP_MIGRATION_READ = 28;
constexpr unsigned int SWP_MIGRATION_READ_EXCLUSIVE = 29;
constexpr unsigned int SWP_MIGRATION_WRITE = 30;
constexpr unsigned int SWP_PTE_MARKER = 31;

// Marker bits (a marker's offset).
constexpr u32 PTE_MARKER_POISONED = 0x2;
constexpr u32 PTE_MARKER_GUARD = 0x4;

constexpr swap_entry swp_entry(unsigned int type, u32 offset)
{
	return swap_entry{ (type << SWAP_ENTRY_TYPE_SHIFT) | (offset & SWAP_ENTRY_OFFSET_MASK) };
}
constexpr unsigned int swp_type(swap_entry e) { return e.val >> SWAP_ENTRY_TYPE_SHIFT; }
constexpr u32 swp_offset(swap_entry e) { return e.val & SWAP_ENTRY_OFFSET_MASK; }

// Neither empty nor present.
constexpr bool is_swap_pte(pte_t pte) { return !pte_none(pte) && !pte_present(pte); }
constexpr bool pte_swp_exclusive(pte_t pte) { return pte_val(pte) & SWP_EXCLUSIVE; }

// The slot form of a non-present entry, without its exclusive mark.
constexpr swap_entry pte_to_swp_entry(pte_t pte)
{
	return swp_entry((pte_val(pte) >> SWP_TYPE_SHIFT) & SWP_TYPE_MASK, pte_val(pte) >> SWP_OFFSET_SHIFT);
}
constexpr pte_t swp_entry_to_pte(swap_entry e, bool exclusive = false)
{
	return __pte((swp_type(e) << SWP_TYPE_SHIFT) | (swp_offset(e) << SWP_OFFSET_SHIFT) |
		     (exclusive ? SWP_EXCLUSIVE : 0));
}

constexpr bool non_swap_entry(swap_entry e) { return swp_type(e) >= MAX_SWAPFILES; }
constexpr bool is_migration_entry(swap_entry e)
{
	return swp_type(e) >= SWP_MIGRATION_READ && swp_type(e) <= SWP_MIGRATION_WRITE;
}
constexpr bool is_writable_migration_entry(swap_entry e) { return swp_type(e) == SWP_MIGRATION_WRITE; }
constexpr bool is_readable_exclusive_migration_entry(swap_entry e)
{
	return swp_type(e) == SWP_MIGRATION_READ_EXCLUSIVE;
}
// A migration entry's offset is the frame under migration.
constexpr unsigned long swp_offset_pfn(swap_entry e) { return swp_offset(e); }
constexpr swap_entry make_readable_migration_entry(unsigned long pfn)
{
	return swp_entry(SWP_MIGRATION_READ, static_cast<u32>(pfn));
}
constexpr swap_entry make_readable_exclusive_migration_entry(unsigned long pfn)
{
	return swp_entry(SWP_MIGRATION_READ_EXCLUSIVE, static_cast<u32>(pfn));
}
constexpr swap_entry make_writable_migration_entry(unsigned long pfn)
{
	return swp_entry(SWP_MIGRATION_WRITE, static_cast<u32>(pfn));
}

constexpr bool is_pte_marker_entry(swap_entry e) { return swp_type(e) == SWP_PTE_MARKER; }
constexpr bool is_pte_marker(pte_t pte) { return is_swap_pte(pte) && is_pte_marker_entry(pte_to_swp_entry(pte)); }
constexpr u32 pte_marker_get(swap_entry e) { return swp_offset(e); }
constexpr pte_t make_pte_marker(u32 bits) { return swp_entry_to_pte(swp_entry(SWP_PTE_MARKER, bits)); }

static_assert(pte_val(make_pte_marker(PTE_MARKER_GUARD)) == 0x9f00);
static_assert(pte_val(swp_entry_to_pte(make_writable_migration_entry(0x7ffff), true)) == 0xfffffe02);
static_assert(pte_to_swp_entry(__pte(0xfffffe02)).val == make_writable_migration_entry(0x7ffff).val);
