// The cache driver for processors with the cache instruction: probes the primary
// caches, picks the line-walking routines for the probed line sizes and fills the
// maintenance slots the rest of the kernel calls.
#include <arch/cacheflush.h>
#include <arch/cacheops.h>
#include <arch/cpu-features.h>
#include <arch/cpu-info.h>
#include <arch/io.h>
#include <arch/mips-cm.h>
#include <arch/mipsregs.h>
#include <arch/page.h>
#include <arch/r4kcache.h>
#include <arch/traps.h>
#include <vorna/bitops.h>
#include <vorna/cmdline.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/smp.h>

static unsigned long icache_size, dcache_size, scache_size;

// The coherency attribute of cached mappings; -1 takes the one the firmware set.
static int cca = -1;

void (*r4k_blast_dcache)();
static void (*r4k_blast_dcache_page)(unsigned long addr);
void (*r4k_blast_icache)();
static void (*r4k_blast_icache_page)(unsigned long addr);
static void (*r4k_blast_scache)();
static void (*r4k_blast_scache_node)(long node);

// Index operations select a line by the low address bits of any cached,
// unmapped address: the start of the cached direct map.
constexpr unsigned long INDEX_BASE = 0x80000000ul;

// The whole-cache and page walks for one line size, 32 lines per step. A line
// size of 0 here means "read it from the geometry": the plain per-line walk that
// serves the line sizes of 4 and 8 bytes no unrolled routine exists for.
template <unsigned long L, unsigned int Op>
static inline void blast_step(unsigned long addr, unsigned long lsize)
{
	if constexpr (L == 0) {
		cache_op(Op, addr);
		(void)lsize;
	} else {
#pragma GCC unroll 32
		for (unsigned long i = 0; i < 32; i++)
			cache_op(Op, addr + i * L);
	}
}

template <unsigned long L, unsigned int Op>
static void blast_index(const cache_geometry &c)
{
	unsigned long lsize = L ? L : c.line_size;
	unsigned long step = L ? 32 * L : lsize;
	unsigned long ws_inc = 1ul << c.way_bit;
	unsigned long ws_end = static_cast<unsigned long>(c.ways) << c.way_bit;

	for (unsigned long ws = 0; ws < ws_end; ws += ws_inc)
		for (unsigned long addr = INDEX_BASE; addr < INDEX_BASE + c.way_size; addr += step)
			blast_step<L, Op>(addr + ws, lsize);
}

template <unsigned long L, unsigned int Op>
static void blast_page(unsigned long page, const cache_geometry &c)
{
	unsigned long step = L ? 32 * L : c.line_size;

	for (unsigned long addr = page; addr < page + PAGE_SIZE; addr += step)
		blast_step<L, Op>(addr, c.line_size);
}

template <unsigned long L>
struct blast {
	static void dcache() { blast_index<L, Index_Writeback_Inv_D>(current_cpu_data.dcache); }
	static void icache() { blast_index<L, Index_Invalidate_I>(current_cpu_data.icache); }
	static void scache() { blast_index<L, Index_Writeback_Inv_SD>(current_cpu_data.scache); }
	static void dcache_page(unsigned long page)
	{
		blast_page<L, Hit_Writeback_Inv_D>(page, current_cpu_data.dcache);
	}
	static void icache_page(unsigned long page)
	{
		blast_page<L, Hit_Invalidate_I>(page, current_cpu_data.icache);
	}
};

static void cache_noop_page(unsigned long) {}
static void cache_noop_node(long) {}

// Members by line size 16, 32, 64, 128, then the per-line walk for the rest.
template <typename Fn>
static Fn pick(unsigned int lsize, Fn none, const Fn (&family)[5])
{
	switch (lsize) {
	case 0:
		return none;
	case 16:
		return family[0];
	case 32:
		return family[1];
	case 64:
		return family[2];
	case 128:
		return family[3];
	default:
		return family[4];
	}
}

using whole_fn = void (*)();
using page_fn = void (*)(unsigned long);

static constexpr whole_fn blast_dcache_family[5] = { blast<16>::dcache, blast<32>::dcache, blast<64>::dcache,
						     blast<128>::dcache, blast<0>::dcache };
static constexpr whole_fn blast_icache_family[5] = { blast<16>::icache, blast<32>::icache, blast<64>::icache,
						     blast<128>::icache, blast<0>::icache };
