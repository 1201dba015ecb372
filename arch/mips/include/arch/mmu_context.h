// Address-space identifiers: each CPU hands out 8-bit ASIDs, and the bits above
// count generations so that a stale ASID is noticed without a search.
#pragma once

#include <arch/cpu-info.h>
#include <vorna/mm.h>
#include <vorna/smp.h>

constexpr u64 cpu_asid_mask = 0xff;
constexpr u64 asid_version_mask = ~cpu_asid_mask;
constexpr u64 asid_first_version = cpu_asid_mask + 1;

#define asid_cache(cpu) (cpu_data[cpu].asid_counter)

static inline u64 cpu_context(unsigned int cpu, const mm_struct *mm) { return mm->context.asid[cpu]; }
static inline void set_cpu_context(unsigned int cpu, mm_struct *mm, u64 ctx) { mm->context.asid[cpu] = ctx; }
static inline u32 cpu_asid(unsigned int cpu, const mm_struct *mm)
{
	return static_cast<u32>(cpu_context(cpu, mm) & cpu_asid_mask);
}

void get_new_mmu_context(mm_struct *mm);
void check_mmu_context(mm_struct *mm);
void check_switch_mmu_context(mm_struct *mm);
// Forgets mm's ASID on this CPU (a fresh one now if mm is live here).
void drop_mmu_context(mm_struct *mm);
