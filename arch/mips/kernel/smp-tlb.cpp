// TLB invalidation that reaches every CPU that may hold stale translations.
// Kernel translations are global and any online CPU may hold them. For a user
// space, a caller that is its only user knows no other CPU runs in it now: it
// forgets the space's ASIDs there instead of interrupting them, and they take
// fresh ones when they next switch in.
#include <arch/mmu_context.h>
#include <arch/tlbflush.h>
#include <vorna/cpumask.h>
#include <vorna/mm.h>
#include <vorna/preempt.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>

namespace {

// What the other CPUs flush.
struct flush_tlb_data {
	vm_area_struct *vma;
	unsigned long addr1;
	unsigned long addr2;
};

void flush_tlb_mm_ipi(void *mm)
{
	drop_mmu_context(static_cast<mm_struct *>(mm));
}

void flush_tlb_range_ipi(void *info)
{
	auto *fd = static_cast<flush_tlb_data *>(info);

	local_flush_tlb_range(fd->vma, fd->addr1, fd->addr2);
}

void flush_tlb_page_ipi(void *info)
{
	auto *fd = static_cast<flush_tlb_data *>(info);

	local_flush_tlb_page(fd->vma, fd->addr1);
}

void flush_tlb_kernel_range_ipi(void *info)
{
	auto *fd = static_cast<flush_tlb_data *>(info);

	local_flush_tlb_kernel_range(fd->addr1, fd->addr2);
}

void flush_tlb_one_ipi(void *info)
{
	local_flush_tlb_one(*static_cast<unsigned long *>(info));
}

// Whether other CPUs may be running in mm right now: then they must flush
// themselves; otherwise its sole user is the caller.
bool mm_shared_elsewhere(mm_struct *mm)
{
	return atomic_read(&mm->mm_users) != 1 || get_current()->mm != mm;
}

// The shortcut: every other online CPU that has an ASID for mm gets ctx, 0 (no
// ASID) or 1 (invalidated, yet counted as having used the space).
void set_other_contexts(mm_struct *mm, u64 ctx)
{
	unsigned int this_cpu = smp_processor_id(), cpu;

	for_each_online_cpu(cpu)
		if (cpu != this_cpu && cpu_context(cpu, mm))
			set_cpu_context(cpu, mm, ctx);
}

} // namespace

void flush_tlb_mm(mm_struct *mm)
{
	// A space with no users is being torn down.
	if (!mm || !atomic_read(&mm->mm_users))
		return;

	preempt_disable();
	if (mm_shared_elsewhere(mm))
		smp_call_function(flush_tlb_mm_ipi, mm, 1);
	else
		set_other_contexts(mm, 0);
	drop_mmu_context(mm);
	preempt_enable();
}

void flush_tlb_range(vm_area_struct *vma, unsigned long start, unsigned long end)
{
	mm_struct *mm = vma->vm_mm;

	preempt_disable();
	if (mm_shared_elsewhere(mm)) {
		flush_tlb_data fd = { vma, start, end };
		smp_call_function(flush_tlb_range_ipi, &fd, 1);
	} else {
		// Executable ranges drop the ASID altogether.
		set_other_contexts(mm, (vma->vm_flags & VM_EXEC) ? 0 : 1);
	}
	local_flush_tlb_range(vma, start, end);
	preempt_enable();
}

void flush_tlb_page(vm_area_struct *vma, unsigned long page)
{
	mm_struct *mm = vma->vm_mm;

	preempt_disable();
	if (mm_shared_elsewhere(mm)) {
		flush_tlb_data fd = { vma, page, 0 };
		smp_call_function(flush_tlb_page_ipi, &fd, 1);
	} else {
		set_other_contexts(mm, 1);
	}
	local_flush_tlb_page(vma, page);
	preempt_enable();
}

void flush_tlb_kernel_range(unsigned long start, unsigned long end)
{
	flush_tlb_data fd = { nullptr, start, end };

	on_each_cpu_cond_mask(nullptr, flush_tlb_kernel_range_ipi, &fd, true, cpu_online_mask);
}

void flush_tlb_one(unsigned long vaddr)
{
	preempt_disable();
	smp_call_function(flush_tlb_one_ipi, &vaddr, 1);
	local_flush_tlb_one(vaddr);
	preempt_enable();
}