static constexpr whole_fn blast_scache_family[5] = { blast<16>::scache, blast<32>::scache, blast<64>::scache,
						     blast<128>::scache, blast<0>::scache };
static constexpr page_fn blast_dcache_page_family[5] = { blast<16>::dcache_page, blast<32>::dcache_page,
							 blast<64>::dcache_page, blast<128>::dcache_page,
							 blast<0>::dcache_page };
static constexpr page_fn blast_icache_page_family[5] = { blast<16>::icache_page, blast<32>::icache_page,
							 blast<64>::icache_page, blast<128>::icache_page,
							 blast<0>::icache_page };

// One hit operation on every line of [start, end), widened to whole lines.
template <unsigned int Op, bool User = false>
static void blast_range(unsigned long start, unsigned long end, unsigned long lsize)
{
	if (!lsize || start >= end)
		return;
	unsigned long addr = start & ~(lsize - 1);
	unsigned long aend = (end - 1) & ~(lsize - 1);

	for (;; addr += lsize) {
		if constexpr (User)
			protected_cache_op(Op, addr);
		else
			cache_op(Op, addr);
		if (addr == aend)
			break;
	}
}

// Invalidates [start, end) for a device's incoming data. A line only partly
// inside the range also holds someone else's bytes, which may be dirty: such a
// line is written back and invalidated instead, so those bytes survive. Only
// whole lines are invalidated without write-back.
template <unsigned int WbInv, unsigned int Inv>
static void inv_range_keep_edges(unsigned long start, unsigned long end, unsigned long lsize)
{
	if (!lsize || start >= end)
		return;
	unsigned long mask = lsize - 1;
	unsigned long first = start & ~mask, last = (end - 1) & ~mask;
	unsigned long inner_start = (start + mask) & ~mask, inner_end = end & ~mask;

	if (start & mask)
		cache_op(WbInv, first);
	if ((end & mask) && !(last == first && (start & mask)))
		cache_op(WbInv, last);
	if (inner_start < inner_end)
		blast_range<Inv>(inner_start, inner_end, lsize);
}

static void blast_dcache_range(unsigned long start, unsigned long end)
{
	blast_range<Hit_Writeback_Inv_D>(start, end, current_cpu_data.dcache.line_size);
}

static void blast_icache_range(unsigned long start, unsigned long end)
{
	blast_range<Hit_Invalidate_I>(start, end, current_cpu_data.icache.line_size);
}

void blast_scache_range(unsigned long start, unsigned long end)
{
	blast_range<Hit_Writeback_Inv_SD>(start, end, current_cpu_data.scache.line_size);
}

void blast_inv_scache_range(unsigned long start, unsigned long end)
{
	inv_range_keep_edges<Hit_Writeback_Inv_SD, Hit_Invalidate_SD>(start, end,
								       current_cpu_data.scache.line_size);
}

enum { R4K_HIT = 1, R4K_INDEX = 2 };

// Whether an operation of this kind has to run on other CPUs too. Hit
// operations reach every cache a coherence manager keeps coherent. The CPUs this
// kernel starts share the boot CPU's caches (the VPEs of one core) or are alone,
// so no CPU has caches of its own that a local operation would miss.
static bool r4k_op_needs_ipi(unsigned int type)
{
	(void)type;
	return false;
}

static void r4k___flush_cache_all()
{
	r4k_blast_dcache();
	cache_sync();
	r4k_blast_icache();
}

static void r4k_flush_data_cache_page(unsigned long addr)
{
	r4k_blast_dcache_page(addr);
}

static void r4k_flush_icache_all()
{
	if (current_cpu_data.icache.flags & MIPS_CACHE_VTAG)
		r4k_blast_icache();
}

static void __local_r4k_flush_icache_range(unsigned long start, unsigned long end, unsigned int type,
					   bool user)
{
	const cpu_info_record &c = current_cpu_data;

	if (!(c.icache.flags & MIPS_CACHE_IC_F_DC)) {
		if (type == R4K_INDEX || ((type & R4K_INDEX) && end - start >= dcache_size))
			r4k_blast_dcache();
		else if (user)
			blast_range<Hit_Writeback_Inv_D, true>(start, end, c.dcache.line_size);
		else
			blast_dcache_range(start, end);
		cache_sync();
	}

	if (type == R4K_INDEX || ((type & R4K_INDEX) && end - start > icache_size))
		r4k_blast_icache();
	else if (user)
		blast_range<Hit_Invalidate_I, true>(start, end, c.icache.line_size);
	else
		blast_icache_range(start, end);
}

