// TLB exception handlers, written at boot for the processor found, so that the
// fast paths test no processor features at run time. They walk the two-level
// page tables, set the software bits with ll/sc and load the TLB; whatever they
// cannot settle goes to the page-fault slow paths.
#include <arch/cache.h>
#include <arch/cacheflush.h>
#include <arch/cpu-features.h>
#include <arch/irqflags.h>
#include <arch/mipsregs.h>
#include <arch/pgtable.h>
#include <arch/tlb.h>
#include <arch/traps.h>
#include <arch/uasm.h>
#include <vorna/cpumask.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/smp.h>
#include <vorna/string.h>

// Registers.
enum : unsigned int {
	ZERO = 0, AT = 1, V0 = 2, A0 = 4, A1 = 5, A2 = 6, K0 = 26, K1 = 27, RA = 31,
};

// CP0 registers the handlers read and write.
enum : unsigned int {
	C0_INDEX = 0, C0_ENTRYLO0 = 2, C0_ENTRYLO1 = 3, C0_CONTEXT = 4, C0_BADVADDR = 8,
	C0_KSCRATCH = 31,
};

enum label_id {
	label_leave = 1,
	label_pte_retry,
	label_nopage_load,
	label_nopage_store,
	label_nopage_modify,
	label_rixi_skip,
};

unsigned long cpu_pgd_table[NR_CPUS];
int pgd_reg = -1;

// $1 and $2 of the interrupted code when no KScratch register is free; one
// cache line per CPU.
struct __aligned(L1_CACHE_BYTES) tlbex_save_slot {
	unsigned long regs[16];
};
static tlbex_save_slot tlbex_save_slots[NR_CPUS];

static unsigned int kscratch_taken_mask;
static int tlbex_scratch_sel = -1;
static bool entrylo_fill_holds_sw_bits;
static unsigned int run_once;

static u32 refill_build_buf[128];
static u32 refill_final_buf[64];
static uasm_label_rec tlbex_labels[128];
static uasm_reloc_rec tlbex_relocs[128];

#ifdef VORNA_HOSTED
static u32 tlbex_address(const void *sym) { return host_tlbex_address(sym); }
static u32 *exception_base() { return host_exception_base(); }
#else
static u32 tlbex_address(const void *sym)
{
	return static_cast<u32>(reinterpret_cast<unsigned long>(sym));
}
static u32 *exception_base() { return reinterpret_cast<u32 *>(ebase); }
#endif

static inline void emit_ehb(u32 *&p) { uasm_i_sll(p, 0, 0, 3); }
static inline void emit_nop(u32 *&p) { uasm_i_sll(p, 0, 0, 0); }

static unsigned int cpu_kind() { return current_cpu_data.cpu_type; }

// These kinds clear the hazard of a TLB write or read by themselves.
static bool tlb_hazard_free()
{
	switch (cpu_kind()) {
	case CPU_TYPE_M14KC:
	case CPU_TYPE_74K:
	case CPU_TYPE_1074K:
	case CPU_TYPE_PROAPTIV:
	case CPU_TYPE_P5600:
	case CPU_TYPE_M5150:
	case CPU_TYPE_QEMU_GENERIC:
		return true;
	default:
		return false;
	}
}

// The 4Kc probes the TLB only after the entry was checked.
static bool m4kc_tlbp_war() { return cpu_kind() == CPU_TYPE_4KC; }

static int allocate_kscratch()
{
	unsigned int avail = current_cpu_data.kscratch_mask & ~kscratch_taken_mask;

	if (!avail)
		return -1;
	int r = __builtin_ctz(avail);
	kscratch_taken_mask |= 1u << r;
	return r;
}

static void clear_tables()
{
	memset(tlbex_labels, 0, sizeof(tlbex_labels));
	memset(tlbex_relocs, 0, sizeof(tlbex_relocs));
}

static void flush_code(const void *start, const void *end)
{
	local_flush_icache_range(reinterpret_cast<unsigned long>(start),
				 reinterpret_cast<unsigned long>(end));
}

