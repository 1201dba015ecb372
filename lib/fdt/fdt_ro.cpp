// Flattened device trees: read-only queries.
#include <vorna/libfdt.h>
#include <vorna/string.h>

#include "fdt_internal.h"

// The first byte of one reservation entry, or null when the entry would
// reach past the blob.
static const char *fdt_mem_rsv_(const void *fdt, int n)
{
	u32 off = fdt_off_mem_rsvmap(fdt);
	u32 total = fdt_totalsize(fdt);

	if (n < 0 || u32(n) > (total - off) / sizeof(fdt_reserve_entry))
		return nullptr;
	off += u32(n) * sizeof(fdt_reserve_entry);
	if (total - off < sizeof(fdt_reserve_entry))
		return nullptr;
	return static_cast<const char *>(fdt) + off;
}

int fdt_num_mem_rsv(const void *fdt)
{
	int err = fdt_check_header(fdt);
	if (err)
		return err;
	for (int i = 0;; i++) {
		const char *re = fdt_mem_rsv_(fdt, i);
		if (!re)
			return -FDT_ERR_TRUNCATED;
		if (fdt64_ld(re + offsetof(fdt_reserve_entry, size)) == 0)
			return i;
	}
}

int fdt_get_mem_rsv(const void *fdt, int n, u64 *address, u64 *size)
{
	int err = fdt_check_header(fdt);
	if (err)
		return err;
	const char *re = fdt_mem_rsv_(fdt, n);
	if (!re)
		return -FDT_ERR_BADOFFSET;
	*address = fdt64_ld(re + offsetof(fdt_reserve_entry, address));
	*size = fdt64_ld(re + offsetof(fdt_reserve_entry, size));
	return 0;
}

// A node name matches a path component exactly, or without its unit address
// when the component gives none.
static bool fdt_nodename_eq_(const void *fdt, int offset, const char *s, int len)
{
	const char *p = static_cast<const char *>(fdt_offset_ptr(fdt, offset + FDT_TAGSIZE, unsigned(len) + 1));
	if (!p || memcmp(p, s, size_t(len)) != 0)
		return false;
	if (p[len] == '\0')
		return true;
	return p[len] == '@' && !memchr(s, '@', size_t(len));
}

int fdt_subnode_offset_namelen(const void *fdt, int offset, const char *name, int namelen)
{
	int err = fdt_check_header(fdt);
	if (err)
		return err;
	int depth = 0;
	for (; offset >= 0 && depth >= 0; offset = fdt_next_node(fdt, offset, &depth))
		if (depth == 1 && fdt_nodename_eq_(fdt, offset, name, namelen))
			return offset;
	if (depth < 0)
		return -FDT_ERR_NOTFOUND;
	return offset;
}

int fdt_subnode_offset(const void *fdt, int parentoffset, const char *name)
{
	return fdt_subnode_offset_namelen(fdt, parentoffset, name, int(strlen(name)));
}

int fdt_path_offset_namelen(const void *fdt, const char *path, int namelen)
{
	int err = fdt_check_header(fdt);
	if (err)
		return err;
	if (namelen <= 0)
		return -FDT_ERR_BADPATH;

	const char *end = path + namelen;
	const char *p = path;
	int offset = 0;

	// A path that does not start at the root starts at an alias.
	if (*path != '/') {
		const char *q = static_cast<const char *>(memchr(path, '/', size_t(end - p)));
		if (!q)
			q = end;
		const char *target = fdt_get_alias_namelen(fdt, p, int(q - p));
		// An alias names a full path; one naming another alias could loop forever.
		if (!target || target[0] != '/')
			return -FDT_ERR_BADPATH;
		offset = fdt_path_offset(fdt, target);
		p = q;
	}

	while (p < end) {
		while (*p == '/') {
			p++;
			if (p == end)
				return offset;
		}
		const char *q = static_cast<const char *>(memchr(p, '/', size_t(end - p)));
		if (!q)
			q = end;
		offset = fdt_subnode_offset_namelen(fdt, offset, p, int(q - p));
		if (offset < 0)
			return offset;
		p = q;
	}
	return offset;
}