static void local_r4k_flush_icache_range(unsigned long start, unsigned long end)
{
	__local_r4k_flush_icache_range(start, end, R4K_HIT | R4K_INDEX, false);
}

static void local_r4k_flush_icache_user_range(unsigned long start, unsigned long end)
{
	__local_r4k_flush_icache_range(start, end, R4K_HIT | R4K_INDEX, true);
}

static void __r4k_flush_icache_range(unsigned long start, unsigned long end, bool user)
{
	unsigned int type = R4K_HIT | R4K_INDEX;

	// When only index operations need other CPUs, a small range is cheaper
	// walked by address on this CPU than whole caches walked everywhere.
	if (r4k_op_needs_ipi(R4K_INDEX) && !r4k_op_needs_ipi(R4K_HIT)) {
		unsigned long size = end - start, cache_size = icache_size;

		if (!(current_cpu_data.icache.flags & MIPS_CACHE_IC_F_DC)) {
			size *= 2;
			cache_size += dcache_size;
		}
		if (size <= cache_size)
			type &= ~R4K_INDEX;
	}
	__local_r4k_flush_icache_range(start, end, type, user);
	instruction_hazard();
}

static void r4k_flush_icache_range(unsigned long start, unsigned long end)
{
	__r4k_flush_icache_range(start, end, false);
}

static void r4k_flush_icache_user_range(unsigned long start, unsigned long end)
{
	__r4k_flush_icache_range(start, end, true);
}

// A user mapping's lines can only linger where the data cache aliases (its
// lines are then indexed by virtual address); code also needs the instruction
// cache emptied.
static void r4k_flush_cache_mm(mm_struct *mm)
{
	(void)mm;
	if (current_cpu_data.dcache.flags & MIPS_CACHE_ALIASES)
		r4k_blast_dcache();
}

static void r4k_flush_cache_range(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	bool exec = vma->vm_flags & VM_EXEC;

	(void)start;
	(void)end;
	if ((current_cpu_data.dcache.flags & MIPS_CACHE_ALIASES) || exec) {
		r4k_blast_dcache();
		if (exec) {
			cache_sync();
			r4k_blast_icache();
		}
	}
}

static void r4k__flush_cache_vmap()
{
	r4k_blast_dcache();
}

static void r4k__flush_cache_vunmap()
{
	r4k_blast_dcache();
}

static void r4k_flush_kernel_vmap_range(unsigned long vaddr, int size)
{
	if (static_cast<unsigned long>(size) >= dcache_size)
		r4k_blast_dcache();
	else
		blast_dcache_range(vaddr, vaddr + size);
}

static void r4k_dma_cache_wback_inv(unsigned long addr, unsigned long size)
{
	if (WARN_ON(!size))
		return;

	if (boot_cpu_data.option_flags & OPT_INCLUSIVE_PCACHES) {
		if (size >= scache_size)
			r4k_blast_scache();
		else
			blast_scache_range(addr, addr + size);
		cache_sync();
		return;
	}

	if (!r4k_op_needs_ipi(R4K_INDEX) && size >= dcache_size)
		r4k_blast_dcache();
	else
		blast_dcache_range(addr, addr + size);
	bcops->bc_wback_inv(addr, size);
	cache_sync();
}

static void r4k_dma_cache_inv(unsigned long addr, unsigned long size)
{
	if (WARN_ON(!size))
		return;

	if (boot_cpu_data.option_flags & OPT_INCLUSIVE_PCACHES) {
		if (size >= scache_size)
			r4k_blast_scache();
		else
			blast_inv_scache_range(addr, addr + size);
		cache_sync();
		return;
	}

	// The whole-cache walk writes back before it invalidates, so it loses nothing.
	if (!r4k_op_needs_ipi(R4K_INDEX) && size >= dcache_size)
		r4k_blast_dcache();
	else
		inv_range_keep_edges<Hit_Writeback_Inv_D, Hit_Invalidate_D>(addr, addr + size,
									    current_cpu_data.dcache.line_size);
	bcops->bc_inv(addr, size);
	cache_sync();
}