static void build_setup_pgd()
{
	u32 *p = tlbmiss_handler_setup_pgd;
	u32 table = tlbex_address(cpu_pgd_table);

	memset(tlbmiss_handler_setup_pgd, 0,
	       sizeof(u32) * (tlbmiss_handler_setup_pgd_end - tlbmiss_handler_setup_pgd));
	clear_tables();
	pgd_reg = allocate_kscratch();

	// a0 = the table; this CPU's word of cpu_pgd_table is at Context >> 23.
	uasm_i_mfc0(p, A1, C0_CONTEXT, 0);
	uasm_i_srl(p, A1, A1, 23);
	UASM_i_LA_mostly(p, A2, table);
	uasm_i_addu(p, A2, A2, A1);
	uasm_i_sw(p, A0, uasm_rel_lo(table), A2);
	if (pgd_reg >= 0) {
		uasm_i_mtc0(p, A0, C0_KSCRATCH, static_cast<unsigned int>(pgd_reg));
		uasm_i_jr(p, RA);
		emit_ehb(p);
	} else {
		uasm_i_jr(p, RA);
		emit_nop(p);
	}
	if (p >= tlbmiss_handler_setup_pgd_end)
		panic("tlbmiss_handler_setup_pgd space exceeded");
	uasm_resolve_relocs(tlbex_relocs, tlbex_labels);
}

// ptr = address of the top-level entry for BadVAddr.
static void build_get_pgde32(u32 *&p, unsigned int tmp, unsigned int ptr)
{
	if (pgd_reg >= 0) {
		uasm_i_mfc0(p, ptr, C0_KSCRATCH, static_cast<unsigned int>(pgd_reg));
		uasm_i_mfc0(p, tmp, C0_BADVADDR, 0);
	} else {
		u32 table = tlbex_address(cpu_pgd_table);

		uasm_i_mfc0(p, ptr, C0_CONTEXT, 0);
		UASM_i_LA_mostly(p, tmp, table);
		uasm_i_srl(p, ptr, ptr, 23);
		uasm_i_addu(p, ptr, tmp, ptr);
		uasm_i_mfc0(p, tmp, C0_BADVADDR, 0);
		uasm_i_lw(p, ptr, uasm_rel_lo(table), ptr);
	}
	uasm_i_srl(p, tmp, tmp, PGDIR_SHIFT);
	uasm_i_sll(p, tmp, tmp, 2);
	uasm_i_addu(p, ptr, ptr, tmp);
}

// ptr = address of the even entry of the faulting pair.
static void build_get_ptep(u32 *&p, unsigned int tmp, unsigned int ptr)
{
	if (cpu_kind() == CPU_TYPE_NEVADA) {
		uasm_i_lw(p, ptr, 0, ptr);
		uasm_i_mfc0(p, tmp, C0_CONTEXT, 0);
	} else {
		uasm_i_mfc0(p, tmp, C0_CONTEXT, 0);
		uasm_i_lw(p, ptr, 0, ptr);
	}
	uasm_i_srl(p, tmp, tmp, 1);
	uasm_i_andi(p, tmp, tmp, 0xff8);
	uasm_i_addu(p, ptr, ptr, tmp);
}

static void build_convert_pte_to_entrylo(u32 *&p, unsigned int reg)
{
	if (!cpu_has_rixi) {
		uasm_i_srl(p, reg, reg, _PAGE_GLOBAL_SHIFT);
	} else if (entrylo_fill_holds_sw_bits) {
		uasm_i_rotr(p, reg, reg, _PAGE_GLOBAL_SHIFT);
	} else {
		// Drop the four lowest software bits so that they cannot land in
		// EntryLo bits the hardware keeps; no-exec and no-read end in XI and RI.
		uasm_i_srl(p, reg, reg, 4);
		uasm_i_rotr(p, reg, reg, 2);
	}
}

static void build_update_entries(u32 *&p, unsigned int tmp, unsigned int ptep)
{
	uasm_i_lw(p, tmp, 0, ptep);
	uasm_i_lw(p, ptep, 4, ptep);
	build_convert_pte_to_entrylo(p, tmp);
	uasm_i_mtc0(p, tmp, C0_ENTRYLO0, 0);
	build_convert_pte_to_entrylo(p, ptep);
	uasm_i_mtc0(p, ptep, C0_ENTRYLO1, 0);
}

enum tlb_write_entry { tlb_random, tlb_indexed };

static void build_tlb_write_entry(u32 *&p, tlb_write_entry wmode)
{
	if (!tlb_hazard_free())
		emit_ehb(p);
	if (wmode == tlb_random)
		uasm_i_tlbwr(p);
	else
		uasm_i_tlbwi(p);
}

