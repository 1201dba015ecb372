// Shared state of the vmalloc layers: the area allocator, the mappings made in
// it and the small-mapping blocks.
#pragma once

#include <arch/page.h>
#include <vorna/list.h>
#include <vorna/mutex.h>
#include <vorna/rbtree.h>
#include <vorna/spinlock.h>
#include <vorna/vmalloc.h>

struct kmem_cache;

// The free space covers the whole 32-bit address space but address 0.
constexpr unsigned long VMAP_SPACE_END = 0xfffffffful;

// A tree of ranges keyed by address, its address-ordered list and its lock.
struct rb_list {
	rb_root root;
	list_head head;
	spinlock_t lock;
};

// Busy bookkeeping of a slice of the address space. There is one node.
struct vmap_node {
	rb_list busy;
	rb_list lazy;
	list_head purge_list;
	unsigned long nr_purged;
};

extern vmap_node vmap_nodes[];
extern unsigned int nr_vmap_nodes;
extern bool vmap_initialized;
extern kmem_cache *vmap_area_cachep;
// Serialises purges, alias flushes and their callers.
extern mutex vmap_purge_lock;

vmap_node *addr_to_node(unsigned long addr);
// As find_vmap_area, but the area found leaves its busy tree only when owned
// says it belongs to the caller's kind of mapping (null: any area). An unmapping
// path handed the address of another kind of area must leave that area alone.
vmap_area *find_unlink_vmap_area_if(unsigned long addr, bool (*owned)(const vmap_area *));
void insert_vmap_area(vmap_area *va, rb_root *root, list_head *head);
void reclaim_list_global(list_head *head);
bool __purge_vmap_area_lazy(unsigned long start, unsigned long end, bool full_pool_decay);
void reclaim_and_purge_vmap_areas();
unsigned long lazy_max_pages();
unsigned long vmap_lazy_pages();
// Builds the busy trees and the free space around the early areas.
void vmap_init_free_space(vm_struct *early);
void vmap_nodes_init();
// Registers the "vmap-node" shrinker of the size pools.
void vmap_node_shrinker_init();
// Points va at vm and fills in vm's address, size and flags.
void setup_vmalloc_vm(vm_struct *vm, vmap_area *va, unsigned long flags, const void *caller);

static inline unsigned long va_size(const vmap_area *va) { return va->va_end - va->va_start; }

// Small-mapping blocks.
void vmap_block_init();
void purge_fragmented_blocks_allcpus();
void _vm_unmap_aliases(unsigned long start, unsigned long end, bool flush);

// Lines of /proc/vmallocinfo, written into buf (at most size bytes, always
// terminated); returns the length the whole text needs.
size_t vmalloc_info_format(char *buf, size_t size);
