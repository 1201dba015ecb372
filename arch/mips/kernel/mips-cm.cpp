// Coherence manager: finding and mapping its global configuration registers,
// sharing the core-other register window, and reporting its errors.
#include <arch/cpu-features.h>
#include <arch/cpu-info.h>
#include <arch/mips-cm.h>
#include <arch/mipsregs.h>
#include <vorna/errno.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/sprintf.h>
#include <vorna/threads.h>

volatile void *gcr_base;
volatile void *cm_l2sync_base;
int cm_is64;

// Guards each core's other-core register window against other users on that CPU.
raw_spinlock_t cm_core_lock[NR_CPUS];
unsigned long cm_core_lock_flags[NR_CPUS];

// The uncached segment reaches only the first 512 MiB of physical memory; a
// window beyond it cannot be mapped at boot.
static volatile void *cm_map(phys_addr_t phys, unsigned long size)
{
	if (phys >= 0x20000000u || size > 0x20000000u - phys)
		return nullptr;
	return ioremap_uncached_boot(phys);
}

phys_addr_t mips_cm_phys_base()
{
	if (!(read_c0_config() & MIPS_CONF_M))
		return 0;
	if (!(read_c0_config2() & MIPS_CONF2_M))
		return 0;
	if (!(read_c0_config3() & MIPS_CONF3_CMGCR))
		return 0;
	// CMGCRBase holds physical address bits 35-15 in its bits 31-11.
	return (read_c0_cmgcrbase() << 4) & ~0x7fffu;
}

phys_addr_t mips_cm_l2sync_phys_base()
{
	u32 base = read_gcr(GCR_L2_ONLY_SYNC_BASE);

	if (base & GCR_L2_ONLY_SYNC_BASE_EN)
		return base & GCR_L2_ONLY_SYNC_BASE_SYNCBASE;
	// Default to the 4 KiB just above the GCRs.
	return mips_cm_phys_base() + MIPS_CM_GCR_SIZE;
}

static void mips_cm_probe_l2sync()
{
	phys_addr_t addr = mips_cm_l2sync_phys_base();

	if (addr & 0xfffu)
		panic("CM L2-only sync region at 0x%08x is not page aligned", static_cast<unsigned int>(addr));
	if (!addr)
		return;
	write_gcr64(GCR_L2_ONLY_SYNC_BASE, addr | GCR_L2_ONLY_SYNC_BASE_EN);
	cm_l2sync_base = cm_map(addr, MIPS_CM_L2SYNC_SIZE);
}

int mips_cm_probe()
{
	phys_addr_t addr;
	u32 base;

	// The board's device-tree set-up probes first; the second call finds it done.
	if (gcr_base)
		return 0;

	addr = mips_cm_phys_base();
	if (addr & 0x7fffu)
		panic("CM GCRs at 0x%08x are not 32 KiB aligned", static_cast<unsigned int>(addr));
	if (!addr)
		return -ENODEV;

	gcr_base = cm_map(addr, MIPS_CM_GCR_SIZE);
	if (!gcr_base)
		return -ENXIO;

	// A block that does not report its own address is not the manager we were told about.
	base = read_gcr(GCR_BASE);
	if ((base & GCR_BASE_GCRBASE) != addr) {
		pr_err("GCRs appear to have been moved (expected them at 0x%08lx)!\n",
		       static_cast<unsigned long>(addr));
		gcr_base = nullptr;
		return -ENODEV;
	}

	// Requests outside any region go to memory, and no region redirects anything.
	write_gcr64(GCR_BASE, read_gcr64(GCR_BASE) & ~u64(GCR_BASE_CMDEFTGT));
	for (unsigned int i = 0; i < 4; i++) {
		write_gcr64(GCR_REG_BASE(i), 0xffff0000u);
		write_gcr64(GCR_REG_MASK(i), 0xffff0000u);
	}

	if (((read_gcr(GCR_REV) & GCR_REV_MAJOR) >> GCR_REV_MAJOR_SHIFT) >= 6)
		mips_cm_probe_l2sync();

	cm_is64 = 0;
	for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
		raw_spin_lock_init(&cm_core_lock[cpu]);
	return 0;
}

