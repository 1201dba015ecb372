// Bits of a page-table entry. The hardware part starts at bit 6, so the TLB's
// EntryLo value is the entry shifted right by 6; the software bits below it
// are what the generated handlers test and set.
#pragma once

#include <vorna/types.h>

constexpr u32 _PAGE_PRESENT = 1u << 0;
constexpr u32 _PAGE_WRITE = 1u << 1;
constexpr u32 _PAGE_ACCESSED = 1u << 2;
constexpr u32 _PAGE_MODIFIED = 1u << 3;
constexpr u32 _PAGE_NO_EXEC = 1u << 4;	// only with read and execute inhibit
constexpr u32 _PAGE_NO_READ = 1u << 5;
constexpr u32 _PAGE_GLOBAL = 1u << 6;
constexpr u32 _PAGE_VALID = 1u << 7;
constexpr u32 _PAGE_DIRTY = 1u << 8;
constexpr unsigned int _CACHE_SHIFT = 9;	// three bits of cache attribute
constexpr unsigned int _PFN_SHIFT = 12;
constexpr unsigned int _PAGE_GLOBAL_SHIFT = 6;

// The cache attribute field, and its value for uncached device mappings.
constexpr unsigned long _CACHE_MASK = 7ul << _CACHE_SHIFT;
constexpr unsigned long _CACHE_UNCACHED = 2ul << _CACHE_SHIFT;
// Uncached with write gathering: the write-combining attribute.
constexpr unsigned long _CACHE_UNCACHED_ACCELERATED = 7ul << _CACHE_SHIFT;

// EntryLo bits of read and execute inhibit.
constexpr u32 MIPS_ENTRYLO_XI = 1u << 30;
constexpr u32 MIPS_ENTRYLO_RI = 1u << 31;

// The EntryLo value of an entry; rixi says whether the processor has read and
// execute inhibit, whose bits then move to the top of EntryLo.
static inline u32 pte_to_entrylo(u32 pte, bool rixi)
{
	u32 lo = pte >> _PAGE_GLOBAL_SHIFT;

	if (rixi) {
		if (pte & _PAGE_NO_EXEC)
			lo |= MIPS_ENTRYLO_XI;
		if (pte & _PAGE_NO_READ)
			lo |= MIPS_ENTRYLO_RI;
	}
	return lo;
}
