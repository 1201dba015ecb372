// Kernel addresses for page frames: the direct map for low memory, temporary
// mappings for high memory.
#pragma once

#include <arch/page.h>
#include <vorna/mmzone.h>
#include <vorna/types.h>

void page_address_init();
// Kernel address of the page, or null for a high-memory page without a persistent mapping.
void *page_address(const page *p);
void set_page_address(page *p, void *virt);

static inline page *virt_to_page(const void *addr)
{
	return pfn_to_page_inline(__pa(addr) >> PAGE_SHIFT);
}

// Persistent mappings shared by all CPUs (may sleep).
void *kmap_high(page *p);
void kunmap_high(page *p);
// Short-lived mappings private to the task and CPU, released in reverse order.
void *kmap_local_page(page *p);
void kunmap_local(const void *addr);
void *__kmap_local_pfn_prot(unsigned long pfn, unsigned long prot);
// As kmap_local_page with the given protection; low memory is not mapped.
void *__kmap_local_page_prot(page *p, unsigned long prot);
// Drops a just-made persistent mapping's stale translations on every CPU.
void kmap_flush_tlb(unsigned long addr);
// The page behind a kernel address: direct map, persistent or local mapping.
page *__kmap_to_page(void *addr);
void kunmap_local_indexed(const void *addr);

void clear_highpage(page *p);
// Clear and copy pages for a user address, keeping an aliasing data cache
// coherent with the user's view of the page.
struct vm_area_struct;
void clear_user_highpage(page *p, unsigned long vaddr);
void copy_user_highpage(page *to, page *from, unsigned long vaddr, vm_area_struct *vma);
void zero_user_segments(page *p, unsigned int start1, unsigned int end1, unsigned int start2,
			unsigned int end2);
unsigned long __totalhigh_pages();
unsigned long __nr_free_highpages();
