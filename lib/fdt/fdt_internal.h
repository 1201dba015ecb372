// Helpers shared by the flattened-device-tree layer's files.
#pragma once

#include <vorna/kernel.h>
#include <vorna/libfdt.h>

constexpr int FDT_INT_MAX = __INT_MAX__;

static inline u32 fdt_align4(u32 x) { return (x + 3) & ~3u; }

// Offset just past a node's (or property's) tag when it is one, else -FDT_ERR_BADOFFSET.
int fdt_check_node_offset_(const void *fdt, int offset);
int fdt_check_prop_offset_(const void *fdt, int offset);
// Offset just past the end of the node, its children included.
int fdt_node_end_offset_(const void *fdt, int offset);

static inline void *fdt_offset_ptr_w(void *fdt, int offset, unsigned int len)
{
	return const_cast<void *>(fdt_offset_ptr(fdt, offset, len));
}

static inline void fdt_set_hdr(void *fdt, u32 fdt_header::*field, u32 value)
{
	fdt32_st(&(static_cast<fdt_header *>(fdt)->*field), value);
}

// The property record at a checked offset, with its value length.
const fdt_property *fdt_get_property_by_offset_(const void *fdt, int offset, int *lenp);
// The named property of a node, with its value length or an error in *lenp.
const fdt_property *fdt_get_property_namelen_(const void *fdt, int nodeoffset, const char *name,
					      int namelen, int *lenp, int *poffset);
