// The coherence manager's global configuration registers (GCRs).
#pragma once

#include <arch/barrier.h>
#include <arch/io.h>
#include <vorna/types.h>

// Size of the GCR block and of the L2-only sync region.
constexpr unsigned long MIPS_CM_GCR_SIZE = 0x8000;
constexpr unsigned long MIPS_CM_L2SYNC_SIZE = 0x1000;

// Register offsets in the GCR block.
#define GCR_CONFIG 0x0000
#define GCR_BASE 0x0008
#define GCR_BASE_GCRBASE 0xffff8000u
#define GCR_BASE_CMDEFTGT 0x3u
#define GCR_REV 0x0030
#define GCR_REV_MAJOR_SHIFT 8
#define GCR_REV_MAJOR 0xff00u
#define GCR_ERROR_CAUSE 0x0048
#define GCR_ERROR_ADDR 0x0050
#define GCR_ERROR_MULT 0x0058
#define GCR_L2_ONLY_SYNC_BASE 0x0070
#define GCR_L2_ONLY_SYNC_BASE_EN 0x1u
#define GCR_L2_ONLY_SYNC_BASE_SYNCBASE 0xfffff000u
#define GCR_CPC_BASE 0x0088
#define GCR_CPC_BASE_CPCEN 0x1u
#define GCR_CPC_BASE_CPCBASE 0xffff8000u
#define GCR_GIC_BASE 0x0080
#define GCR_GIC_BASE_GICEN 0x1u
#define GCR_REG_BASE(n) (0x0090 + 16 * (n))
#define GCR_REG_MASK(n) (0x0098 + 16 * (n))
#define GCR_CPC_STATUS 0x00f0
#define GCR_CPC_STATUS_EX 0x1u
#define GCR_SYS_CONFIG2 0x0150
#define GCR_SYS_CONFIG2_MAXVPW 0xfu
#define GCR_CL_CONFIG 0x2010
#define GCR_CL_CONFIG_PVPE 0x3ffu
#define GCR_CL_OTHER 0x2018
// The core-other selector below CM3: the core number.
#define GCR_CL_OTHER_CORENUM_SHIFT 16
// From CM3: VP and core, and from CM3.5 the block, the cluster and its enables.
#define GCR_CL_OTHER_VP 0x00000007u
#define GCR_CL_OTHER_CORE 0x00003f00u
#define GCR_CL_OTHER_CLUSTER 0x003f0000u
#define GCR_CL_OTHER_BLOCK 0x03000000u
#define GCR_CL_OTHER_CLUSTER_EN 0x40000000u
#define GCR_CL_OTHER_REDIRECT 0x80000000u

#define CM_REV_CM3 0x0800u
#define CM_REV_CM3_5 0x0900u

// Mapped GCR block and L2-only sync region; null when there is no manager.
extern volatile void *gcr_base;
extern volatile void *cm_l2sync_base;
// 64-bit GCRs are never accessed with 64-bit loads and stores in this build.
extern int cm_is64;

phys_addr_t mips_cm_phys_base();
phys_addr_t mips_cm_l2sync_phys_base();
int mips_cm_probe();

static inline bool mips_cm_present() { return gcr_base != nullptr; }

// Every GCR access is bracketed by barriers so that it is ordered against the
// memory accesses around it.
static inline u32 read_gcr(unsigned int offset)
{
	mb();
	u32 v = readl(static_cast<volatile char *>(gcr_base) + offset);
	mb();
	return v;
}

static inline void write_gcr(unsigned int offset, u32 value)
{
	mb();
	writel(value, static_cast<volatile char *>(gcr_base) + offset);
	mb();
}

// A 64-bit GCR as two words: bits 63-32 at offset + 4, bits 31-0 at the offset.
static inline u64 read_gcr64(unsigned int offset)
{
	u64 hi = read_gcr(offset + 4);

	return (hi << 32) | read_gcr(offset);
}

// The upper word goes first, so that the register never holds a new low half
// with a stale high half.
static inline void write_gcr64(unsigned int offset, u64 value)
{
	write_gcr(offset + 4, u32(value >> 32));
	write_gcr(offset, u32(value));
}

// The manager's revision, 0 without one.
static inline u32 mips_cm_revision()
{
	return mips_cm_present() ? read_gcr(GCR_REV) : 0;
}

// Points this CPU's view of the core-other register window at (cluster, core,
// VP, block) and keeps it there against other users on this CPU, interrupts
// off, until mips_cm_unlock_other. Block 0 is the core-local block. Without a
// manager both are no-ops.
void mips_cm_lock_other(unsigned int cluster, unsigned int core, unsigned int vp, unsigned int block);
void mips_cm_unlock_other();

// Decodes and prints the manager's error registers after a bus error, then
// re-arms error capture.
void mips_cm_error_report();