// Below CM3 the window selector is one register per core, shared by the core's
// VPEs, so the lock is the core's; from CM3 on each VP has its own selector.
static unsigned int cm_lock_index()
{
	if (mips_cm_revision() < CM_REV_CM3)
		return (current_cpu_data.global_number & MIPS_GLOBALNUMBER_CORE) >> MIPS_GLOBALNUMBER_CORE_SHIFT;
	return smp_processor_id();
}

void mips_cm_lock_other(unsigned int cluster, unsigned int core, unsigned int vp, unsigned int block)
{
	u32 rev, val;

	// The lock chosen depends on the CPU we run on: stay on it until the unlock.
	preempt_disable();
	if (!mips_cm_present())
		return;
	rev = mips_cm_revision();
	if (rev < CM_REV_CM3) {
		WARN_ON(cluster != 0);
		WARN_ON(block != 0);
		val = core << GCR_CL_OTHER_CORENUM_SHIFT;
	} else {
		val = ((core << 8) & GCR_CL_OTHER_CORE) | (vp & GCR_CL_OTHER_VP);
		if (rev >= CM_REV_CM3_5) {
			if (cluster != ((current_cpu_data.global_number & MIPS_GLOBALNUMBER_CLUSTER) >>
					MIPS_GLOBALNUMBER_CLUSTER_SHIFT))
				val |= GCR_CL_OTHER_REDIRECT;
			val |= GCR_CL_OTHER_CLUSTER_EN;
			val |= (block << 24) & GCR_CL_OTHER_BLOCK;
			val |= (cluster << 16) & GCR_CL_OTHER_CLUSTER;
		} else {
			WARN_ON(cluster != 0);
			WARN_ON(block != 0);
		}
	}

	unsigned int idx = cm_lock_index();
	raw_spin_lock_irqsave(&cm_core_lock[idx], cm_core_lock_flags[idx]);
	write_gcr(GCR_CL_OTHER, val);
	// The window points at the new core before anything reads through it.
	mb();
}

void mips_cm_unlock_other()
{
	if (mips_cm_present()) {
		unsigned int idx = cm_lock_index();
		raw_spin_unlock_irqrestore(&cm_core_lock[idx], cm_core_lock_flags[idx]);
	}
	preempt_enable();
}

