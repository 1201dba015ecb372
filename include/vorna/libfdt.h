// Flattened device trees: reading, checking and editing a blob in place.
//
// A blob is a header, a memory-reservation block, a structure block of tokens
// and a strings block; every number in it is big-endian. Nodes and properties
// are named by their byte offset in the structure block. Functions return
// offsets or 0 on success and negative FDT_ERR_ codes on failure, and never
// read outside the blob's stated blocks.
#pragma once

#include <vorna/types.h>

constexpr u32 FDT_MAGIC = 0xd00dfeed;
constexpr u32 FDT_BEGIN_NODE = 0x1;
constexpr u32 FDT_END_NODE = 0x2;
constexpr u32 FDT_PROP = 0x3;
constexpr u32 FDT_NOP = 0x4;
constexpr u32 FDT_END = 0x9;

constexpr int FDT_TAGSIZE = 4;
// Older formats name nodes by full path and align long values to 8 bytes;
// nothing here reads them.
constexpr u32 FDT_FIRST_SUPPORTED_VERSION = 0x10;
constexpr u32 FDT_LAST_COMPATIBLE_VERSION = 0x10;
constexpr u32 FDT_LAST_SUPPORTED_VERSION = 0x11;
constexpr int FDT_MAX_NCELLS = 4;

// Error codes (returned negated).
constexpr int FDT_ERR_NOTFOUND = 1;
constexpr int FDT_ERR_EXISTS = 2;
constexpr int FDT_ERR_NOSPACE = 3;
constexpr int FDT_ERR_BADOFFSET = 4;
constexpr int FDT_ERR_BADPATH = 5;
constexpr int FDT_ERR_BADPHANDLE = 6;
constexpr int FDT_ERR_BADSTATE = 7;
constexpr int FDT_ERR_TRUNCATED = 8;
constexpr int FDT_ERR_BADMAGIC = 9;
constexpr int FDT_ERR_BADVERSION = 10;
constexpr int FDT_ERR_BADSTRUCTURE = 11;
constexpr int FDT_ERR_BADLAYOUT = 12;
constexpr int FDT_ERR_INTERNAL = 13;
constexpr int FDT_ERR_BADNCELLS = 14;
constexpr int FDT_ERR_BADVALUE = 15;

// The records as stored (all fields big-endian). Neither the blob nor its
// blocks need be aligned, so these records only give sizes and field offsets:
// fields are read and written byte-wise, never through a record pointer.
struct fdt_header {
	u32 magic;
	u32 totalsize;
	u32 off_dt_struct;
	u32 off_dt_strings;
	u32 off_mem_rsvmap;
	u32 version;
	u32 last_comp_version;
	u32 boot_cpuid_phys;
	u32 size_dt_strings;
	u32 size_dt_struct;
};
static_assert(sizeof(fdt_header) == 40);

struct fdt_reserve_entry {
	u64 address;
	u64 size;
};
static_assert(sizeof(fdt_reserve_entry) == 16);

// A property in the structure block: tag, value length, name offset, value.
struct fdt_property {
	u32 tag;
	u32 len;
	u32 nameoff;
	char data[];
};

