#pragma once

#include <vorna/atomic.h>
#include <vorna/types.h>

void mm_core_init();

struct task_struct;

// Stand-in: the users count; the address-space code owns the rest.
struct mm_struct {
	atomic_t mm_users;	// one per thread group using it, plus temporary references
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
