// Flattened device trees: editing a blob inside its total size.
#include <vorna/libfdt.h>
#include <vorna/string.h>

#include "fdt_internal.h"

static void fdt_nop_region_(void *start, u32 len)
{
	for (u32 i = 0; i < len; i += FDT_TAGSIZE)
		fdt32_st(static_cast<char *>(start) + i, FDT_NOP);
}

int fdt_nop_property(void *fdt, int nodeoffset, const char *name)
{
	int len;
	const void *prop = fdt_get_property_namelen_(fdt, nodeoffset, name, int(strlen(name)), &len, nullptr);
	if (!prop)
		return len;
	fdt_nop_region_(const_cast<void *>(prop), sizeof(fdt_property) + fdt_align4(u32(len)));
	return 0;
}

int fdt_nop_node(void *fdt, int nodeoffset)
{
	int err = fdt_check_header(fdt);
	if (err)
		return err;
	err = fdt_check_node_offset_(fdt, nodeoffset);
	if (err < 0)
		return err;
	int end = fdt_node_end_offset_(fdt, nodeoffset);
	if (end < 0)
		return end;
	fdt_nop_region_(fdt_offset_ptr_w(fdt, nodeoffset, 0), u32(end - nodeoffset));
	return 0;
}

// Bytes used by the reservation block, its terminating entry included.
static int fdt_mem_rsv_size_(const void *fdt)
{
	int n = fdt_num_mem_rsv(fdt);
	return n < 0 ? n : (n + 1) * int(sizeof(fdt_reserve_entry));
}

static bool fdt_blocks_misordered_(const void *fdt, u32 mem_rsv_size, u32 struct_size)
{
	u64 rsv = fdt_off_mem_rsvmap(fdt), st = fdt_off_dt_struct(fdt), str = fdt_off_dt_strings(fdt);

	return rsv < ALIGN(u64(sizeof(fdt_header)), u64(8)) || st < rsv + mem_rsv_size ||
	       str < st + struct_size || fdt_totalsize(fdt) < str + fdt_size_dt_strings(fdt);
}

// Editing needs the current format with its blocks in order: edits move the
// bytes behind the edit point towards the free space at the end.
static int fdt_rw_probe_(void *fdt)
{
	int err = fdt_check_header(fdt);
	if (err)
		return err;
	if (fdt_version(fdt) < 17)
		return -FDT_ERR_BADVERSION;
	int rsv = fdt_mem_rsv_size_(fdt);
	if (rsv < 0)
		return rsv;
	if (fdt_blocks_misordered_(fdt, u32(rsv), fdt_size_dt_struct(fdt)))
		return -FDT_ERR_BADLAYOUT;
	if (fdt_version(fdt) > 17)
		fdt_set_version(fdt, 17);
	return 0;
}

static u32 fdt_data_size_(const void *fdt)
{
	return fdt_off_dt_strings(fdt) + fdt_size_dt_strings(fdt);
}

// Replaces oldlen bytes at p by newlen bytes, moving the rest of the data.
static int fdt_splice_(void *fdt, void *splicepoint, u32 oldlen, u32 newlen)
{
	char *base = static_cast<char *>(fdt);
	char *p = static_cast<char *>(splicepoint);
	char *end = base + fdt_data_size_(fdt);

	if (p < base || p > end || oldlen > u32(end - p))
		return -FDT_ERR_BADOFFSET;
	u64 newend = u64(end - base) - oldlen + newlen;
	if (newend > fdt_totalsize(fdt))
		return -FDT_ERR_NOSPACE;
	memmove(p + newlen, p + oldlen, size_t(end - p) - oldlen);
	return 0;
}

static int fdt_splice_struct_(void *fdt, void *p, u32 oldlen, u32 newlen)
{
	int err = fdt_splice_(fdt, p, oldlen, newlen);
	if (err)
		return err;
	fdt_set_size_dt_struct(fdt, fdt_size_dt_struct(fdt) - oldlen + newlen);
	fdt_set_off_dt_strings(fdt, fdt_off_dt_strings(fdt) - oldlen + newlen);
	return 0;
}

