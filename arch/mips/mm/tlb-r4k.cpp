// The TLB outside the generated refill handlers: boot set-up, local flushes and
// the update after a page-table entry was set. Everything here acts on the
// running CPU with interrupts off; generated handlers may run in between, which
// is why EntryHi is always put back.
#include <arch/cpu-features.h>
#include <arch/irqflags.h>
#include <arch/mmu_context.h>
#include <arch/pgtable.h>
#include <arch/tlb.h>
#include <arch/tlbflush.h>
#include <vorna/cmdline.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/memblock.h>
#include <vorna/panic.h>
#include <vorna/pfn.h>
#include <vorna/printk.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/sort.h>

constexpr unsigned long PAIR_SIZE = 2 * PAGE_SIZE;	// one TLB entry maps an even/odd page pair

static int ntlb;
static int temp_tlb_entry;

static inline bool tlbinv() { return cpu_has_tlbinv; }

// Wired counts only 16 bits wide on release 6.
static inline unsigned int wired_count()
{
	u32 w = read_c0_wired();

	return cpu_has_mips_r6 ? (w & 0xffff) : w;
}

void htw_stop()
{
	if (!cpu_has_htw)
		return;
	unsigned long flags;
	local_irq_save(flags);
	if (!current_cpu_data.htw_stop_count++)
		write_c0_pwctl(read_c0_pwctl() & ~MIPS_PWCTL_PWEN);
	local_irq_restore(flags);
}

void htw_start()
{
	if (!cpu_has_htw)
		return;
	unsigned long flags;
	local_irq_save(flags);
	if (!--current_cpu_data.htw_stop_count)
		write_c0_pwctl(read_c0_pwctl() | MIPS_PWCTL_PWEN);
	local_irq_restore(flags);
}

// Parks entry idx; EntryLo0/1 must already be 0.
static void wipe_entry(u32 idx)
{
	write_c0_entryhi(UNIQUE_ENTRYHI(static_cast<int>(idx), tlbinv()));
	write_c0_index(idx);
	mtc0_tlbw_hazard();
	tlb_write_indexed();
}

void local_flush_tlb_all()
{
	unsigned long flags;

	local_irq_save(flags);
	u32 old_ctx = read_c0_entryhi();
	htw_stop();
	write_c0_entrylo0(0);
	write_c0_entrylo1(0);

	unsigned int entry = wired_count();
	const cpu_info_record &c = current_cpu_data;
	if (tlbinv() && !entry) {
		if (c.vtlb_entries) {
			write_c0_index(0);
			mtc0_tlbw_hazard();
			tlbinvf();
		}
		for (int set = 0; set < c.ftlb_sets; set++) {
			write_c0_index(static_cast<u32>(c.vtlb_entries + set));
			mtc0_tlbw_hazard();
			tlbinvf();
		}
	} else {
		for (; entry < static_cast<unsigned int>(c.tlb_entries); entry++)
			wipe_entry(entry);
	}
	tlbw_use_hazard();
	write_c0_entryhi(old_ctx);
	htw_start();
	local_irq_restore(flags);
}

// Up to this many pairs are probed one by one; beyond it a whole flush is cheaper.
static unsigned long probe_limit()
{
	int size = current_cpu_data.tlb_entries;

	return cpu_has_ftlb ? size / 8 : size / 2;
}

// Probes every pair of [start, end) under asid and parks the entries found.
static void probe_and_wipe(unsigned long start, unsigned long end, u32 asid)
{
	u32 old = read_c0_entryhi();

	htw_stop();
	for (; start < end; start += PAIR_SIZE) {
		write_c0_entryhi(static_cast<u32>(start) | asid);
		mtc0_tlbw_hazard();
		tlb_probe();
		tlb_probe_hazard();
		u32 idx = read_c0_index();
		write_c0_entrylo0(0);
		write_c0_entrylo1(0);
		if (idx & MIPS_INDEX_P)
			continue;
		wipe_entry(idx);
	}
	tlbw_use_hazard();
	write_c0_entryhi(old);
	htw_start();
}

