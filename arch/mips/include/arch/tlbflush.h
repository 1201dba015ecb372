// Flushing the running processor's TLB.
#pragma once

struct mm_struct;
struct vm_area_struct;

void local_flush_tlb_all();
void local_flush_tlb_range(vm_area_struct *vma, unsigned long start, unsigned long end);
void local_flush_tlb_kernel_range(unsigned long start, unsigned long end);
void local_flush_tlb_page(vm_area_struct *vma, unsigned long page);
void local_flush_tlb_one(unsigned long vaddr);

// Per-CPU TLB set-up; generates the TLB handlers on its first call.
void tlb_init();

// Removes the kernel translations of [start, end) from every processor's TLB.
void flush_tlb_kernel_range(unsigned long start, unsigned long end);
// Removes the kernel translation of one page from every processor's TLB.
void flush_tlb_one(unsigned long vaddr);
