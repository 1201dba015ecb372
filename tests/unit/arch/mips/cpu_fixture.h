// A simulated coprocessor 0, a captured kernel log and the panic and warning
// hooks for host tests of the processor probes.
#pragma once

#include <vorna/types.h>
#include <warn_record.h>

#include <string>

struct fake_cp0 {
	u32 reg[32][8];
	u32 wmask[32][8];	// bits a write changes; the rest are read-only
	u32 greg[32][8];	// guest context
	u32 gwmask[32][8];
	u64 entryhi64;
	u64 entryhi64_mask;
	unsigned int writes[32][8];
	// Runs after every root-context write, for registers that depend on each other.
	void (*on_write)(unsigned int reg, unsigned int sel);
};

extern fake_cp0 cp0;
extern std::string log_text;
extern unsigned int test_cpu;

// Calls the probe made to its neighbours.
struct reserved_range {
	u32 addr;
	unsigned long size;
};
extern reserved_range reserved[4];
extern unsigned int reserved_count;
extern unsigned int spram_calls;
extern unsigned int watch_probe_calls;

// What panic() throws, so that a test can see the kernel stop.
struct kernel_panic {
	std::string message;
};

// Clears the register file, the log, the warning count and selects CPU 0.
void fake_reset();
