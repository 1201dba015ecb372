// Virtually contiguous kernel memory: areas of the vmalloc window, the mappings
// made in them, and the small mappings of vm_map_ram.
#pragma once

#include <arch/page.h>
#include <vorna/gfp.h>
#include <vorna/list.h>
#include <vorna/rbtree.h>
#include <vorna/types.h>

struct page;
struct notifier_entry;
struct vm_area_struct;

// The window for virtually contiguous mappings; module memory shares it.
constexpr unsigned long VMALLOC_START = 0xc0000000ul;
constexpr unsigned long VMALLOC_END = 0xff7fe000ul;

static inline bool is_vmalloc_addr(const void *x)
{
	unsigned long addr = reinterpret_cast<unsigned long>(x);
	return addr >= VMALLOC_START && addr < VMALLOC_END;
}

static inline bool is_vmalloc_or_module_addr(const void *x) { return is_vmalloc_addr(x); }

// Area flags.
constexpr unsigned long VM_IOREMAP = 0x1;
constexpr unsigned long VM_ALLOC = 0x2;
constexpr unsigned long VM_MAP = 0x4;
constexpr unsigned long VM_USERMAP = 0x8;
constexpr unsigned long VM_DMA_COHERENT = 0x10;
constexpr unsigned long VM_UNINITIALIZED = 0x20;
constexpr unsigned long VM_NO_GUARD = 0x40;
constexpr unsigned long VM_FLUSH_RESET_PERMS = 0x100;
constexpr unsigned long VM_MAP_PUT_PAGES = 0x200;
constexpr unsigned long VM_ALLOW_HUGE_VMAP = 0x400;
constexpr unsigned long VM_SPARSE = 0x1000;

// Flags of a vmap_area.
constexpr unsigned long VMAP_RAM = 0x1;
constexpr unsigned long VMAP_BLOCK = 0x2;

// One mapping in the window.
struct vm_struct {
	vm_struct *next;	// early list, sorted by address
	void *addr;
	unsigned long size;	// guard page included
	unsigned long flags;
	page **pages;
	unsigned int nr_pages;
	phys_addr_t phys_addr;
	const void *caller;
	unsigned long requested_size;
};

// One range of the address space, free or busy.
struct vmap_area {
	unsigned long va_start;
	unsigned long va_end;
	struct rb_node rb_node;
	list_head list;
	union {
		unsigned long subtree_max_size;	// in the free tree
		vm_struct *vm;			// in a busy tree
	};
	unsigned long flags;
};

// Usable bytes of an area: all but the guard page.
static inline size_t get_vm_area_size(const vm_struct *area)
{
	return (area->flags & VM_NO_GUARD) ? area->size : area->size - PAGE_SIZE;
}

// The area layer.
vmap_area *alloc_vmap_area(unsigned long size, unsigned long align, unsigned long vstart,
			   unsigned long vend, int node, gfp_t gfp_mask, unsigned long va_flags,
			   vm_struct *vm);
vmap_area *find_vmap_area(unsigned long addr);
vmap_area *find_unlink_vmap_area(unsigned long addr);
void free_vmap_area_noflush(vmap_area *va);
[[nodiscard]] int register_vmap_purge_notifier(notifier_entry *nb);
int unregister_vmap_purge_notifier(notifier_entry *nb);
vm_struct **pcpu_get_vm_areas(const unsigned long *offsets, const size_t *sizes, int nr_vms,
			      size_t align);
void pcpu_free_vm_areas(vm_struct **vms, int nr_vms);

// Page tables of the window.
// The kernel's normal read-write protection for mappings in the window.
u32 pgprot_kernel();
int vmap_pages_range_noflush(unsigned long addr, unsigned long end, u32 prot, page **pages,
			     unsigned int page_shift);
int vmap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, u32 prot);
int ioremap_page_range(unsigned long addr, unsigned long end, phys_addr_t phys_addr, u32 prot);
void vunmap_range_noflush(unsigned long start, unsigned long end);
void vunmap_range(unsigned long addr, unsigned long end);
page *vmalloc_to_page(const void *addr);
unsigned long vmalloc_to_pfn(const void *addr);