static void build_tlb_probe_entry(u32 *&p)
{
	if (cpu_kind() == CPU_TYPE_NEVADA)
		emit_nop(p);
	uasm_i_tlbp(p);
}

static void build_r4000_tlb_refill_handler()
{
	u32 *p = refill_build_buf;
	uasm_label_rec *l = tlbex_labels;

	memset(refill_build_buf, 0, sizeof(refill_build_buf));
	memset(refill_final_buf, 0, sizeof(refill_final_buf));
	clear_tables();

	build_get_pgde32(p, K0, K1);
	build_get_ptep(p, K0, K1);
	build_update_entries(p, K0, K1);
	build_tlb_write_entry(p, tlb_random);
	uasm_build_label(l, p, label_leave);
	uasm_i_eret(p);

	if (p - refill_build_buf > 64)
		panic("TLB refill handler space exceeded");

	uasm_copy_handler(tlbex_relocs, tlbex_labels, refill_build_buf, p, refill_final_buf);
	uasm_resolve_relocs(tlbex_relocs, tlbex_labels);

	u32 *base = exception_base();
	memcpy(base, refill_final_buf, sizeof(refill_final_buf));
	flush_code(base, base + ARRAY_SIZE(refill_final_buf));
}

// The three work registers of the load, store and modify handlers.
struct work_registers {
	unsigned int r1, r2, r3;
};

static void build_restore_work_registers(u32 *&p)
{
	if (tlbex_scratch_sel >= 0) {
		emit_ehb(p);
		uasm_i_mfc0(p, AT, C0_KSCRATCH, static_cast<unsigned int>(tlbex_scratch_sel));
		return;
	}
	uasm_i_lw(p, AT, 0, K0);
	uasm_i_lw(p, V0, 4, K0);
}

static work_registers build_r4000_tlbchange_handler_head(u32 *&p, uasm_label_rec *&l,
							 uasm_reloc_rec *&r)
{
	work_registers wr;

	if (tlbex_scratch_sel >= 0) {
		uasm_i_mtc0(p, AT, C0_KSCRATCH, static_cast<unsigned int>(tlbex_scratch_sel));
		wr = { K0, K1, AT };
	} else {
		u32 slots = tlbex_address(tlbex_save_slots);

		if (num_possible_cpus() > 1) {
			uasm_i_mfc0(p, K0, C0_CONTEXT, 0);
			uasm_i_srl(p, K0, K0, 25);
			uasm_i_sll(p, K0, K0, 6);
			UASM_i_LA(p, K1, slots);
			uasm_i_addu(p, K0, K0, K1);
		} else {
			UASM_i_LA(p, K0, slots);
		}
		uasm_i_sw(p, AT, 0, K0);
		uasm_i_sw(p, V0, 4, K0);
		wr = { K1, AT, V0 };
	}

	build_get_pgde32(p, wr.r1, wr.r2);
	uasm_i_mfc0(p, wr.r1, C0_BADVADDR, 0);
	uasm_i_lw(p, wr.r2, 0, wr.r2);
	uasm_i_srl(p, wr.r1, wr.r1, 10);
	uasm_i_andi(p, wr.r1, wr.r1, 0xffc);
	uasm_i_addu(p, wr.r2, wr.r2, wr.r1);

	uasm_build_label(l, p, label_pte_retry);
	uasm_i_ll(p, wr.r1, 0, wr.r2);

	if (!m4kc_tlbp_war()) {
		build_tlb_probe_entry(p);
		if (cpu_has_htw) {
			// The walker may have changed the TLB since the exception:
			// return and let the access fault again.
			emit_ehb(p);
			uasm_i_mfc0(p, wr.r3, C0_INDEX, 0);
			uasm_il_bltz(p, r, wr.r3, label_leave);
			emit_nop(p);
		}
	}
	return wr;
}

static void build_r4000_tlbchange_handler_tail(u32 *&p, uasm_label_rec *&l, unsigned int tmp,
					       unsigned int ptr)
{
	uasm_i_ori(p, ptr, ptr, sizeof(pte_t));
	uasm_i_xori(p, ptr, ptr, sizeof(pte_t));
	build_update_entries(p, tmp, ptr);
	build_tlb_write_entry(p, tlb_indexed);
	uasm_build_label(l, p, label_leave);
	build_restore_work_registers(p);
	uasm_i_eret(p);
}