namespace {

// A register field: bits hi..lo of v.
constexpr unsigned long field(u64 v, unsigned int hi, unsigned int lo)
{
	return static_cast<unsigned long>((v >> lo) & ((u64(1) << (hi - lo + 1)) - 1));
}

// A decoded name, or the value in hexadecimal when the table has none for it.
struct name_buf {
	char s[8];
};

const char *cm_name(name_buf *buf, const char *const *table, unsigned int size, unsigned long idx,
		    bool two_digits)
{
	if (idx < size && table[idx])
		return table[idx];
	snprintf(buf->s, sizeof(buf->s), two_digits ? "0x%02lx" : "0x%lx", idx);
	return buf->s;
}

#define N nullptr
constexpr const char *cm2_causes[32] = {
	"None", "GC_WR_ERR", "GC_RD_ERR", "COH_WR_ERR", "COH_RD_ERR", "MMIO_WR_ERR", "MMIO_RD_ERR", N,
	N, N, N, N, N, N, N, N,
	N, "INTVN_WR_ERR", "INTVN_RD_ERR", N, N, N, N, N,
	"L2_RD_UNCORR", "L2_WR_UNCORR", "L2_CORR", N, N, N, N, N,
};

constexpr const char *cm3_causes[32] = {
	N, "MP_CORRECTABLE_ECC_ERR", "MP_REQUEST_DECODE_ERR", "MP_UNCORRECTABLE_ECC_ERR", "MP_PARITY_ERR",
	"MP_COHERENCE_ERR", "CMBIU_REQUEST_DECODE_ERR", "CMBIU_PARITY_ERR", "CMBIU_AXI_RESP_ERR", N,
	"RBI_BUS_ERR",
};

constexpr const char *cm2_tr[8] = { "mem", "gcr", "gic", "mmio", N, "cpc", N, N };

constexpr const char *cm2_cmd[32] = {
	N, "Legacy Write", "Legacy Read", N, N, N, N, N,
	"Coherent Read Own", "Coherent Read Share", "Coherent Read Discard", "Coherent Ready Share Always",
	"Coherent Upgrade", "Coherent Writeback", N, N,
	"Coherent Copyback", "Coherent Copyback Invalidate", "Coherent Invalidate", "Coherent Write Invalidate",
	"Coherent Completion Sync",
};

constexpr const char *cm2_core[8] = {
	"Invalid/OK", "Invalid/Data", "Shared/OK", "Shared/Data",
	"Modified/OK", "Modified/Data", "Exclusive/OK", "Exclusive/Data",
};

constexpr const char *cm2_l2_type[4] = {
	"None", "Tag RAM single/double ECC error", "Data RAM single/double ECC error",
	"WS RAM uncorrectable dirty parity",
};

constexpr const char *cm2_l2_instr[32] = {
	"L2_NOP", "L2_ERR_CORR", "L2_TAG_INV", "L2_WS_CLEAN", "L2_RD_MDYFY_WR", "L2_WS_MRU", "L2_EVICT_LN2",
	N, "L2_EVICT", "L2_REFL", "L2_RD", "L2_WR", "L2_EVICT_MRU", "L2_SYNC", "L2_REFL_ERR", N,
	"L2_INDX_WB_INV", "L2_INDX_LD_TAG", "L2_INDX_ST_TAG", "L2_INDX_ST_DATA", "L2_INDX_ST_ECC", N, N, N,
	"L2_FTCH_AND_LCK", "L2_HIT_INV", "L2_HIT_WB_INV", "L2_HIT_WB",
};

constexpr const char *cm3_cmd[16] = {
	"Legacy Read", "Legacy Write", "Coherent Read Own", "Coherent Read Share", "Coherent Read Discard",
	"Coherent Evicted", "Coherent Upgrade", "Coherent Upgrade for Store Conditional", "Coherent Writeback",
	"Coherent Write Invalidate",
};

constexpr const char *cm3_cmd_group[8] = { "Normal", "Registers", "TLB", N, "L1I", "L1D", "L3", "L2" };

constexpr const char *cm3_tr[16] = {
	"ReqNoData", N, "ReqWData", N, "IReqNoResp", "IReqWResp", "IReqNoRespDat", "IReqWRespDat",
	"RespNoData", "RespDataFol", "RespWData", "RespDataOnly", "IRespNoData", "IRespDataFol", "IRespWData",
	"IRespDataOnly",
};
#undef N

template <unsigned int N> const char *cm2_name(name_buf *buf, const char *const (&table)[N], unsigned long idx)
{
	return cm_name(buf, table, N, idx, true);
}

template <unsigned int N> const char *cm3_name(name_buf *buf, const char *const (&table)[N], unsigned long idx)
{
	return cm_name(buf, table, N, idx, false);
}

constexpr size_t CM_DETAIL_SIZE = 256;

// Returns false when no error was captured.
bool cm2_report(u64 err, u64 addr, u64 other)
{
	unsigned long cause = field(err, 31, 27);
	char buf[CM_DETAIL_SIZE];
	name_buf n1, n2, n3, n4, n5, n6;

	if (!cause)
		return false;
	if (cause < 16) {
		snprintf(buf, sizeof(buf), "CCA=%lu TR=%s MCmd=%s STag=%lu SPort=%lu\n", field(err, 17, 15),
			 cm2_name(&n1, cm2_tr, field(err, 14, 12)), cm2_name(&n2, cm2_cmd, field(err, 11, 7)),
			 field(err, 6, 3), field(err, 2, 0));
	} else if (cause < 24) {
		snprintf(buf, sizeof(buf), "C3=%s C2=%s C1=%s C0=%s SC=%s MCmd=%s SPort=%lu\n",
			 cm2_name(&n1, cm2_core, field(err, 20, 18)), cm2_name(&n2, cm2_core, field(err, 17, 15)),
			 cm2_name(&n3, cm2_core, field(err, 14, 12)), cm2_name(&n4, cm2_core, field(err, 11, 9)),
			 field(err, 8, 8) ? "True" : "False", cm2_name(&n5, cm2_cmd, field(err, 7, 3)),
			 field(err, 2, 0));
	} else {
		snprintf(buf, sizeof(buf), "Type=%s%s Instr=%s DW=%lu Way=%lu MWay=%s Syndrome=0x%02lx",
			 field(err, 23, 23) ? "Multi-UC " : "", cm2_name(&n1, cm2_l2_type, field(err, 17, 16)),
			 cm2_name(&n2, cm2_l2_instr, field(err, 22, 18)), field(err, 15, 12), field(err, 11, 9),
			 field(err, 8, 8) ? "True" : "False", field(err, 7, 0));
	}
	pr_err("CM_ERROR=%08llx %s <%s>\n", err, cm2_name(&n1, cm2_causes, cause), buf);
	pr_err("CM_ADDR =%08llx\n", addr);
	pr_err("CM_OTHER=%08llx %s\n", other, cm2_name(&n6, cm2_causes, field(other, 4, 0)));
	return true;
}

bool cm3_report(u64 err, u64 addr, u64 other)
{
	unsigned long cause = field(err, 63, 58);
	char buf[CM_DETAIL_SIZE] = "";
	name_buf n1, n2, n3, n4;

	if (!cause)
		return false;

	unsigned long core_id = field(err, 25, 22), vp_id = field(err, 21, 18);
	unsigned long cmd = field(err, 17, 14), cmd_group = field(err, 14, 11);
	unsigned long cca = field(err, 10, 8), mcp = field(err, 8, 5);
	unsigned long tr = field(err, 4, 1), sched = field(err, 0, 0);

	if (cause == 1 || cause == 3) {
		bool tag = field(err, 57, 57);
		unsigned long way;

		if (tag) {
			unsigned long ways = field(err, 44, 29);
			way = ways ? static_cast<unsigned long>(__builtin_ctzl(ways)) : 0xfffffffful;
		} else {
			way = field(err, 48, 45);
		}
		snprintf(buf, sizeof(buf),
			 "%s ECC Error: Way=%lu (DWORD=%lu, Sets=%lu)Bank=%lu CoreID=%lu VPID=%lu Command=%s"
			 "Command Group=%s CCA=%lu MCP=%dTransaction type=%s Scheduler=%lu\n",
			 tag ? "TAG" : "DATA", way, field(err, 56, 49), field(err, 40, 29), field(err, 28, 28),
			 core_id, vp_id, cm3_name(&n1, cm3_cmd, cmd), cm3_name(&n2, cm3_cmd_group, cmd_group), cca,
			 1 << mcp, cm3_name(&n3, cm3_tr, tr), sched);
	} else if (cause == 2) {
		snprintf(buf, sizeof(buf),
			 "Decode Request Error: Type=%lu, Command=%luCommand Group=%lu Destination ID=%lu"
			 "CoreID=%lu VPID=%lu Command=%sCommand Group=%s CCA=%lu MCP=%dTransaction type=%s "
			 "Scheduler=%lu\n",
			 field(err, 52, 41), field(err, 40, 37), field(err, 36, 34), field(err, 33, 28), core_id,
			 vp_id, cm3_name(&n1, cm3_cmd, cmd), cm3_name(&n2, cm3_cmd_group, cmd_group), cca, 1 << mcp,
			 cm3_name(&n3, cm3_tr, tr), sched);
	}
	pr_err("CM_ERROR=%llx %s <%s>\n", err, cm3_name(&n1, cm3_causes, cause), buf);
	pr_err("CM_ADDR =%llx\n", addr);
	pr_err("CM_OTHER=%llx %s\n", other, cm3_name(&n4, cm3_causes, field(other, 4, 0)));
	return true;
}

} // namespace

void mips_cm_error_report()
{
	if (!mips_cm_present())
		return;

	u64 err = read_gcr64(GCR_ERROR_CAUSE);
	u64 addr = read_gcr64(GCR_ERROR_ADDR);
	u64 other = read_gcr64(GCR_ERROR_MULT);
	bool reported = mips_cm_revision() < CM_REV_CM3 ? cm2_report(err, addr, other) : cm3_report(err, addr, other);

	// Writing the cause back re-arms the capture of the next error.
	if (reported)
		write_gcr64(GCR_ERROR_CAUSE, err);
}