int fdt_path_offset(const void *fdt, const char *path)
{
	return fdt_path_offset_namelen(fdt, path, int(strlen(path)));
}

const char *fdt_get_name(const void *fdt, int nodeoffset, int *lenp)
{
	int err = fdt_check_header(fdt);
	if (!err)
		err = fdt_check_node_offset_(fdt, nodeoffset);
	if (err < 0) {
		if (lenp)
			*lenp = err;
		return nullptr;
	}
	// The tag walk has checked that the name ends inside the structure block.
	const char *name = static_cast<const char *>(fdt_offset_ptr(fdt, nodeoffset + FDT_TAGSIZE, 1));
	if (lenp)
		*lenp = int(strlen(name));
	return name;
}

// The first property at or after offset among a node's properties.
static int fdt_nextprop_(const void *fdt, int offset)
{
	u32 tag;
	int next;

	do {
		tag = fdt_next_tag(fdt, offset, &next);
		switch (tag) {
		case FDT_END:
			return next >= 0 ? -FDT_ERR_BADSTRUCTURE : next;
		case FDT_PROP:
			return offset;
		}
		offset = next;
	} while (tag == FDT_NOP);
	return -FDT_ERR_NOTFOUND;
}

int fdt_first_property_offset(const void *fdt, int nodeoffset)
{
	int err = fdt_check_header(fdt);
	if (err)
		return err;
	int offset = fdt_check_node_offset_(fdt, nodeoffset);
	if (offset < 0)
		return offset;
	return fdt_nextprop_(fdt, offset);
}

int fdt_next_property_offset(const void *fdt, int offset)
{
	int err = fdt_check_header(fdt);
	if (err)
		return err;
	offset = fdt_check_prop_offset_(fdt, offset);
	if (offset < 0)
		return offset;
	return fdt_nextprop_(fdt, offset);
}

const void *fdt_get_property_by_offset_(const void *fdt, int offset, int *lenp)
{
	int err = fdt_check_prop_offset_(fdt, offset);
	if (err < 0) {
		if (lenp)
			*lenp = err;
		return nullptr;
	}
	// The tag walk has checked that the whole value lies inside the block.
	const void *prop = fdt_offset_ptr(fdt, offset, sizeof(fdt_property));
	if (lenp)
		*lenp = int(fdt_prop_len_(prop));
	return prop;
}

const void *fdt_getprop_by_offset(const void *fdt, int offset, const char **namep, int *lenp)
{
	int err = fdt_check_header(fdt);
	if (err) {
		if (lenp)
			*lenp = err;
		return nullptr;
	}
	const void *prop = fdt_get_property_by_offset_(fdt, offset, lenp);
	if (!prop)
		return nullptr;
	if (namep) {
		int namelen;
		const char *name = fdt_get_string(fdt, int(fdt_prop_nameoff_(prop)), &namelen);
		if (!name) {
			if (lenp)
				*lenp = namelen;
			return nullptr;
		}
		*namep = name;
	}
	return fdt_prop_data_(prop);
}

const void *fdt_get_property_namelen_(const void *fdt, int nodeoffset, const char *name,
				      int namelen, int *lenp, int *poffset)
{
	int offset;

	for (offset = fdt_first_property_offset(fdt, nodeoffset); offset >= 0;
	     offset = fdt_next_property_offset(fdt, offset)) {
		int len;
		const void *prop = fdt_get_property_by_offset_(fdt, offset, &len);
		if (!prop) {
			offset = -FDT_ERR_INTERNAL;
			break;
		}
		// A name that is not terminated inside the strings block matches nothing.
		int slen;
		const char *s = fdt_get_string(fdt, int(fdt_prop_nameoff_(prop)), &slen);
		if (s && slen == namelen && memcmp(s, name, size_t(namelen)) == 0) {
			if (lenp)
				*lenp = len;
			if (poffset)
				*poffset = offset;
			return prop;
		}
	}
	if (lenp)
		*lenp = offset;
	return nullptr;
}

