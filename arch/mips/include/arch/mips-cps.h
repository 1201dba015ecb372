// Coherent processing system: the coherence manager and the cluster power controller.
#pragma once

#include <arch/mips-cm.h>

// Size of the CPC register block.
constexpr unsigned long MIPS_CPC_SIZE = 0x8000;

// Mapped CPC registers; null when the controller is absent.
extern volatile void *cpc_regs;

// The board's physical base for the CPC when firmware left it disabled.
phys_addr_t mips_cpc_default_phys_base();

int mips_cpc_probe();

static inline bool mips_cpc_present() { return cpc_regs != nullptr; }
