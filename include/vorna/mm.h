#pragma once

#include <vorna/atomic.h>
#include <vorna/cpumask.h>
#include <vorna/threads.h>
#include <vorna/types.h>

void mm_core_init();

struct task_struct;
struct pgd_t;

// The address space's ASID on each CPU: a value of that CPU's ASID counter, 0 for none.
struct mm_context_t {
	u64 asid[NR_CPUS];
};

// Stand-in: the users count and what the TLB code needs; the address-space code owns the rest.
struct mm_struct {
	atomic_t mm_users;	// one per thread group using it, plus temporary references
	pgd_t *pgd;		// the top-level page table
	mm_context_t context;
	cpumask cpu_bitmap;	// the CPUs this space has run on
};

// Stand-in: the owning space; the address-space code owns the rest.
struct vm_area_struct {
	mm_struct *vm_mm;
};

// Copies up to buflen bytes of the task's argument area (arguments separated by
// NULs) into buffer; returns the count, 0 when the task has no memory.
int get_cmdline(task_struct *task, char *buffer, int buflen);

// Print, as a continuation of the current log line, what kind of memory object
// holds the address.
void mem_dump_obj(void *object);

// The page map: one record per page frame.
struct page;
page *pfn_to_page(unsigned long pfn);

// Boot-time hand-over of memory to the page allocator.
void reserve_bootmem_region(phys_addr_t start, phys_addr_t end, int nid);
void memblock_free_pages(page *page, unsigned long pfn, unsigned int order);
void totalram_pages_add(long count);

// Takes the space's lock for reading and finds the mapping that holds addr; on
// null the lock has been released again.
struct pt_regs;
vm_area_struct *lock_mm_and_find_vma(mm_struct *mm, unsigned long addr, pt_regs *regs);
