// ASID allocation: every CPU counts ASIDs upwards; the bits above the 8-bit
// hardware ASID are a generation, so wrapping the ASID only costs a TLB flush.
#include <arch/cacheflush.h>
#include <arch/cpu-features.h>
#include <arch/irqflags.h>
#include <arch/mmu_context.h>
#include <arch/pgtable.h>
#include <arch/tlb.h>
#include <arch/tlbflush.h>
#include <vorna/init.h>
#include <vorna/sched_task.h>

void get_new_mmu_context(mm_struct *mm)
{
	unsigned int cpu = smp_processor_id();
	u64 asid = asid_cache(cpu) + 1;

	// A new generation: no ASID handed out before may stay in the TLB, nor in
	// a virtually tagged instruction cache.
	if (!(asid & cpu_asid_mask)) {
		if (cpu_data[cpu].icache.flags & MIPS_CACHE_VTAG)
			flush_icache_all();
		local_flush_tlb_all();
	}
	set_cpu_context(cpu, mm, asid);
	asid_cache(cpu) = asid;
}

void check_mmu_context(mm_struct *mm)
{
	unsigned int cpu = smp_processor_id();

	if ((cpu_context(cpu, mm) ^ asid_cache(cpu)) & asid_version_mask)
		get_new_mmu_context(mm);
}

void check_switch_mmu_context(mm_struct *mm)
{
	unsigned int cpu = smp_processor_id();

	check_mmu_context(mm);
	write_c0_entryhi(cpu_asid(cpu, mm));
#ifdef VORNA_HOSTED
	cpu_pgd_table[cpu] = reinterpret_cast<unsigned long>(mm->pgd);
#else
	reinterpret_cast<void (*)(unsigned long)>(tlbmiss_handler_setup_pgd)(
		reinterpret_cast<unsigned long>(mm->pgd));
	if (cpu_has_htw)
		write_c0_pwbase(reinterpret_cast<unsigned long>(mm->pgd));
#endif
}

void drop_mmu_context(mm_struct *mm)
{
	unsigned long flags;

	// The new ASID and EntryHi change together, with no switch in between.
	local_irq_save(flags);
	unsigned int cpu = smp_processor_id();

	if (!cpu_context(cpu, mm)) {
		local_irq_restore(flags);
		return;
	}
	// A space live on this CPU needs a valid ASID at once; elsewhere the next
	// switch picks one up. The walker must not load through the old ASID.
	if (cpumask_test_cpu(cpu, &mm->cpu_bitmap)) {
		htw_stop();
		get_new_mmu_context(mm);
		write_c0_entryhi(cpu_asid(cpu, mm));
		htw_start();
	} else {
		set_cpu_context(cpu, mm, 0);
	}
	local_irq_restore(flags);
}

static int __init mmid_init()
{
	// No memory-map identifiers on these processors.
	return 0;
}
early_initcall(mmid_init);
