// Ranges of the physical I/O-port and memory spaces claimed by buses and drivers:
// two trees in which children nest inside their parent and siblings never overlap.
#pragma once

#include <vorna/list.h>
#include <vorna/types.h>

struct resource {
	u32 start;
	u32 end;		// inclusive
	const char *name;
	unsigned long flags;	// RES_* bits
	u32 desc;		// IORES_DESC_*
	resource *parent, *sibling, *child;
};

constexpr unsigned long RES_TYPE_MASK = 0x00001f00;
constexpr unsigned long RES_IO = 0x00000100;
constexpr unsigned long RES_MEM = 0x00000200;
constexpr unsigned long RES_IRQ = 0x00000400;
constexpr unsigned long RES_DMA = 0x00000800;
constexpr unsigned long RES_BUS = 0x00001000;
constexpr unsigned long RES_PREFETCH = 0x00002000;
constexpr unsigned long RES_SIZEALIGN = 0x00040000;	// aligned to its size
constexpr unsigned long RES_STARTALIGN = 0x00080000;	// aligned to its start value
constexpr unsigned long RES_MEM_64 = 0x00100000;
constexpr unsigned long RES_WINDOW = 0x00200000;	// a bridge window
constexpr unsigned long RES_MUXED = 0x00400000;		// users of a shared region take turns
constexpr unsigned long RES_SYSRAM = 0x01000000;
constexpr unsigned long RES_EXCLUSIVE = 0x08000000;	// user space must not map it
constexpr unsigned long RES_DISABLED = 0x10000000;
constexpr unsigned long RES_UNSET = 0x20000000;		// no address assigned yet: only the size counts
constexpr unsigned long RES_BUSY = 0x80000000;		// claimed by a driver; nothing nests inside

constexpr unsigned long RES_SYSTEM_RAM = RES_MEM | RES_SYSRAM;

constexpr u32 IORES_DESC_NONE = 0;
constexpr u32 IORES_DESC_DEVICE_PRIVATE_MEMORY = 6;	// unaddressable device memory

// region_intersects results.
enum {
	REGION_INTERSECTS,
	REGION_DISJOINT,
	REGION_MIXED,
};

extern resource ioport_resource;
extern resource iomem_resource;

static inline u32 resource_size(const resource *res) { return res->end - res->start + 1; }
static inline unsigned long resource_type(const resource *res) { return res->flags & RES_TYPE_MASK; }

static inline bool resource_contains(const resource *r1, const resource *r2)
{
	if (resource_type(r1) != resource_type(r2))
		return false;
	if (r1->flags & RES_UNSET || r2->flags & RES_UNSET)
		return false;
	return r1->start <= r2->start && r1->end >= r2->end;
}

// Tree operations.
resource *request_resource_conflict(resource *root, resource *new_);
[[nodiscard]] int request_resource(resource *root, resource *new_);
int release_resource(resource *old);
int remove_resource(resource *old);
resource *__insert_resource(resource *parent, resource *new_);
int insert_resource(resource *parent, resource *new_);
void insert_resource_expand_to_fit(resource *root, resource *new_);
int adjust_resource(resource *res, u32 start, u32 size);
u32 resource_alignment(resource *res);
void release_child_resources(resource *res);
void reserve_region_with_split(resource *root, u32 start, u32 end, const char *name);

// Placing a resource of a given size in the free space of a root.
using resource_alignf = u32 (*)(void *data, const resource *res, u32 size, u32 align);

struct resource_constraint {
	u32 min, max, align;
	resource_alignf alignf;
	void *alignf_data;
};

int find_resource_space(resource *root, resource *new_, u32 size,
			resource_constraint *constraint);
[[nodiscard]] int allocate_resource(resource *root, resource *new_, u32 size, u32 min, u32 max, u32 align,
		      resource_alignf alignf, void *alignf_data);

// Busy regions claimed by drivers.
resource *__request_region(resource *parent, u32 start, u32 n, const char *name, int flags);
void __release_region(resource *parent, u32 start, u32 n);

#define request_region(start, n, name) __request_region(&ioport_resource, (start), (n), (name), 0)
#define request_muxed_region(start, n, name) \
	__request_region(&ioport_resource, (start), (n), (name), RES_MUXED)
#define request_mem_region(start, n, name) __request_region(&iomem_resource, (start), (n), (name), 0)
#define request_mem_region_exclusive(start, n, name) \
	__request_region(&iomem_resource, (start), (n), (name), RES_EXCLUSIVE)
#define release_region(start, n) __release_region(&ioport_resource, (start), (n))
#define release_mem_region(start, n) __release_region(&iomem_resource, (start), (n))

// Searches over the memory tree.
int walk_iomem_res_desc(u32 desc, unsigned long flags, u32 start, u32 end, void *arg,
			int (*func)(resource *, void *));
int walk_system_ram_range(unsigned long start_pfn, unsigned long nr_pages, void *arg,
			  int (*func)(unsigned long, unsigned long, void *));
int page_is_ram(unsigned long pfn);
int region_intersects(u32 start, size_t size, unsigned long flags, unsigned long desc);
bool resource_is_exclusive(resource *root, u32 addr, u32 size);
bool iomem_is_exclusive(u32 addr);

// Lists of resources, as bus code collects them.
struct resource_entry {
	list_head node;
	resource *res;	// the resource described: __res or one given by the caller
	u32 offset;
	resource __res;
};

[[nodiscard]] resource_entry *resource_list_create_entry(resource *res, size_t extra_size);
void resource_list_free(list_head *head);

// Boot options.
int reserve_setup(char *str);
int strict_iomem(char *str);
