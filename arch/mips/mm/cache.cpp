// Cache maintenance slots, filled by the cache probe, and the generic pieces on
// top of them: the page protection table and the user cache-flush call.
#include <arch/cacheflush.h>
#include <arch/cpu-features.h>
#include <arch/page.h>
#include <arch/pgtable-bits.h>
#include <vorna/errno.h>
#include <vorna/mm.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>

void (*flush_cache_all)();
void (*__flush_cache_all)();
void (*flush_icache_range)(unsigned long start, unsigned long end);
void (*local_flush_icache_range)(unsigned long start, unsigned long end);
void (*__flush_icache_user_range)(unsigned long start, unsigned long end);
void (*__local_flush_icache_user_range)(unsigned long start, unsigned long end);
void (*__flush_cache_vmap)();
void (*__flush_cache_vunmap)();
void (*__flush_kernel_vmap_range)(unsigned long vaddr, int size);
void (*flush_data_cache_page)(unsigned long addr);
void (*flush_icache_all)();
void (*flush_cache_mm)(mm_struct *mm);
void (*flush_cache_range)(vm_area_struct *vma, unsigned long start, unsigned long end);
void (*_dma_cache_wback_inv)(unsigned long start, unsigned long size);
void (*_dma_cache_wback)(unsigned long start, unsigned long size);
void (*_dma_cache_inv)(unsigned long start, unsigned long size);

unsigned long shm_align_mask = PAGE_SIZE - 1;
unsigned long _page_cachable_default;

void __update_cache(unsigned long address, u32 pte)
{
	// Stand-in: no folio is marked dcache-dirty yet (kernel writes to a page
	// are not deferred), so a new mapping has nothing left to flush.
	(void)address;
	(void)pte;
}

void copy_to_user_page(vm_area_struct *vma, page *p, unsigned long vaddr, void *dst, const void *src,
		       unsigned long len)
{
	// Stand-in: no data-cache alias of the user mapping is written back yet
	// (as for __update_cache); code written into the page is made visible to
	// instruction fetch.
	(void)p;
	(void)vaddr;
	memcpy(dst, src, len);
	if (vma->vm_flags & VM_EXEC)
		flush_icache_range(reinterpret_cast<unsigned long>(dst), reinterpret_cast<unsigned long>(dst) + len);
}

void copy_from_user_page(vm_area_struct *vma, page *p, unsigned long vaddr, void *dst, const void *src,
			 unsigned long len)
{
	// Stand-in: no data-cache alias of the user mapping is written back
	// before the read yet (as for __update_cache).
	(void)vma;
	(void)p;
	(void)vaddr;
	memcpy(dst, src, len);
}

void cache_noop() {}

static void bc_noop_range(unsigned long, unsigned long) {}

static constexpr bcache_ops no_sc_ops = {
	cache_noop, cache_noop, bc_noop_range, bc_noop_range, nullptr, nullptr, nullptr,
};
const bcache_ops *bcops = &no_sc_ops;

static u32 protection_map[16];

// Private writable mappings never get the write bit: the first write faults
// and makes the private copy.
static void setup_protection_map()
{
	const u32 nx = cpu_has_rixi ? _PAGE_NO_EXEC : 0;
	static constexpr struct {
		bool no_exec, no_read, write;
	} bits[16] = {
		{ true, true, false },   { true, false, false },  { true, true, false },  { true, false, false },
		{ false, false, false }, { false, false, false }, { false, false, false }, { false, false, false },
		{ true, true, false },   { true, false, false },  { true, true, true },   { true, false, true },
		{ false, false, false }, { false, false, false }, { false, false, true },  { false, false, true },
	};

	for (unsigned int i = 0; i < 16; i++)
		protection_map[i] = static_cast<u32>(_page_cachable_default) | _PAGE_PRESENT |
				    (bits[i].no_exec ? nx : 0) | (bits[i].no_read ? _PAGE_NO_READ : 0) |
				    (bits[i].write ? _PAGE_WRITE : 0);
}

u32 vm_get_page_prot(unsigned long vm_flags)
{
	return protection_map[vm_flags & 0xf];
}

void cpu_cache_init()
{
	r4k_cache_init();
	setup_protection_map();
}

long sys_cacheflush(unsigned long addr, unsigned long bytes, unsigned int cache)
{
	(void)cache;
	if (bytes == 0)
		return 0;
	if (bytes > 0x80000000ul || addr > 0x80000000ul - bytes)
		return -EFAULT;
	__flush_icache_user_range(addr, addr + bytes);
	return 0;
}