static const char *const way_string[] = {
	nullptr, "direct mapped", "2-way", "3-way", "4-way", "5-way", "6-way", "7-way", "8-way",
	"9-way", "10-way", "11-way", "12-way", "13-way", "14-way", "15-way", "16-way",
};

static const char *ways_of(unsigned int ways)
{
	return ways < ARRAY_SIZE(way_string) && way_string[ways] ? way_string[ways] : "?";
}

static unsigned int way_bit_of(unsigned long size, unsigned int ways)
{
	return size && ways ? __ffs(size / ways) : 0;
}

// The erratum of some 74K revisions: the data cache aliases whatever its size.
static bool has_74k_erratum()
{
	u32 prid = read_c0_prid();
	unsigned int imp = (prid >> 8) & 0xff, rev = prid & 0xff;
	bool erratum = false, no_synonym_update = false;

	if (imp == 0x97 && rev <= 0x50) {
		erratum = true;
		no_synonym_update = rev == 0x50;
	} else if (imp == 0x9a && rev <= 0x24) {
		erratum = true;
		no_synonym_update = true;
	}
	if (no_synonym_update)
		write_c0_config6(read_c0_config6() | (1u << 13));
	return erratum;
}

// RM7000 tags hold garbage after reset; put every primary line in a known state.
static void rm7k_erratum31()
{
	__write_c0(28, 0, 0);	// TagLo
	__write_c0(29, 0, 0);	// TagHi
	for (unsigned long addr = INDEX_BASE; addr <= INDEX_BASE + 4096; addr += 32) {
		for (unsigned long way = 0; way < 0x4000; way += 0x1000)
			cache_op(Index_Store_Tag_I, addr + way);
		for (unsigned long way = 0; way < 0x4000; way += 0x1000)
			cache_op(Fill_I, addr + way);
		for (unsigned long way = 0; way < 0x4000; way += 0x1000)
			cache_op(Index_Store_Tag_I, addr + way);
	}
}