void local_flush_tlb_range(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	mm_struct *mm = vma->vm_mm;
	unsigned int cpu = smp_processor_id();

	if (!cpu_context(cpu, mm))
		return;

	unsigned long flags;
	local_irq_save(flags);
	start = ALIGN_DOWN(start, PAIR_SIZE);
	end = ALIGN(end, PAIR_SIZE);
	if ((end - start) / PAIR_SIZE <= probe_limit())
		probe_and_wipe(start, end, cpu_asid(cpu, mm));
	else
		drop_mmu_context(mm);
	local_irq_restore(flags);
}

void local_flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	unsigned long pairs = (PFN_UP(end - start) + 1) / 2;

	if (pairs > probe_limit()) {
		local_flush_tlb_all();
		return;
	}
	unsigned long flags;
	local_irq_save(flags);
	probe_and_wipe(ALIGN_DOWN(start, PAIR_SIZE), ALIGN(end, PAIR_SIZE), 0);
	local_irq_restore(flags);
}

void local_flush_tlb_page(vm_area_struct *vma, unsigned long page)
{
	unsigned int cpu = smp_processor_id();

	if (!cpu_context(cpu, vma->vm_mm))
		return;
	unsigned long flags;
	local_irq_save(flags);
	page = ALIGN_DOWN(page, PAIR_SIZE);
	probe_and_wipe(page, page + PAIR_SIZE, cpu_asid(cpu, vma->vm_mm));
	local_irq_restore(flags);
}

// For global kernel pages, which match under any ASID.
void local_flush_tlb_one(unsigned long page)
{
	unsigned long flags;

	local_irq_save(flags);
	page = ALIGN_DOWN(page, PAIR_SIZE);
	probe_and_wipe(page, page + PAIR_SIZE, 0);
	local_irq_restore(flags);
}

void __update_tlb(vm_area_struct *vma, unsigned long address, pte_t pte)
{
	task_struct *tsk = get_current();

	// A debugger writing into another process's space: its tables are not loaded.
	if (!tsk || tsk->active_mm != vma->vm_mm)
		return;

	unsigned long flags;
	local_irq_save(flags);
	htw_stop();
	address = ALIGN_DOWN(address, PAIR_SIZE);
	write_c0_entryhi(static_cast<u32>(address) | (read_c0_entryhi() & MIPS_ENTRYHI_ASID));
	mtc0_tlbw_hazard();
	tlb_probe();
	tlb_probe_hazard();
	u32 idx = read_c0_index();

	pgd_t *pgdp = vma->vm_mm->pgd + pgd_index(address);
	pte_t *ptep = reinterpret_cast<pte_t *>(pgdp->pgd) + pte_index(address);
	bool rixi = cpu_has_rixi;
	write_c0_entrylo0(pte_to_entrylo(ptep[0].pte, rixi));
	write_c0_entrylo1(pte_to_entrylo(ptep[1].pte, rixi));
	mtc0_tlbw_hazard();
	if (idx & MIPS_INDEX_P)
		tlb_write_random();
	else
		tlb_write_indexed();
	tlbw_use_hazard();
	htw_start();
	local_irq_restore(flags);
}

int add_temporary_entry(unsigned long entrylo0, unsigned long entrylo1,
			unsigned long entryhi, unsigned long pagemask)
{
	int ret = 0;
	unsigned long flags;

	local_irq_save(flags);
	htw_stop();
	u32 old_ctx = read_c0_entryhi();
	u32 old_pagemask = read_c0_pagemask();
	unsigned int wired = wired_count();
	if (--temp_tlb_entry < static_cast<int>(wired)) {
		printk(KERN_WARNING "No TLB space left for add_temporary_entry\n");
		ret = -ENOSPC;
		goto out;
	}
	write_c0_index(static_cast<u32>(temp_tlb_entry));
	write_c0_pagemask(pagemask);
	write_c0_entryhi(entryhi);
	write_c0_entrylo0(entrylo0);
	write_c0_entrylo1(entrylo1);
	mtc0_tlbw_hazard();
	tlb_write_indexed();
	tlbw_use_hazard();
	write_c0_entryhi(old_ctx);
	write_c0_pagemask(old_pagemask);
out:
	htw_start();
	local_irq_restore(flags);
	return ret;
}

