// The L2 cache, as the coherence manager or Config2 describes it, and the
// manager's L2 prefetcher.
#include <arch/cacheflush.h>
#include <arch/cpu-features.h>
#include <arch/cpu-info.h>
#include <arch/mips-cm.h>
#include <arch/mipsregs.h>
#include <arch/r4kcache.h>
#include <vorna/bitops.h>
#include <vorna/smp.h>

#define GCR_L2_CONFIG 0x0130
#define GCR_L2_CONFIG_BYPASS (1u << 20)
#define GCR_L2_PFT_CONTROL 0x0300
#define GCR_L2_PFT_CONTROL_B 0x0308

constexpr u32 PFT_NPFT = 0xffu, PFT_EN = 1u << 8, PFT_PAGEMASK = 0xfffff000u;
constexpr u32 PFT_B_PORTID = 0xffu, PFT_B_CEN = 1u << 8;

static bool mips_sc_has_prefetcher()
{
	return mips_cm_present() && mips_cm_revision() >= 0x0700;
}

static void mips_sc_prefetch_enable()
{
	if (!mips_sc_has_prefetcher())
		return;
	u32 ctl = read_gcr(GCR_L2_PFT_CONTROL);

	if (!(ctl & PFT_NPFT))
		return;
	write_gcr(GCR_L2_PFT_CONTROL, ctl | PFT_PAGEMASK | PFT_EN);
	write_gcr(GCR_L2_PFT_CONTROL_B, read_gcr(GCR_L2_PFT_CONTROL_B) | PFT_B_CEN | PFT_B_PORTID);
}

static void mips_sc_prefetch_disable()
{
	if (!mips_sc_has_prefetcher())
		return;
	write_gcr(GCR_L2_PFT_CONTROL, read_gcr(GCR_L2_PFT_CONTROL) & ~PFT_EN);
	write_gcr(GCR_L2_PFT_CONTROL_B, read_gcr(GCR_L2_PFT_CONTROL_B) & ~(PFT_B_CEN | PFT_B_PORTID));
}

static int mips_sc_prefetch_is_enabled()
{
	if (!mips_sc_has_prefetcher())
		return 0;
	u32 ctl = read_gcr(GCR_L2_PFT_CONTROL);

	if (!(ctl & PFT_NPFT))
		return 0;
	return !!(ctl & PFT_EN);
}

static void mips_sc_enable() {}
static void mips_sc_disable() {}

static void mips_sc_wback_inv(unsigned long addr, unsigned long size)
{
	blast_scache_range(addr, addr + size);
}

static void mips_sc_inv(unsigned long addr, unsigned long size)
{
	blast_inv_scache_range(addr, addr + size);
}

static constexpr bcache_ops mips_sc_ops = {
	mips_sc_enable, mips_sc_disable, mips_sc_wback_inv, mips_sc_inv,
	mips_sc_prefetch_enable, mips_sc_prefetch_disable, mips_sc_prefetch_is_enabled,
};

static void set_way_size(cache_geometry &c)
{
	c.way_size = static_cast<u32>(c.sets) * c.line_size;
	c.way_bit = c.way_size ? __ffs(c.way_size) : 0;
}

static bool mips_sc_probe_cm3()
{
	cpu_info_record &c = current_cpu_data;
	u32 cfg = read_gcr(GCR_L2_CONFIG);

	if (cfg & GCR_L2_CONFIG_BYPASS)
		return false;
	if ((cfg >> 12) & 0xf)
		c.scache.sets = 64 << ((cfg >> 12) & 0xf);
	if ((cfg >> 8) & 0xf)
		c.scache.line_size = 2 << ((cfg >> 8) & 0xf);
	c.scache.ways = (cfg & 0xff) + 1;
	set_way_size(c.scache);
	if (!c.scache.line_size)
		return false;
	c.scache.flags &= ~MIPS_CACHE_NOT_PRESENT;
	c.option_flags |= OPT_INCLUSIVE_PCACHES;
	return true;
}

static bool mips_sc_probe()
{
	cpu_info_record &c = current_cpu_data;

	c.scache.flags |= MIPS_CACHE_NOT_PRESENT;
	if (mips_cm_revision() >= CM_REV_CM3)
		return mips_sc_probe_cm3();

	if (!(c.isa_levels & (ISA_M32R1 | ISA_M32R2 | ISA_M32R5 | ISA_M32R6 | ISA_M64R1 | ISA_M64R2 |
			      ISA_M64R5 | ISA_M64R6)))
		return false;
	if (!(read_c0_config1() & MIPS_CONF1_M))
		return false;
	u32 config2 = read_c0_config2();

	switch (c.cpu_type) {
	case CPU_TYPE_34K:
	case CPU_TYPE_74K:
	case CPU_TYPE_1004K:
	case CPU_TYPE_1074K:
	case CPU_TYPE_INTERAPTIV:
	case CPU_TYPE_PROAPTIV:
	case CPU_TYPE_P5600:
	case CPU_TYPE_QEMU_GENERIC:
	case CPU_TYPE_P6600:
		if (config2 & (1u << 12))	// L2 bypassed
			return false;
		break;
	default:
		break;
	}

	unsigned int code = (config2 >> 4) & 0xf;
	if (code < 1 || code > 7 || (config2 & (1u << 11)) || (config2 & (1u << 3)))
		return false;
	c.scache.line_size = 2 << code;
	c.scache.sets = 64 << ((config2 >> 8) & 7);
	c.scache.ways = (config2 & 0xf) + 1;
	set_way_size(c.scache);
	c.scache.flags &= ~MIPS_CACHE_NOT_PRESENT;
	return true;
}

int mips_sc_init()
{
	if (!mips_sc_probe())
		return 0;
	mips_sc_prefetch_enable();
	bcops = &mips_sc_ops;
	return 1;
}
