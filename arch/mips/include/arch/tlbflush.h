// Flushing the running processor's TLB.
#pragma once

struct mm_struct;
struct vm_area_struct;

void local_flush_tlb_all();
void local_flush_tlb_range(vm_area_struct *vma, unsigned long start, unsigned long end);
void local_flush_tlb_kernel_range(unsigned long start, unsigned long end);
void local_flush_tlb_page(vm_area_struct *vma, unsigned long page);
void local_flush_tlb_one(unsigned long vaddr);
// Loads the TLB pair of address from the space's table when the space is the
// running one (the entry's value is read from the table, not from pte).
struct pte_t;
void __update_tlb(vm_area_struct *vma, unsigned long address, pte_t pte);

// Per-CPU TLB set-up; generates the TLB handlers on its first call.
void tlb_init();

// Machine-wide invalidation: every CPU that may hold a stale translation loses
// it before these return: callers wait for the other CPUs, so interrupts must be on.
// A whole user space, a range or page of one of its areas:
void flush_tlb_mm(mm_struct *mm);
void flush_tlb_range(vm_area_struct *vma, unsigned long start, unsigned long end);
void flush_tlb_page(vm_area_struct *vma, unsigned long page);
// The kernel translations of [start, end), or of one page:
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
void flush_tlb_one(unsigned long vaddr);
