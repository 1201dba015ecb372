// Integer identifier allocators. An idr maps each allocated ID to a pointer (which
// may be null) in a radix tree whose tag 0 marks free IDs; an ida hands out bare
// IDs, one bit each, in 1024-bit leaves of an XArray.
#pragma once

#include <vorna/gfp.h>
#include <vorna/radix_tree.h>
#include <vorna/types.h>
#include <vorna/xarray.h>

struct idr {
	radix_tree_root tree;	// ID - base -> pointer
	unsigned int base;	// the lowest ID
	unsigned int next;	// where the next cyclic allocation starts
};

constexpr int IDR_MAX = 0x7fffffff;	// IDs are non-negative ints

#define IDR_INIT_BASE(name, b) { RADIX_TREE_INIT(name, IDR_RT_MARKER), (b), 0 }
#define IDR_INIT(name) IDR_INIT_BASE(name, 0)
#define DEFINE_IDR(name) idr name = IDR_INIT(name)

static inline void idr_init_base(idr *idr, unsigned int base)
{
	INIT_RADIX_TREE(&idr->tree, IDR_RT_MARKER);
	idr->base = base;
	idr->next = 0;
}
static inline void idr_init(idr *idr) { idr_init_base(idr, 0); }

[[nodiscard]] int idr_alloc_u32(idr *idr, void *ptr, u32 *nextid, unsigned long max, gfp_t gfp);
[[nodiscard]] int idr_alloc(idr *idr, void *ptr, int start, int end, gfp_t gfp);
[[nodiscard]] int idr_alloc_cyclic(idr *idr, void *ptr, int start, int end, gfp_t gfp);
void *idr_find(const idr *idr, unsigned long id);
void *idr_remove(idr *idr, unsigned long id);
void *idr_replace(idr *idr, void *ptr, unsigned long id);
int idr_for_each(const idr *idr, int (*fn)(int id, void *p, void *data), void *data);
void *idr_get_next_ul(idr *idr, unsigned long *nextid);
void *idr_get_next(idr *idr, int *nextid);
void idr_destroy(idr *idr);

// Fill this CPU's node reserve before allocating under a lock that forbids
// sleeping; the allocation must follow on the same CPU without sleeping.
void idr_preload(gfp_t gfp_mask);
static inline void idr_preload_end() { radix_tree_preload_end(); }

// The ida: mark 0 on a leaf of its XArray means that the leaf has a clear bit.
constexpr unsigned int IDA_CHUNK_SIZE = 128;	// bytes in a bitmap leaf
constexpr unsigned int IDA_BITMAP_LONGS = IDA_CHUNK_SIZE / 4;
constexpr unsigned int IDA_BITMAP_BITS = IDA_BITMAP_LONGS * 32;
constexpr unsigned int BITS_PER_XA_VALUE = 31;	// IDs a value leaf can hold

struct ida_bitmap {
	u32 bitmap[IDA_BITMAP_LONGS];	// bit b is bit b % 32 of word b / 32
};
static_assert(sizeof(ida_bitmap) == IDA_CHUNK_SIZE);

struct ida {
	xarray xa;
};

constexpr gfp_t IDA_INIT_FLAGS = XA_FLAGS_LOCK_IRQ | XA_FLAGS_ALLOC;
#define IDA_INIT(name) { XARRAY_INIT(name.xa, IDA_INIT_FLAGS) }
#define DEFINE_IDA(name) ida name = IDA_INIT(name)

static inline void ida_init(ida *ida) { xa_init_flags(&ida->xa, IDA_INIT_FLAGS); }
static inline bool ida_is_empty(const ida *ida) { return xa_empty(&ida->xa); }

[[nodiscard]] int ida_alloc_range(ida *ida, unsigned int min, unsigned int max, gfp_t gfp);
void ida_free(ida *ida, unsigned int id);
int ida_find_first_range(ida *ida, unsigned int min, unsigned int max);
void ida_destroy(ida *ida);
