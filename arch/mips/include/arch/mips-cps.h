// Coherent processing system: the coherence manager and the cluster power controller.
#pragma once

#include <arch/mips-cm.h>

// Size of the CPC register block.
constexpr unsigned long MIPS_CPC_SIZE = 0x8000;

// CPC register offsets: the core-local block's other-core selector, and the
// command register of the core-other block it selects.
#define CPC_CL_OTHER 0x2010
#define CPC_CL_OTHER_CORENUM_SHIFT 16
#define CPC_CO_CMD 0x4000
#define CPC_CMD_PWRUP 0x3u

// Mapped CPC registers; null when the controller is absent.
extern volatile void *cpc_regs;

// The board's physical base for the CPC when firmware left it disabled.
phys_addr_t mips_cpc_default_phys_base();

int mips_cpc_probe();

static inline bool mips_cpc_present() { return cpc_regs != nullptr; }

// Brackets accesses to another core's CPC registers on one CPU, interrupts off
// (no-ops from CM3 on, where each VP has its own selector).
void mips_cpc_lock_other(unsigned int core);
void mips_cpc_unlock_other();

static inline void write_cpc_co_cmd(u32 value)
{
	writel(value, static_cast<volatile char *>(cpc_regs) + CPC_CO_CMD);
}