const void *fdt_getprop_namelen(const void *fdt, int nodeoffset, const char *name, int namelen,
				int *lenp)
{
	const void *prop = fdt_get_property_namelen_(fdt, nodeoffset, name, namelen, lenp, nullptr);
	return prop ? fdt_prop_data_(prop) : nullptr;
}

const void *fdt_getprop(const void *fdt, int nodeoffset, const char *name, int *lenp)
{
	return fdt_getprop_namelen(fdt, nodeoffset, name, int(strlen(name)), lenp);
}

u32 fdt_get_phandle(const void *fdt, int nodeoffset)
{
	int len;
	const void *php = fdt_getprop(fdt, nodeoffset, "phandle", &len);
	if (!php || len != sizeof(u32)) {
		php = fdt_getprop(fdt, nodeoffset, "vorna,phandle", &len);
		if (!php || len != sizeof(u32))
			return 0;
	}
	return fdt32_ld(php);
}

const char *fdt_get_alias_namelen(const void *fdt, const char *name, int namelen)
{
	int aliases = fdt_path_offset(fdt, "/aliases");
	if (aliases < 0)
		return nullptr;
	int len;
	const char *value = static_cast<const char *>(fdt_getprop_namelen(fdt, aliases, name, namelen, &len));
	// The value is used as a path string: it must end inside the property.
	if (!value || len < 1 || value[len - 1] != '\0')
		return nullptr;
	return value;
}

int fdt_parent_offset(const void *fdt, int nodeoffset)
{
	int err = fdt_check_header(fdt);
	if (err)
		return err;
	int target_depth = -1;
	int offset, depth = 0;

	for (offset = 0; offset >= 0 && offset <= nodeoffset; offset = fdt_next_node(fdt, offset, &depth)) {
		if (offset == nodeoffset) {
			target_depth = depth;
			break;
		}
	}
	if (target_depth < 0)
		return offset < 0 && offset != -FDT_ERR_NOTFOUND ? offset : -FDT_ERR_BADOFFSET;
	if (target_depth == 0)
		return -FDT_ERR_NOTFOUND;

	// In structure order the parent is the last node one level up before this one.
	int parent = -FDT_ERR_BADSTRUCTURE;
	depth = 0;
	for (offset = 0; offset >= 0 && offset < nodeoffset; offset = fdt_next_node(fdt, offset, &depth))
		if (depth == target_depth - 1)
			parent = offset;
	return parent;
}

int fdt_stringlist_contains(const char *strlist, int listlen, const char *str)
{
	int len = int(strlen(str));

	while (listlen > len) {
		if (memcmp(str, strlist, size_t(len) + 1) == 0)
			return 1;
		const char *p = static_cast<const char *>(memchr(strlist, '\0', size_t(listlen)));
		if (!p)
			return 0;
		listlen -= int(p - strlist) + 1;
		strlist = p + 1;
	}
	return 0;
}

int fdt_node_check_compatible(const void *fdt, int nodeoffset, const char *compatible)
{
	int len;
	const void *prop = fdt_getprop(fdt, nodeoffset, "compatible", &len);
	if (!prop)
		return len;
	return !fdt_stringlist_contains(static_cast<const char *>(prop), len, compatible);
}

int fdt_node_offset_by_compatible(const void *fdt, int startoffset, const char *compatible)
{
	int err = fdt_check_header(fdt);
	if (err)
		return err;
	int offset;
	for (offset = fdt_next_node(fdt, startoffset, nullptr); offset >= 0;
	     offset = fdt_next_node(fdt, offset, nullptr)) {
		err = fdt_node_check_compatible(fdt, offset, compatible);
		if (err < 0 && err != -FDT_ERR_NOTFOUND)
			return err;
		if (err == 0)
			return offset;
	}
	return offset;
}