int __init set_ntlb(char *str)
{
	get_option(&str, &ntlb);
	return 1;
}
__setup("ntlb=", set_ntlb);

// One TLB entry as the firmware left it, for making every entry unique.
struct tlbent {
	u64 wired : 1;
	u64 global : 1;
	u64 asid : 10;
	u64 vpn : 51;	// address >> 13
	u64 pagesz : 5;	// log2 of the 8 KiB pairs the entry spans
	u64 index : 14;
};

static int r4k_entry_cmp(const void *a, const void *b)
{
	const tlbent &ea = *static_cast<const tlbent *>(a);
	const tlbent &eb = *static_cast<const tlbent *>(b);

	if (ea.wired != eb.wired)
		return ea.wired ? -1 : 1;
	if (ea.global != eb.global)
		return ea.global ? -1 : 1;
	if (ea.vpn != eb.vpn)
		return ea.vpn < eb.vpn ? -1 : 1;
	if (ea.asid != eb.asid)
		return ea.asid < eb.asid ? -1 : 1;
	if (ea.pagesz != eb.pagesz)
		return ea.pagesz > eb.pagesz ? -1 : 1;
	return 0;
}

static void dump_tlb_all()
{
	int n = current_cpu_data.tlb_entries;

	for (int i = 0; i < n; i++) {
		write_c0_index(static_cast<u32>(i));
		mtc0_tlbw_hazard();
		tlb_read();
		tlb_read_hazard();
		printk("Index: %2d pgmask=%08x va=%08x lo0=%08x lo1=%08x\n", i, read_c0_pagemask(),
		       read_c0_entryhi(), read_c0_entrylo0(), read_c0_entrylo1());
	}
}

static unsigned int ilog2_u32(u32 v)
{
	return v ? 31 - static_cast<unsigned int>(__builtin_clz(v)) : 0;
}