// Offset of the string in the strings block, appending it when it is not there yet.
static int fdt_find_add_string_(void *fdt, const char *s, int slen, bool *allocated)
{
	char *strtab = static_cast<char *>(fdt) + fdt_off_dt_strings(fdt);
	u32 tabsize = fdt_size_dt_strings(fdt);

	*allocated = false;
	// Any suffix of a stored string will do.
	for (u32 i = 0; i + u32(slen) < tabsize; i++)
		if (memcmp(strtab + i, s, size_t(slen)) == 0 && strtab[i + u32(slen)] == '\0')
			return int(i);

	char *p = strtab + tabsize;
	int err = fdt_splice_(fdt, p, 0, u32(slen) + 1);
	if (err)
		return err;
	*allocated = true;
	memcpy(p, s, size_t(slen));
	p[slen] = '\0';
	fdt_set_size_dt_strings(fdt, tabsize + u32(slen) + 1);
	return int(tabsize);
}

static void fdt_del_last_string_(void *fdt, int slen)
{
	fdt_set_size_dt_strings(fdt, fdt_size_dt_strings(fdt) - u32(slen) - 1);
}

int fdt_setprop_namelen(void *fdt, int nodeoffset, const char *name, int namelen, const void *val,
			int len)
{
	int err = fdt_rw_probe_(fdt);
	if (err)
		return err;
	if (len < 0)
		return -FDT_ERR_BADVALUE;

	int oldlen;
	// The record as bytes: it may lie at any address.
	char *prop = static_cast<char *>(
		const_cast<void *>(fdt_get_property_namelen_(fdt, nodeoffset, name, namelen, &oldlen, nullptr)));
	char *data;
	if (prop) {
		// Same name: resize the value in place.
		data = prop + offsetof(fdt_property, data);
		err = fdt_splice_struct_(fdt, data, fdt_align4(u32(oldlen)), fdt_align4(u32(len)));
		if (err)
			return err;
		fdt32_st(prop + offsetof(fdt_property, len), u32(len));
	} else {
		if (oldlen != -FDT_ERR_NOTFOUND)
			return oldlen;
		// A new property goes first in the node, right behind its name.
		int next = fdt_check_node_offset_(fdt, nodeoffset);
		if (next < 0)
			return next;
		bool allocated;
		int nameoff = fdt_find_add_string_(fdt, name, namelen, &allocated);
		if (nameoff < 0)
			return nameoff;
		prop = static_cast<char *>(fdt_offset_ptr_w(fdt, next, 0));
		err = fdt_splice_struct_(fdt, prop, 0, sizeof(fdt_property) + fdt_align4(u32(len)));
		if (err) {
			if (allocated)
				fdt_del_last_string_(fdt, namelen);
			return err;
		}
		fdt32_st(prop + offsetof(fdt_property, tag), FDT_PROP);
		fdt32_st(prop + offsetof(fdt_property, nameoff), u32(nameoff));
		fdt32_st(prop + offsetof(fdt_property, len), u32(len));
		data = prop + offsetof(fdt_property, data);
	}
	if (len) {
		memmove(data, val, size_t(len));
		// Keep the padding behind the value zero.
		memset(data + len, 0, fdt_align4(u32(len)) - u32(len));
	}
	return 0;
}

int fdt_setprop(void *fdt, int nodeoffset, const char *name, const void *val, int len)
{
	return fdt_setprop_namelen(fdt, nodeoffset, name, int(strlen(name)), val, len);
}

int fdt_setprop_string(void *fdt, int nodeoffset, const char *name, const char *str)
{
	return fdt_setprop(fdt, nodeoffset, name, str, int(strlen(str)) + 1);
}

int fdt_add_subnode_namelen(void *fdt, int parentoffset, const char *name, int namelen)
{
	int err = fdt_rw_probe_(fdt);
	if (err)
		return err;

	int offset = fdt_subnode_offset_namelen(fdt, parentoffset, name, namelen);
	if (offset >= 0)
		return -FDT_ERR_EXISTS;
	if (offset != -FDT_ERR_NOTFOUND)
		return offset;

	// The new node goes first among the children, behind the parent's properties.
	int next;
	u32 tag = fdt_next_tag(fdt, parentoffset, &next);
	if (tag != FDT_BEGIN_NODE)
		return -FDT_ERR_BADOFFSET;
	do {
		offset = next;
		tag = fdt_next_tag(fdt, offset, &next);
	} while (tag == FDT_PROP || tag == FDT_NOP);
	if (tag != FDT_BEGIN_NODE && tag != FDT_END_NODE)
		return next < 0 ? next : -FDT_ERR_BADSTRUCTURE;

	u32 namesize = fdt_align4(u32(namelen) + 1);
	u32 nodelen = FDT_TAGSIZE + namesize + FDT_TAGSIZE;
	char *nh = static_cast<char *>(fdt_offset_ptr_w(fdt, offset, 0));
	err = fdt_splice_struct_(fdt, nh, 0, nodelen);
	if (err)
		return err;
	fdt32_st(nh, FDT_BEGIN_NODE);
	memset(nh + FDT_TAGSIZE, 0, namesize);
	memcpy(nh + FDT_TAGSIZE, name, size_t(namelen));
	fdt32_st(nh + FDT_TAGSIZE + namesize, FDT_END_NODE);
	return offset;
}

