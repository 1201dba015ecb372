// The Global Interrupt Controller of multi-core MIPS systems: its register map,
// the register accessors, and the driver's entry points for the board code, the
// processor start-up and the GIC timer.
#pragma once

#include <arch/io.h>
#include <vorna/types.h>

struct device_node;
struct irq_desc;

// Shared section: one set of registers for the whole controller.
constexpr unsigned int GIC_SH_CONFIG = 0x0000;
constexpr u32 GIC_SH_CONFIG_NUMINTRS_SHIFT = 16;
constexpr u32 GIC_SH_CONFIG_NUMINTRS = 0xffu << GIC_SH_CONFIG_NUMINTRS_SHIFT;
constexpr u32 GIC_SH_CONFIG_COUNTBITS_SHIFT = 24;
constexpr u32 GIC_SH_CONFIG_COUNTBITS = 0xfu << GIC_SH_CONFIG_COUNTBITS_SHIFT;
constexpr u32 GIC_SH_CONFIG_COUNTSTOP = 1u << 28;
constexpr unsigned int GIC_SH_COUNTER_LO = 0x0010;
constexpr unsigned int GIC_SH_COUNTER_HI = 0x0014;
// Bitmaps, one bit per shared interrupt in consecutive 32-bit words.
constexpr unsigned int GIC_SH_POL = 0x0100;	// 1: active high / rising edge
constexpr unsigned int GIC_SH_TRIG = 0x0180;	// 1: edge, 0: level
constexpr unsigned int GIC_SH_DUAL = 0x0200;	// 1: both edges
constexpr unsigned int GIC_SH_WEDGE = 0x0280;	// write n: clear edge n; n | RW: raise it
constexpr u32 GIC_WEDGE_RW = 1u << 31;
constexpr unsigned int GIC_SH_RMASK = 0x0300;	// writing 1 masks
constexpr unsigned int GIC_SH_SMASK = 0x0380;	// writing 1 unmasks
constexpr unsigned int GIC_SH_MASK = 0x0400;	// 1: unmasked
constexpr unsigned int GIC_SH_PEND = 0x0480;
constexpr unsigned int GIC_SH_MAP_PIN(unsigned int n) { return 0x0500 + 4 * n; }
constexpr unsigned int GIC_SH_MAP_VP(unsigned int n) { return 0x2000 + 32 * n; }
constexpr u32 GIC_MAP_PIN_MAP_TO_PIN = 1u << 31;

// VP-local section: the registers of the VP that makes the access.
constexpr unsigned int GIC_VL_CTL = 0x8000;
constexpr u32 GIC_VX_CTL_EIC = 1u << 0;
constexpr u32 GIC_VX_CTL_TIMER_ROUTABLE = 1u << 1;
constexpr u32 GIC_VX_CTL_PERFCNT_ROUTABLE = 1u << 2;
constexpr u32 GIC_VX_CTL_SWINT_ROUTABLE = 1u << 3;
constexpr u32 GIC_VX_CTL_FDC_ROUTABLE = 1u << 4;
constexpr unsigned int GIC_VL_PEND = 0x8004;
constexpr unsigned int GIC_VL_MASK = 0x8008;
constexpr unsigned int GIC_VL_RMASK = 0x800c;	// writing 1 masks
constexpr unsigned int GIC_VL_SMASK = 0x8010;	// writing 1 unmasks
constexpr unsigned int GIC_VL_OTHER_ADDR = 0x8080;	// the VP the other-VP section addresses
constexpr unsigned int GIC_VL_COMPARE_LO = 0x80a0;
constexpr unsigned int GIC_VL_COMPARE_HI = 0x80a4;
constexpr unsigned int GIC_VL_EIC_SHADOW_SET(unsigned int vec) { return 0x8100 + 4 * (vec - 1); }
// The other-VP section mirrors the local one for the VP chosen in GIC_VL_OTHER_ADDR.
constexpr unsigned int GIC_VO_OFFSET = 0x4000;

// Local interrupts, numbered as the GIC domain's hardware numbers 0 to 6.
constexpr unsigned int GIC_LOCAL_INT_WD = 0;
constexpr unsigned int GIC_LOCAL_INT_COMPARE = 1;
constexpr unsigned int GIC_LOCAL_INT_TIMER = 2;
constexpr unsigned int GIC_LOCAL_INT_PERFCTR = 3;
constexpr unsigned int GIC_LOCAL_INT_SWINT0 = 4;
constexpr unsigned int GIC_LOCAL_INT_SWINT1 = 5;
constexpr unsigned int GIC_LOCAL_INT_FDC = 6;
constexpr unsigned int GIC_NUM_LOCAL_INTRS = 7;

// The local map registers; the fast debug channel's sits after the timer's.
constexpr unsigned int GIC_VL_MAP(unsigned int intr)
{
	constexpr unsigned int slot[GIC_NUM_LOCAL_INTRS] = {0, 1, 2, 4, 5, 6, 3};
	return 0x8040 + 4 * slot[intr];
}

// Shared interrupt n is hardware number 7 + n of the GIC domain.
constexpr unsigned int GIC_SHARED_HWIRQ_BASE = GIC_NUM_LOCAL_INTRS;
constexpr unsigned int GIC_SHARED_TO_HWIRQ(unsigned int n) { return GIC_SHARED_HWIRQ_BASE + n; }
constexpr unsigned int GIC_HWIRQ_TO_SHARED(unsigned int hw) { return hw - GIC_SHARED_HWIRQ_BASE; }
constexpr unsigned int GIC_LOCAL_TO_HWIRQ(unsigned int intr) { return intr; }
// The most shared interrupts this driver serves.
constexpr unsigned int GIC_MAX_INTRS = 256;

// The GIC's mapped registers; null when there is no GIC (or its set-up failed).
extern volatile void *mips_gic_base;

static inline bool mips_gic_present() { return mips_gic_base != nullptr; }

// Every register is a 32-bit word: this build never runs on a 64-bit processor,
// which a 64-bit register interface would require.
static inline u32 read_gic(unsigned int offset)
{
	return readl(static_cast<volatile char *>(mips_gic_base) + offset);
}

static inline void write_gic(unsigned int offset, u32 value)
{
	writel(value, static_cast<volatile char *>(mips_gic_base) + offset);
}

// The GIC's (and the coherence manager's) number of a processor's VP.
unsigned int mips_gic_vp_id(unsigned int cpu);

// Set-up from the "mti,gic" node; 0 or a negative error.
int gic_of_init(device_node *node, device_node *parent);
// The IPI domain under the GIC domain, with its reserved shared interrupts.
[[nodiscard]] int gic_register_ipi_domain(device_node *node);
// Delivery: chained on a processor line, or as the handler of EIC vector 1.
void gic_irq_dispatch(irq_desc *desc);
void __gic_irq_dispatch();
// The board's EIC binding: the shadow register set of a vector.
void gic_bind_eic_interrupt(int irq, int set);
// Interrupt numbers of the running processor's timer and performance counter.
int gic_get_c0_compare_int();
int gic_get_c0_perfcount_int();
// Per-processor start-up of the local registers, run as each processor comes up.
int gic_cpu_startup(unsigned int cpu);