static void probe_pcache()
{
	cpu_info_record &c = current_cpu_data;
	u32 config = read_c0_config();
	u32 prid = read_c0_prid();
	bool erratum = false;

	switch (c.cpu_type) {
	case CPU_TYPE_RM7000:
		rm7k_erratum31();
		[[fallthrough]];
	case CPU_TYPE_NEVADA: {
		unsigned int ways = c.cpu_type == CPU_TYPE_RM7000 ? 4 : 2;

		icache_size = 1ul << (12 + ((config >> 9) & 7));
		c.icache.line_size = 16 << ((config >> 5) & 1);
		c.icache.ways = ways;
		c.icache.way_bit = way_bit_of(icache_size, ways);
		dcache_size = 1ul << (12 + ((config >> 6) & 7));
		c.dcache.line_size = 16 << ((config >> 4) & 1);
		c.dcache.ways = ways;
		c.dcache.way_bit = way_bit_of(dcache_size, ways);
		c.option_flags |= OPT_CACHE_CDEX_P;
		if (c.cpu_type == CPU_TYPE_RM7000)
			c.option_flags |= OPT_PREFETCH;
		break;
	}
	default: {
		if (!(config & MIPS_CONF_M))
			panic("Don't know how to probe P-caches on this cpu.");
		u32 config1 = read_c0_config1();
		unsigned int lsize = (config1 >> 19) & 7;

		if (lsize == 7)
			panic("Invalid icache line size");
		c.icache.line_size = lsize ? 2 << lsize : 0;
		c.icache.sets = 32 << (((config1 >> 22) + 1) & 7);
		c.icache.ways = 1 + ((config1 >> 16) & 7);
		icache_size = c.icache.line_size ? static_cast<unsigned long>(c.icache.sets) * c.icache.ways *
							   c.icache.line_size : 0;
		c.icache.way_bit = way_bit_of(icache_size, c.icache.ways);
		if (config & (1u << 3))
			c.icache.flags |= MIPS_CACHE_VTAG;

		lsize = (config1 >> 10) & 7;
		if (lsize == 7)
			panic("Invalid dcache line size");
		c.dcache.line_size = lsize ? 2 << lsize : 0;
		c.dcache.sets = 32 << (((config1 >> 13) + 1) & 7);
		c.dcache.ways = 1 + ((config1 >> 7) & 7);
		dcache_size = c.dcache.line_size ? static_cast<unsigned long>(c.dcache.sets) * c.dcache.ways *
							   c.dcache.line_size : 0;
		c.dcache.way_bit = way_bit_of(dcache_size, c.dcache.ways);
		c.option_flags |= OPT_PREFETCH;
		break;
	}
	}

	if ((prid & 0xffc0) == 0x0400 && !(config & (1u << 17)) && c.icache.line_size != 16)
		panic("Improper R4000SC processor configuration detected");

	c.icache.way_size = icache_size / c.icache.ways;
	c.dcache.way_size = dcache_size / c.dcache.ways;
	c.icache.sets = c.icache.line_size ? icache_size / (c.icache.ways * c.icache.line_size) : 0;
	c.dcache.sets = c.dcache.line_size ? dcache_size / (c.dcache.ways * c.dcache.line_size) : 0;

	switch (c.cpu_type) {
	case CPU_TYPE_74K:
	case CPU_TYPE_1074K:
		erratum = has_74k_erratum();
		[[fallthrough]];
	case CPU_TYPE_24K:
	case CPU_TYPE_34K:
	case CPU_TYPE_1004K:
	case CPU_TYPE_M14KC:
	case CPU_TYPE_M14KEC:
	case CPU_TYPE_INTERAPTIV:
	case CPU_TYPE_P5600:
	case CPU_TYPE_PROAPTIV:
	case CPU_TYPE_M5150:
	case CPU_TYPE_P6600:
	case CPU_TYPE_M6250:
	case CPU_TYPE_QEMU_GENERIC: {
		u32 config7 = read_c0_config7();

		if (!(config7 & (1u << 10)) && c.icache.way_size > PAGE_SIZE)
			c.icache.flags |= MIPS_CACHE_ALIASES;
		if (erratum)
			c.dcache.flags |= MIPS_CACHE_ALIASES;
		else if (config7 & (1u << 16))
			c.dcache.flags |= MIPS_CACHE_PINDEX;
		else if (c.dcache.way_size > PAGE_SIZE)
			c.dcache.flags |= MIPS_CACHE_ALIASES;
		break;
	}
	case CPU_TYPE_I6400:
	case CPU_TYPE_I6500:
	case CPU_TYPE_20KC:
	case CPU_TYPE_25KF:
	case CPU_TYPE_SB1:
	case CPU_TYPE_SB1A:
		c.dcache.flags |= MIPS_CACHE_PINDEX;
		break;
	default:
		if (c.dcache.way_size > PAGE_SIZE)
			c.dcache.flags |= MIPS_CACHE_ALIASES;
		break;
	}

	if (c.dcache.flags & MIPS_CACHE_PINDEX)
		c.dcache.flags &= ~MIPS_CACHE_ALIASES;
	if (mips_cm_present())
		c.icache.flags |= MIPS_CACHE_RISC_REMOTE;
	switch (c.cpu_type) {
	case CPU_TYPE_I6400:
	case CPU_TYPE_I6500:
	case CPU_TYPE_ALCHEMY:
		c.icache.flags |= MIPS_CACHE_IC_F_DC;
		break;
	case CPU_TYPE_20KC:
		c.icache.flags |= MIPS_CACHE_VTAG;
		break;
	default:
		break;
	}

	pr_info("Primary instruction cache %ldkB, %s, %s, linesize %d bytes.\n",
		static_cast<long>(icache_size >> 10), c.icache.flags & MIPS_CACHE_VTAG ? "VIVT" : "VIPT",
		ways_of(c.icache.ways), c.icache.line_size);
	pr_info("Primary data cache %ldkB, %s, %s, %s, linesize %d bytes\n", static_cast<long>(dcache_size >> 10),
		ways_of(c.dcache.ways), c.dcache.flags & MIPS_CACHE_PINDEX ? "PIPT" : "VIPT",
		c.dcache.flags & MIPS_CACHE_ALIASES ? "cache aliases" : "no aliases", c.dcache.line_size);
}