// Byte-wise big-endian access, at any address.
static inline u32 fdt32_ld(const void *p)
{
	const u8 *b = static_cast<const u8 *>(p);

	return (u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | b[3];
}

static inline void fdt32_st(void *p, u32 v)
{
	u8 *b = static_cast<u8 *>(p);

	b[0] = u8(v >> 24);
	b[1] = u8(v >> 16);
	b[2] = u8(v >> 8);
	b[3] = u8(v);
}

static inline u64 fdt64_ld(const void *p)
{
	const u8 *b = static_cast<const u8 *>(p);

	return (u64(fdt32_ld(b)) << 32) | fdt32_ld(b + 4);
}

// Big-endian cell value of a host number, for building property values.
static inline u32 cpu_to_fdt32(u32 v)
{
	u32 r;

	fdt32_st(&r, v);
	return r;
}

static inline u32 fdt32_to_cpu(u32 v) { return fdt32_ld(&v); }

#define FDT_HDR_FIELD(field) \
	static inline u32 fdt_##field(const void *fdt) \
	{ return fdt32_ld(static_cast<const char *>(fdt) + offsetof(fdt_header, field)); }
FDT_HDR_FIELD(magic)
FDT_HDR_FIELD(totalsize)
FDT_HDR_FIELD(off_dt_struct)
FDT_HDR_FIELD(off_dt_strings)
FDT_HDR_FIELD(off_mem_rsvmap)
FDT_HDR_FIELD(version)
FDT_HDR_FIELD(last_comp_version)
FDT_HDR_FIELD(boot_cpuid_phys)
FDT_HDR_FIELD(size_dt_strings)
FDT_HDR_FIELD(size_dt_struct)
#undef FDT_HDR_FIELD

// Header size for a format version.
size_t fdt_header_size_(u32 version);
static inline size_t fdt_header_size(const void *fdt) { return fdt_header_size_(fdt_version(fdt)); }

// Checking and low-level walking.
int fdt_check_header(const void *fdt);
const void *fdt_offset_ptr(const void *fdt, int offset, unsigned int checklen);
u32 fdt_next_tag(const void *fdt, int startoffset, int *nextoffset);
int fdt_next_node(const void *fdt, int offset, int *depth);
int fdt_first_subnode(const void *fdt, int offset);
int fdt_next_subnode(const void *fdt, int offset);
const char *fdt_get_string(const void *fdt, int stroffset, int *lenp);
const char *fdt_string(const void *fdt, int stroffset);

// Reading.
int fdt_num_mem_rsv(const void *fdt);
int fdt_get_mem_rsv(const void *fdt, int n, u64 *address, u64 *size);
int fdt_subnode_offset_namelen(const void *fdt, int parentoffset, const char *name, int namelen);
int fdt_subnode_offset(const void *fdt, int parentoffset, const char *name);
int fdt_path_offset_namelen(const void *fdt, const char *path, int namelen);
int fdt_path_offset(const void *fdt, const char *path);
const char *fdt_get_name(const void *fdt, int nodeoffset, int *lenp);
int fdt_first_property_offset(const void *fdt, int nodeoffset);
int fdt_next_property_offset(const void *fdt, int offset);
const void *fdt_getprop_by_offset(const void *fdt, int offset, const char **namep, int *lenp);
const void *fdt_getprop_namelen(const void *fdt, int nodeoffset, const char *name, int namelen,
				int *lenp);
const void *fdt_getprop(const void *fdt, int nodeoffset, const char *name, int *lenp);
u32 fdt_get_phandle(const void *fdt, int nodeoffset);
const char *fdt_get_alias_namelen(const void *fdt, const char *name, int namelen);
int fdt_parent_offset(const void *fdt, int nodeoffset);
int fdt_stringlist_contains(const char *strlist, int listlen, const char *str);
int fdt_node_check_compatible(const void *fdt, int nodeoffset, const char *compatible);
int fdt_node_offset_by_compatible(const void *fdt, int startoffset, const char *compatible);

// Editing in place (no size change).
int fdt_nop_property(void *fdt, int nodeoffset, const char *name);
int fdt_nop_node(void *fdt, int nodeoffset);

// Editing with growth, inside the blob's total size.
int fdt_open_into(const void *fdt, void *buf, int bufsize);
int fdt_pack(void *fdt);
int fdt_add_subnode_namelen(void *fdt, int parentoffset, const char *name, int namelen);
int fdt_add_subnode(void *fdt, int parentoffset, const char *name);
int fdt_setprop_namelen(void *fdt, int nodeoffset, const char *name, int namelen, const void *val,
			int len);
int fdt_setprop(void *fdt, int nodeoffset, const char *name, const void *val, int len);

static inline int fdt_setprop_u32(void *fdt, int nodeoffset, const char *name, u32 val)
{
	u32 cell = cpu_to_fdt32(val);

	return fdt_setprop(fdt, nodeoffset, name, &cell, sizeof(cell));
}

static inline int fdt_setprop_cell(void *fdt, int nodeoffset, const char *name, u32 val)
{
	return fdt_setprop_u32(fdt, nodeoffset, name, val);
}

int fdt_setprop_string(void *fdt, int nodeoffset, const char *name, const char *str);