static void build_slow_path_exit(u32 *&p, uasm_label_rec *&l, int label, void (*slow)())
{
	uasm_build_label(l, p, label);
	build_restore_work_registers(p);
	uasm_i_j(p, tlbex_address(reinterpret_cast<const void *>(slow)) & 0x0fffffff);
	emit_nop(p);
}

static void build_r4000_tlb_load_handler()
{
	u32 *p = handle_tlbl;
	uasm_label_rec *l = tlbex_labels;
	uasm_reloc_rec *r = tlbex_relocs;

	memset(handle_tlbl, 0, sizeof(u32) * (handle_tlbl_end - handle_tlbl));
	clear_tables();

	work_registers wr = build_r4000_tlbchange_handler_head(p, l, r);

	// Present, and (without inhibit bits) not no-read.
	if (cpu_has_rixi) {
		uasm_i_andi(p, wr.r3, wr.r1, _PAGE_PRESENT);
		uasm_il_beqz(p, r, wr.r3, label_nopage_load);
	} else {
		uasm_i_andi(p, wr.r3, wr.r1, _PAGE_PRESENT | _PAGE_NO_READ);
		uasm_i_xori(p, wr.r3, wr.r3, _PAGE_PRESENT);
		uasm_il_bnez(p, r, wr.r3, label_nopage_load);
	}
	if (m4kc_tlbp_war())
		build_tlb_probe_entry(p);

	if (cpu_has_rixi && !cpu_has_rixiex) {
		// A valid entry that still faulted was refused by RI or XI.
		uasm_i_andi(p, wr.r3, wr.r1, _PAGE_VALID);
		uasm_il_beqz(p, r, wr.r3, label_rixi_skip);
		emit_nop(p);
		uasm_i_tlbr(p);
		if (!tlb_hazard_free())
			emit_ehb(p);
		// An odd entry reads EntryLo1; the mfc0 of EntryLo0 sits in the delay slot.
		uasm_i_andi(p, wr.r3, wr.r2, sizeof(pte_t));
		uasm_i_beq(p, wr.r3, ZERO, 8);
		uasm_i_mfc0(p, wr.r3, C0_ENTRYLO0, 0);
		uasm_i_mfc0(p, wr.r3, C0_ENTRYLO1, 0);
		uasm_i_andi(p, wr.r3, wr.r3, 2);
		uasm_il_bnez(p, r, wr.r3, label_nopage_load);
		emit_nop(p);
		uasm_build_label(l, p, label_rixi_skip);
		if (cpu_has_htw)
			WARN(1, "Unhandled race in RiXi path");
	}

	uasm_i_ori(p, wr.r1, wr.r1, _PAGE_ACCESSED | _PAGE_VALID);
	uasm_i_sc(p, wr.r1, 0, wr.r2);
	uasm_il_beqz(p, r, wr.r1, label_pte_retry);
	emit_nop(p);

	build_r4000_tlbchange_handler_tail(p, l, wr.r1, wr.r2);
	build_slow_path_exit(p, l, label_nopage_load, tlb_do_page_fault_0);

	if (p >= handle_tlbl_end)
		panic("TLB load handler fastpath space exceeded");
	uasm_resolve_relocs(tlbex_relocs, tlbex_labels);
}

constexpr u32 PTE_WRITE_BITS = _PAGE_ACCESSED | _PAGE_MODIFIED | _PAGE_VALID | _PAGE_DIRTY;

static void build_r4000_tlb_store_handler()
{
	u32 *p = handle_tlbs;
	uasm_label_rec *l = tlbex_labels;
	uasm_reloc_rec *r = tlbex_relocs;

	memset(handle_tlbs, 0, sizeof(u32) * (handle_tlbs_end - handle_tlbs));
	clear_tables();

	work_registers wr = build_r4000_tlbchange_handler_head(p, l, r);
	uasm_i_andi(p, wr.r3, wr.r1, _PAGE_PRESENT | _PAGE_WRITE);
	uasm_i_xori(p, wr.r3, wr.r3, _PAGE_PRESENT | _PAGE_WRITE);
	uasm_il_bnez(p, r, wr.r3, label_nopage_store);
	emit_nop(p);
	if (m4kc_tlbp_war())
		build_tlb_probe_entry(p);
	uasm_i_ori(p, wr.r1, wr.r1, PTE_WRITE_BITS);
	uasm_i_sc(p, wr.r1, 0, wr.r2);
	uasm_il_beqz(p, r, wr.r1, label_pte_retry);
	emit_nop(p);

	build_r4000_tlbchange_handler_tail(p, l, wr.r1, wr.r2);
	build_slow_path_exit(p, l, label_nopage_store, tlb_do_page_fault_1);

	if (p >= handle_tlbs_end)
		panic("TLB store handler fastpath space exceeded");
	uasm_resolve_relocs(tlbex_relocs, tlbex_labels);
}