int fdt_add_subnode(void *fdt, int parentoffset, const char *name)
{
	return fdt_add_subnode_namelen(fdt, parentoffset, name, int(strlen(name)));
}

// Lays the three blocks out back to back behind the header in `dst`.
static void fdt_packblocks_(const char *old, char *dst, u32 mem_rsv_size, u32 struct_size,
			    u32 strings_size)
{
	u32 rsv_off = ALIGN(u32(sizeof(fdt_header)), 8u);
	u32 struct_off = rsv_off + mem_rsv_size;
	u32 strings_off = struct_off + struct_size;
	u32 old_rsv = fdt_off_mem_rsvmap(old), old_struct = fdt_off_dt_struct(old);
	u32 old_strings = fdt_off_dt_strings(old);

	memmove(dst + rsv_off, old + old_rsv, mem_rsv_size);
	fdt_set_off_mem_rsvmap(dst, rsv_off);
	memmove(dst + struct_off, old + old_struct, struct_size);
	fdt_set_off_dt_struct(dst, struct_off);
	fdt_set_size_dt_struct(dst, struct_size);
	memmove(dst + strings_off, old + old_strings, strings_size);
	fdt_set_off_dt_strings(dst, strings_off);
	fdt_set_size_dt_strings(dst, strings_size);
}

int fdt_open_into(const void *fdt, void *buf, int bufsize)
{
	int err = fdt_check_header(fdt);
	if (err)
		return err;
	int rsv = fdt_mem_rsv_size_(fdt);
	if (rsv < 0)
		return rsv;

	u32 struct_size;
	if (fdt_version(fdt) >= 17) {
		struct_size = fdt_size_dt_struct(fdt);
	} else {
		// No recorded size: walk to the end tag.
		int offset = 0, next;
		while (fdt_next_tag(fdt, offset, &next) != FDT_END)
			offset = next;
		if (next < 0)
			return next;
		struct_size = u32(next);
	}
	if (bufsize < 0)
		return -FDT_ERR_NOSPACE;

	const char *src = static_cast<const char *>(fdt);
	char *dst = static_cast<char *>(buf);
	u32 total = fdt_totalsize(fdt);

	if (!fdt_blocks_misordered_(fdt, u32(rsv), struct_size)) {
		// Already in order: move it whole; the free space is its tail.
		if (u32(bufsize) < total)
			return -FDT_ERR_NOSPACE;
		memmove(dst, src, total);
		fdt_set_version(dst, 17);
		fdt_set_size_dt_struct(dst, struct_size);
		fdt_set_totalsize(dst, u32(bufsize));
		return 0;
	}

	u32 strings_size = fdt_size_dt_strings(fdt);
	u64 newsize = ALIGN(u64(sizeof(fdt_header)), u64(8)) + u64(rsv) + struct_size + strings_size;
	if (u64(bufsize) < newsize)
		return -FDT_ERR_NOSPACE;

	// Lay it out behind the old blob first when the two overlap.
	char *tmp = dst;
	if (dst + newsize > src && dst < src + total) {
		tmp = const_cast<char *>(src) + ALIGN(total, 8u);
		if (tmp + newsize > dst + bufsize)
			return -FDT_ERR_NOSPACE;
	}
	u32 cpuid = fdt_boot_cpuid_phys(fdt);
	fdt_packblocks_(src, tmp, u32(rsv), struct_size, strings_size);
	memmove(dst, tmp, size_t(newsize));
	fdt_set_magic(dst, FDT_MAGIC);
	fdt_set_totalsize(dst, u32(bufsize));
	fdt_set_version(dst, 17);
	fdt_set_last_comp_version(dst, 16);
	fdt_set_boot_cpuid_phys(dst, cpuid);
	return 0;
}

int fdt_pack(void *fdt)
{
	int err = fdt_rw_probe_(fdt);
	if (err)
		return err;
	int rsv = fdt_mem_rsv_size_(fdt);
	char *p = static_cast<char *>(fdt);
	fdt_packblocks_(p, p, u32(rsv), fdt_size_dt_struct(fdt), fdt_size_dt_strings(fdt));
	fdt_set_totalsize(fdt, fdt_data_size_(fdt));
	return 0;
}