// Firmware may leave entries that would match together with ours (a machine
// check on real cores): rewrite every non-wired entry with an EntryHi that
// matches no other entry and nothing the kernel uses.
static void r4k_tlb_uniquify()
{
	int tlbsize = current_cpu_data.tlb_entries;
	size_t size = static_cast<size_t>(tlbsize) * sizeof(tlbent);
	// The CPUs that need this (those without TLB invalidate) have small TLBs and
	// run it one at a time during bring-up, often before boot memory exists.
	static tlbent boot_ents[64];
	bool use_static = static_cast<size_t>(tlbsize) <= ARRAY_SIZE(boot_ents);
	bool use_slab = !use_static && slab_is_available();
	tlbent *ents = use_static ? boot_ents
		     : static_cast<tlbent *>(use_slab ? kmalloc(size, GFP_ATOMIC)
						      : memblock_alloc_raw(size, 16));
	if (WARN_ON(!ents))
		return;

	int vmbits = cpu_vmbits ? cpu_vmbits : 32;
	u64 vpn_mask = (((1ull << vmbits) - 1) & ~0x1fffull) | 0x80000000ull;
	u64 vpn_limit = 1ull << (vmbits - 13);
	unsigned int wired = wired_count();
	unsigned long flags;

	local_irq_save(flags);
	htw_stop();
	for (int i = 0; i < tlbsize; i++) {
		write_c0_index(static_cast<u32>(i));
		mtc0_tlbw_hazard();
		tlb_read();
		tlb_read_hazard();
		u32 hi = read_c0_entryhi();
		u32 pm = read_c0_pagemask();
		bool global = read_c0_entrylo0() & 1;
		tlbent &e = ents[i];
		e.wired = static_cast<unsigned int>(i) < wired;
		e.global = global;
		e.asid = global ? 0 : (hi & MIPS_ENTRYHI_ASID);
		e.vpn = ((hi & vpn_mask) & ~static_cast<u64>(pm)) >> 13;
		e.pagesz = ilog2_u32((pm >> 13) + 1);
		e.index = static_cast<u64>(i);
	}

	sort(ents, static_cast<size_t>(tlbsize), sizeof(tlbent), r4k_entry_cmp, nullptr);

	write_c0_pagemask(0);
	write_c0_entrylo0(0);
	write_c0_entrylo1(0);

	int s = 0;
	while (s < tlbsize && ents[s].wired)
		s++;
	int g = s + 1;
	while (g < tlbsize && ents[g].global)
		g++;

	u64 vpn = 0, asid = 0;
	unsigned int kept = 0;	// largest size among the clashes at the current VPN
	int widx = 0, gidx = s + 1, cidx = s + 1;
	for (int i = s; i < tlbsize; i++) {
		for (;;) {
			if (vpn >= vpn_limit) {
				WARN_ON(1);
				dump_tlb_all();
				goto out;
			}
			if (widx < s && vpn >= ents[widx].vpn) {
				vpn = max<u64>(vpn, ents[widx].vpn + (1ull << ents[widx].pagesz));
				asid = 0;
				widx++;
				continue;
			}
			if (gidx < g && vpn >= ents[gidx].vpn) {
				vpn = max<u64>(vpn, ents[gidx].vpn + (1ull << ents[gidx].pagesz));
				asid = 0;
				gidx++;
				continue;
			}
			if (cidx < tlbsize && ents[cidx].vpn == vpn && ents[cidx].asid == asid) {
				kept = max<unsigned int>(kept, ents[cidx].pagesz);
				u64 cv = ents[cidx].vpn, ca = ents[cidx].asid;
				while (cidx < tlbsize && ents[cidx].vpn == cv && ents[cidx].asid == ca)
					cidx++;
				if (++asid > 0xff) {
					vpn += 1ull << kept;
					asid = 0;
					kept = 0;
				}
				continue;
			}
			if (cidx < tlbsize && ents[cidx].vpn < vpn) {
				vpn = max<u64>(vpn, ents[cidx].vpn + (1ull << ents[cidx].pagesz));
				asid = 0;
				cidx++;
				continue;
			}
			break;
		}
		write_c0_entryhi(static_cast<u32>(vpn << 13) | static_cast<u32>(asid));
		write_c0_index(static_cast<u32>(ents[i].index));
		mtc0_tlbw_hazard();
		tlb_write_indexed();
		ents[i].vpn = vpn;
		ents[i].asid = asid;
		ents[i].pagesz = 0;
		if (++asid > 0xff) {
			vpn++;
			asid = 0;
		}
	}
	tlbw_use_hazard();
out:
	write_c0_pagemask(0);
	htw_start();
	local_irq_restore(flags);
	if (use_slab)
		kfree(ents);
	else if (!use_static)
		memblock_free(ents, size);
}

void tlb_init()
{
	write_c0_pagemask(0);
	if (read_c0_pagemask() != 0)
		panic("MMU doesn't support PAGE_SIZE=0x%lx", 0x1000ul);

	write_c0_wired(0);
	if (cpu_has_rixi)
		write_c0_pagegrain(read_c0_pagegrain() | PG_RIE | PG_XIE);

	temp_tlb_entry = current_cpu_data.tlb_entries - 1;

	if (!tlbinv())
		r4k_tlb_uniquify();
	local_flush_tlb_all();

	if (ntlb) {
		if (ntlb > 1 && ntlb <= current_cpu_data.tlb_entries) {
			int wired = current_cpu_data.tlb_entries - ntlb;
			write_c0_wired(static_cast<u32>(wired));
			write_c0_index(static_cast<u32>(wired - 1));
			printk("Restricting TLB to %d entries\n", ntlb);
		} else {
			printk("Ignoring invalid argument ntlb=%d\n", ntlb);
		}
	}

	build_tlb_refill_handler();
}

static int __init r4k_tlb_init_pm()
{
	return 0;
}
arch_initcall(r4k_tlb_init_pm);
