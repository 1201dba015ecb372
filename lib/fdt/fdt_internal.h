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

#define FDT_SET_HDR_FIELD(field) \
	static inline void fdt_set_##field(void *fdt, u32 value) \
	{ fdt32_st(static_cast<char *>(fdt) + offsetof(fdt_header, field), value); }
FDT_SET_HDR_FIELD(magic)
FDT_SET_HDR_FIELD(totalsize)
FDT_SET_HDR_FIELD(off_dt_struct)
FDT_SET_HDR_FIELD(off_dt_strings)
FDT_SET_HDR_FIELD(off_mem_rsvmap)
FDT_SET_HDR_FIELD(version)
FDT_SET_HDR_FIELD(last_comp_version)
FDT_SET_HDR_FIELD(boot_cpuid_phys)
FDT_SET_HDR_FIELD(size_dt_strings)
FDT_SET_HDR_FIELD(size_dt_struct)
#undef FDT_SET_HDR_FIELD

// Fields of a property record at any address (see fdt_property).
static inline u32 fdt_prop_len_(const void *prop)
{
	return fdt32_ld(static_cast<const char *>(prop) + offsetof(fdt_property, len));
}

static inline u32 fdt_prop_nameoff_(const void *prop)
{
	return fdt32_ld(static_cast<const char *>(prop) + offsetof(fdt_property, nameoff));
}

static inline const char *fdt_prop_data_(const void *prop)
{
	return static_cast<const char *>(prop) + offsetof(fdt_property, data);
}

// The first byte of the property record at a checked offset, with its value length.
const void *fdt_get_property_by_offset_(const void *fdt, int offset, int *lenp);
// The first byte of the named property of a node, with its value length or an error in *lenp.
const void *fdt_get_property_namelen_(const void *fdt, int nodeoffset, const char *name,
				      int namelen, int *lenp, int *poffset);
