// A simulated TLB behind the TLB instruction layer (arch/tlb.h), on top of the
// simulated register file of cpu_fixture.
#pragma once

#include <arch/cpu-info.h>
#include <vorna/types.h>

#include <vector>

#include "../cpu_fixture.h"

struct fake_tlb_entry {
	u32 hi, lo0, lo1, pm;
};

struct tlb_write {
	u32 index;
	fake_tlb_entry e;
};

struct fake_tlb_state {
	std::vector<fake_tlb_entry> e;
	std::vector<tlb_write> writes;	// every tlbwi/tlbwr, in order
	unsigned int probes, reads, invf;
	unsigned int multiple_matches;	// probes that hit more than one entry
	unsigned int irqs_on;		// TLB instructions run with interrupts enabled
	u32 next_random;
};
extern fake_tlb_state ftlb;

// Resets registers and TLB for a CPU with tlb_entries entries; rixi and tlbinv
// shape the writable bits of EntryLo and EntryHi.
void tlb_fixture_reset(int tlb_entries, u64 options, unsigned int cpu_type);

// Whether the entry matches address va under asid.
bool entry_matches(const fake_tlb_entry &e, u32 va, u32 asid);

extern u32 fake_ebase[64];
extern unsigned int memblock_allocs;
extern unsigned int icache_all_flushes;
// Cross-processor calls made since the last reset.
extern unsigned int cross_cpu_calls;
