// The one place that issues cache instructions and the barriers ordering them.
// Everything above it decides which lines get which operation; host tests put a
// recorder here to check those decisions, since the emulator models no caches.
#pragma once

#include <arch/cacheops.h>
#include <vorna/types.h>

#ifdef VORNA_HOSTED
// The test's recorder; user is set for the protected (user address) form.
void host_cache_op(unsigned int op, unsigned long addr, bool user);
void host_cache_sync();
void host_instruction_hazard();

static inline void cache_op(unsigned int op, unsigned long addr) { host_cache_op(op, addr, false); }
static inline void protected_cache_op(unsigned int op, unsigned long addr) { host_cache_op(op, addr, true); }
static inline void cache_sync() { host_cache_sync(); }
static inline void instruction_hazard() { host_instruction_hazard(); }
#else
#define cache_op(op, addr)                                                          \
	__asm__ __volatile__(".set push\n\t.set noreorder\n\tcache %0, 0(%1)\n\t.set pop" \
			     :: "i"(op), "r"(addr) : "memory")

// A user line may be unmapped: the fault is absorbed through the exception
// table and the walk goes on with the next line.
#define protected_cache_op(op, addr)                                                \
	__asm__ __volatile__(".set push\n\t.set noreorder\n"                         \
			     "1:\tcache %0, 0(%1)\n"                                 \
			     "2:\t.set pop\n\t"                                      \
			     ".pushsection __ex_table, \"a\"\n\t"                   \
			     ".word 1b, 2b\n\t"                                     \
			     ".popsection"                                           \
			     :: "i"(op), "r"(addr) : "memory")

static inline void cache_sync() { __asm__ __volatile__("sync" ::: "memory"); }

// Clears the instruction hazard: a jr.hb to the next instruction.
static inline void instruction_hazard()
{
	__asm__ __volatile__(
		".set push\n\t"
		".set noreorder\n\t"
		"bal 1f\n\t"
		"nop\n"
		"1:\taddiu $31, $31, 12\n\t"
		"jr.hb $31\n\t"
		"nop\n\t"
		".set pop"
		::: "$31", "memory");
}
#endif

// Secondary-cache walks by address, for the L2 driver's board-cache table. The
// invalidating form writes back the lines the range only partly covers.
void blast_scache_range(unsigned long start, unsigned long end);
void blast_inv_scache_range(unsigned long start, unsigned long end);