static void setup_scache()
{
	cpu_info_record &c = current_cpu_data;

	scache_size = 0;
	if (c.cpu_type == CPU_TYPE_NEVADA || c.cpu_type == CPU_TYPE_RM7000)
		return;
	if (!(c.isa_levels & (ISA_M32R1 | ISA_M32R2 | ISA_M32R5 | ISA_M32R6 | ISA_M64R1 | ISA_M64R2 |
			      ISA_M64R5 | ISA_M64R6)))
		return;
	if (!mips_sc_init())
		return;
	scache_size = static_cast<unsigned long>(c.scache.sets) * c.scache.ways * c.scache.line_size;
	printk("MIPS secondary cache %ldkB, %s, linesize %d bytes.\n", static_cast<long>(scache_size >> 10),
	       ways_of(c.scache.ways), c.scache.line_size);
}

static const u32 alchemy_cfg_od_prids[] = {
	0x00030100, 0x00030201, 0x00030202, 0x01030200, 0x02030200, 0x02030201, 0x02030202,
};

static void coherency_setup()
{
	if (cca < 0 || cca > 7)
		cca = static_cast<int>(read_c0_config() & MIPS_CONF_K0);
	_page_cachable_default = static_cast<unsigned long>(cca) << _CACHE_SHIFT;
	write_c0_config((read_c0_config() & ~MIPS_CONF_K0) | static_cast<u32>(cca));

	if (current_cpu_data.cpu_type == CPU_TYPE_ALCHEMY) {
		u32 prid = read_c0_prid();

		for (u32 p : alchemy_cfg_od_prids)
			if (p == prid)
				write_c0_config(read_c0_config() | (1u << 19));
	}
}

static int __init cca_setup(char *str)
{
	get_option(&str, &cca);
	return 0;
}
early_param("cca", cca_setup);

// Run by trap_init once the exception base exists.
static void r4k_cache_error_setup()
{
	set_uncached_handler(0x100, except_vec2_generic, 0x80);
}

void r4k_cache_init()
{
	cpu_info_record &c = current_cpu_data;

	probe_pcache();
	setup_scache();

	shm_align_mask = PAGE_SIZE - 1;
	if (c.dcache.flags & MIPS_CACHE_ALIASES) {
		unsigned long way = static_cast<unsigned long>(c.dcache.sets) * c.dcache.line_size;

		shm_align_mask = max(PAGE_SIZE - 1, way - 1);
	}

	r4k_blast_dcache = pick(c.dcache.line_size, cache_noop, blast_dcache_family);
	r4k_blast_dcache_page = pick(c.dcache.line_size, cache_noop_page, blast_dcache_page_family);
	r4k_blast_icache = pick(c.icache.line_size, cache_noop, blast_icache_family);
	r4k_blast_icache_page = pick(c.icache.line_size, cache_noop_page, blast_icache_page_family);
	r4k_blast_scache = scache_size ? pick(c.scache.line_size, cache_noop, blast_scache_family) : cache_noop;
	r4k_blast_scache_node = cache_noop_node;

	flush_cache_all = cache_noop;
	__flush_cache_all = r4k___flush_cache_all;
	flush_icache_range = r4k_flush_icache_range;
	local_flush_icache_range = local_r4k_flush_icache_range;
	__flush_icache_user_range = r4k_flush_icache_user_range;
	__local_flush_icache_user_range = local_r4k_flush_icache_user_range;
	__flush_cache_vmap = r4k__flush_cache_vmap;
	__flush_cache_vunmap = r4k__flush_cache_vunmap;
	__flush_kernel_vmap_range = r4k_flush_kernel_vmap_range;
	flush_data_cache_page = r4k_flush_data_cache_page;
	flush_icache_all = r4k_flush_icache_all;
	flush_cache_mm = r4k_flush_cache_mm;
	flush_cache_range = r4k_flush_cache_range;
	_dma_cache_wback_inv = r4k_dma_cache_wback_inv;
	_dma_cache_wback = r4k_dma_cache_wback_inv;
	_dma_cache_inv = r4k_dma_cache_inv;

	build_clear_page();
	build_copy_page();

	// Start from clean caches: whatever the firmware left is written back once.
	r4k_blast_dcache();
	cache_sync();
	r4k_blast_icache();

	coherency_setup();
	board_cache_error_setup = r4k_cache_error_setup;
}

static int __init r4k_cache_init_pm()
{
	return 0;
}
arch_initcall(r4k_cache_init_pm);
