// Cache maintenance. The rest of the kernel never issues cache instructions: it
// calls these slots, which the cache probe fills once per CPU at start-up.
#pragma once

#include <vorna/types.h>

extern void (*flush_cache_all)();
extern void (*__flush_cache_all)();
// Makes code written at [start, end) visible to instruction fetch on every processor.
extern void (*flush_icache_range)(unsigned long start, unsigned long end);
extern void (*local_flush_icache_range)(unsigned long start, unsigned long end);
// The same for a range given by user addresses; unmapped lines are skipped.
extern void (*__flush_icache_user_range)(unsigned long start, unsigned long end);
extern void (*__local_flush_icache_user_range)(unsigned long start, unsigned long end);
extern void (*__flush_cache_vmap)();
extern void (*__flush_cache_vunmap)();
extern void (*__flush_kernel_vmap_range)(unsigned long vaddr, int size);
extern void (*flush_data_cache_page)(unsigned long addr);
extern void (*flush_icache_all)();
// Before the user mappings of a whole space, or of [start, end) of one area,
// go away: what an aliasing data cache (or, for code, the instruction cache)
// still holds of them is written back and dropped.
struct mm_struct;
struct vm_area_struct;
extern void (*flush_cache_mm)(mm_struct *mm);
extern void (*flush_cache_range)(vm_area_struct *vma, unsigned long start, unsigned long end);

// Runs before the page-table entry pte mapping a page at address is installed:
// flushes what earlier kernel writes to the page left behind in an aliasing
// data cache.
void __update_cache(unsigned long address, u32 pte);

// Copies into or out of a user page through its kernel address dst or src,
// for another task's memory (ptrace, /proc): the user's view of the page
// (and, for code, its instruction fetch) is kept coherent with the copy.
struct page;
void copy_to_user_page(vm_area_struct *vma, page *p, unsigned long vaddr, void *dst, const void *src,
		       unsigned long len);
void copy_from_user_page(vm_area_struct *vma, page *p, unsigned long vaddr, void *dst, const void *src,
			 unsigned long len);

// DMA maintenance of [start, start + size), on the calling CPU only.
extern void (*_dma_cache_wback_inv)(unsigned long start, unsigned long size);
extern void (*_dma_cache_wback)(unsigned long start, unsigned long size);
extern void (*_dma_cache_inv)(unsigned long start, unsigned long size);

// The board's outer cache, switched to the L2 driver's table when one is found.
struct bcache_ops {
	void (*bc_enable)();
	void (*bc_disable)();
	void (*bc_wback_inv)(unsigned long page, unsigned long size);
	void (*bc_inv)(unsigned long page, unsigned long size);
	void (*bc_prefetch_enable)();
	void (*bc_prefetch_disable)();
	int (*bc_prefetch_is_enabled)();
};
extern const bcache_ops *bcops;

// Address bits two mappings of one page must share to share cache lines.
extern unsigned long shm_align_mask;
// Page-table cache-attribute bits of ordinary cached memory.
extern unsigned long _page_cachable_default;

void cache_noop();
void cpu_cache_init();
void r4k_cache_init();
int mips_sc_init();
u32 vm_get_page_prot(unsigned long vm_flags);

// Slots of the blast routines, filled by r4k_cache_init.
extern void (*r4k_blast_dcache)();
extern void (*r4k_blast_icache)();