static void build_r4000_tlb_modify_handler()
{
	u32 *p = handle_tlbm;
	uasm_label_rec *l = tlbex_labels;
	uasm_reloc_rec *r = tlbex_relocs;

	memset(handle_tlbm, 0, sizeof(u32) * (handle_tlbm_end - handle_tlbm));
	clear_tables();

	work_registers wr = build_r4000_tlbchange_handler_head(p, l, r);
	// Writable? The next word fills the delay slot.
	uasm_i_srl(p, wr.r3, wr.r1, 1);
	uasm_i_andi(p, wr.r3, wr.r3, 1);
	uasm_il_beqz(p, r, wr.r3, label_nopage_modify);
	if (m4kc_tlbp_war())
		build_tlb_probe_entry(p);
	uasm_i_ori(p, wr.r1, wr.r1, PTE_WRITE_BITS);
	uasm_i_sc(p, wr.r1, 0, wr.r2);
	uasm_il_beqz(p, r, wr.r1, label_pte_retry);
	emit_nop(p);

	build_r4000_tlbchange_handler_tail(p, l, wr.r1, wr.r2);
	build_slow_path_exit(p, l, label_nopage_modify, tlb_do_page_fault_1);

	if (p >= handle_tlbm_end)
		panic("TLB modify handler fastpath space exceeded");
	uasm_resolve_relocs(tlbex_relocs, tlbex_labels);
}

// Whether the EntryLo bits above the frame number ignore what is written there,
// so that a plain rotation may leave the low software bits in them.
static void check_entrylo_fill()
{
	write_c0_entrylo0(~0u);
	u32 v = read_c0_entrylo0() & 0x3fffffc0u;
	int fill = v ? __builtin_clz(v) - 6 : 32 - 6;

	if (fill < 0)
		fill = 0;
	fill -= min(fill, 2);
	if (fill >= 4)
		entrylo_fill_holds_sw_bits = true;
}

static void config_htw_params()
{
	write_c0_pwfield((read_c0_pwfield() & 0xc0fff03fu) | 0x16000306u);
	u32 pwfield = read_c0_pwfield();
	if ((pwfield & 0x3f) != 6) {
		printk(KERN_WARNING "Unsupported PTEI field value: 0x%lx. HTW will not be enabled",
		       static_cast<unsigned long>(6));
		current_cpu_data.option_flags &= ~OPT_HTW;
		return;
	}
	write_c0_pwsize(0x0a000280u);
	write_c0_pwctl(0x80000000u);
	printk(KERN_INFO "Hardware Page Table Walker enabled\n");
}

#ifdef VORNA_HOSTED
void host_tlbex_reset()
{
	kscratch_taken_mask = 0;
	tlbex_scratch_sel = -1;
	pgd_reg = -1;
	entrylo_fill_holds_sw_bits = false;
	run_once = 0;
}
#endif

void build_tlb_refill_handler()
{
	if (cpu_has_rixi)
		check_entrylo_fill();

	if (!run_once) {
		tlbex_scratch_sel = allocate_kscratch();
		build_setup_pgd();
		build_r4000_tlb_load_handler();
		build_r4000_tlb_store_handler();
		build_r4000_tlb_modify_handler();
		build_r4000_tlb_refill_handler();
		flush_code(handle_tlbl, handle_tlbl_end);
		flush_code(handle_tlbs, handle_tlbs_end);
		flush_code(handle_tlbm, handle_tlbm_end);
		flush_code(tlbmiss_handler_setup_pgd, tlbmiss_handler_setup_pgd_end);
		run_once++;
	}
	if (cpu_has_htw)
		config_htw_params();
}