// Allocation and mapping.
[[nodiscard]] void *__vmalloc_node_range_noprof(unsigned long size, unsigned long align, unsigned long start,
				  unsigned long end, gfp_t gfp_mask, u32 prot,
				  unsigned long vm_flags, int node, const void *caller);
[[nodiscard]] void *__vmalloc_node_noprof(unsigned long size, unsigned long align, gfp_t gfp_mask, int node,
			    const void *caller);
[[nodiscard]] void *vmalloc_noprof(unsigned long size);
[[nodiscard]] void *vzalloc_noprof(unsigned long size);
[[nodiscard]] void *vmalloc_user_noprof(unsigned long size);
[[nodiscard]] void *vmalloc_32_noprof(unsigned long size);
[[nodiscard]] void *vmalloc_32_user_noprof(unsigned long size);
[[nodiscard]] void *__vmalloc_noprof(unsigned long size, gfp_t gfp_mask);
[[nodiscard]] void *vmalloc_node_noprof(unsigned long size, int node);
[[nodiscard]] void *vzalloc_node_noprof(unsigned long size, int node);
[[nodiscard]] void *vmalloc_huge_node_noprof(unsigned long size, gfp_t gfp_mask, int node);
[[nodiscard]] void *vrealloc_node_align_noprof(const void *p, size_t size, unsigned long align, gfp_t flags,
				 int nid);

// n elements of size bytes; null when the product does not fit.
[[nodiscard]] void *__vmalloc_array_noprof(size_t n, size_t size, gfp_t flags);
[[nodiscard]] void *vmalloc_array_noprof(size_t n, size_t size);
[[nodiscard]] void *__vcalloc_noprof(size_t n, size_t size, gfp_t flags);
[[nodiscard]] void *vcalloc_noprof(size_t n, size_t size);

[[nodiscard]] static inline void *vmalloc(unsigned long size) { return vmalloc_noprof(size); }
[[nodiscard]] static inline void *vzalloc(unsigned long size) { return vzalloc_noprof(size); }
[[nodiscard]] static inline void *__vmalloc(unsigned long size, gfp_t gfp) { return __vmalloc_noprof(size, gfp); }
[[nodiscard]] static inline void *vmalloc_node(unsigned long size, int node) { return vmalloc_node_noprof(size, node); }
[[nodiscard]] static inline void *vzalloc_node(unsigned long size, int node) { return vzalloc_node_noprof(size, node); }
[[nodiscard]] static inline void *vmalloc_user(unsigned long size) { return vmalloc_user_noprof(size); }
[[nodiscard]] static inline void *vmalloc_32(unsigned long size) { return vmalloc_32_noprof(size); }
[[nodiscard]] static inline void *vmalloc_huge(unsigned long size, gfp_t gfp)
{
	return vmalloc_huge_node_noprof(size, gfp, -1);
}
[[nodiscard]] static inline void *vrealloc(const void *p, size_t size, gfp_t flags)
{
	return vrealloc_node_align_noprof(p, size, 1, flags, -1);
}

void vfree(const void *addr);
void vfree_atomic(const void *addr);
void *vmap(page **pages, unsigned int count, unsigned long flags, u32 prot);
void vunmap(const void *addr);

vm_struct *get_vm_area(unsigned long size, unsigned long flags);
vm_struct *__get_vm_area_node(unsigned long size, unsigned long align, unsigned long shift,
			      unsigned long flags, unsigned long start, unsigned long end, int node,
			      gfp_t gfp_mask, const void *caller);
vm_struct *find_vm_area(const void *addr);
vm_struct *remove_vm_area(const void *addr);
void free_vm_area(vm_struct *area);
unsigned long vmalloc_nr_pages();
int remap_vmalloc_range_partial(vm_area_struct *vma, unsigned long uaddr, void *kaddr,
				unsigned long pgoff, unsigned long size);
int remap_vmalloc_range(vm_area_struct *vma, void *addr, unsigned long pgoff);
bool vmalloc_dump_obj(void *object);

void vm_area_add_early(vm_struct *vm);
void vm_area_register_early(vm_struct *vm, size_t align);
void vmalloc_init();

// Small mappings.
void *vm_map_ram(page **pages, unsigned int count, int node);
void vm_unmap_ram(const void *mem, unsigned int count);
void vm_unmap_aliases();
