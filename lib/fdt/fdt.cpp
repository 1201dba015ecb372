// Flattened device trees: header checks and the token walk every reader builds on.
#include <vorna/libfdt.h>
#include <vorna/string.h>

#include "fdt_internal.h"

size_t fdt_header_size_(u32 version)
{
	if (version <= 1)
		return 28;
	if (version <= 2)
		return 32;
	if (version < 17)
		return 36;
	return sizeof(fdt_header);
}

// True when [base, base + size) lies inside [lo, total].
static bool fdt_block_inside(u32 lo, u32 total, u32 base, u32 size)
{
	if (base < lo || base > total)
		return false;
	return size <= total - base;
}

int fdt_check_header(const void *fdt)
{
	if (fdt_magic(fdt) != FDT_MAGIC)
		return -FDT_ERR_BADMAGIC;
	u32 version = fdt_version(fdt);
	if (version < FDT_FIRST_SUPPORTED_VERSION ||
	    fdt_last_comp_version(fdt) > FDT_LAST_SUPPORTED_VERSION ||
	    version < fdt_last_comp_version(fdt))
		return -FDT_ERR_BADVERSION;

	u32 hdrsize = u32(fdt_header_size_(version));
	u32 total = fdt_totalsize(fdt);
	if (total < hdrsize || total > u32(FDT_INT_MAX))
		return -FDT_ERR_TRUNCATED;
	if (!fdt_block_inside(hdrsize, total, fdt_off_mem_rsvmap(fdt), 0))
		return -FDT_ERR_TRUNCATED;
	u32 struct_size = version >= 17 ? fdt_size_dt_struct(fdt) : 0;
	if (!fdt_block_inside(hdrsize, total, fdt_off_dt_struct(fdt), struct_size))
		return -FDT_ERR_TRUNCATED;
	if (!fdt_block_inside(hdrsize, total, fdt_off_dt_strings(fdt), fdt_size_dt_strings(fdt)))
		return -FDT_ERR_TRUNCATED;
	return 0;
}

const void *fdt_offset_ptr(const void *fdt, int offset, unsigned int len)
{
	if (offset < 0)
		return nullptr;
	u32 uoff = u32(offset);
	u32 absoff = fdt_off_dt_struct(fdt) + uoff;
	if (absoff < uoff || absoff + len < absoff || absoff + len > fdt_totalsize(fdt))
		return nullptr;
	if (fdt_version(fdt) >= 17 && (uoff + len < uoff || uoff + len > fdt_size_dt_struct(fdt)))
		return nullptr;
	return static_cast<const char *>(fdt) + absoff;
}

u32 fdt_next_tag(const void *fdt, int startoffset, int *nextoffset)
{
	*nextoffset = -FDT_ERR_TRUNCATED;
	const void *tagp = fdt_offset_ptr(fdt, startoffset, FDT_TAGSIZE);
	if (!tagp)
		return FDT_END;
	u32 tag = fdt32_ld(tagp);
	u32 offset = u32(startoffset) + FDT_TAGSIZE;

	switch (tag) {
	case FDT_BEGIN_NODE: {
		// The name runs to its NUL, which must lie inside the structure block.
		const char *p;
		do {
			p = static_cast<const char *>(fdt_offset_ptr(fdt, int(offset++), 1));
		} while (p && *p);
		if (!p) {
			*nextoffset = -FDT_ERR_BADSTRUCTURE;
			return FDT_END;
		}
		break;
	}
	case FDT_PROP: {
		const void *lenp = fdt_offset_ptr(fdt, int(offset), 8);
		if (!lenp) {
			*nextoffset = -FDT_ERR_BADSTRUCTURE;
			return FDT_END;
		}
		u32 len = fdt32_ld(lenp);
		if (len > u32(FDT_INT_MAX) - offset - 8) {
			*nextoffset = -FDT_ERR_BADSTRUCTURE;
			return FDT_END;
		}
		offset += 8 + len;
		break;
	}
	case FDT_END:
	case FDT_END_NODE:
	case FDT_NOP:
		break;
	default:
		*nextoffset = -FDT_ERR_BADSTRUCTURE;
		return FDT_END;
	}

	// The token claims more than the structure block holds.
	if (offset > u32(FDT_INT_MAX) - 3 ||
	    !fdt_offset_ptr(fdt, startoffset, offset - u32(startoffset))) {
		*nextoffset = -FDT_ERR_BADSTRUCTURE;
		return FDT_END;
	}
	*nextoffset = int((offset + 3) & ~3u);
	return tag;
}

int fdt_check_node_offset_(const void *fdt, int offset)
{
	if (offset < 0 || (offset & 3))
		return -FDT_ERR_BADOFFSET;
	int next;
	if (fdt_next_tag(fdt, offset, &next) != FDT_BEGIN_NODE)
		return -FDT_ERR_BADOFFSET;
	return next;
}

int fdt_check_prop_offset_(const void *fdt, int offset)
{
	if (offset < 0 || (offset & 3))
		return -FDT_ERR_BADOFFSET;
	int next;
	if (fdt_next_tag(fdt, offset, &next) != FDT_PROP)
		return -FDT_ERR_BADOFFSET;
	return next;
}

int fdt_next_node(const void *fdt, int offset, int *depth)
{
	int next = 0;
	u32 tag;

	if (offset >= 0) {
		next = fdt_check_node_offset_(fdt, offset);
		if (next < 0)
			return next;
	}
	do {
		offset = next;
		tag = fdt_next_tag(fdt, offset, &next);
		switch (tag) {
		case FDT_PROP:
		case FDT_NOP:
			break;
		case FDT_BEGIN_NODE:
			if (depth)
				(*depth)++;
			break;
		case FDT_END_NODE:
			// Leaving the node the walk started in: hand back where that ends.
			if (depth && --(*depth) < 0)
				return next;
			break;
		case FDT_END:
			if (next >= 0 || (next == -FDT_ERR_TRUNCATED && !depth))
				return -FDT_ERR_NOTFOUND;
			return next;
		}
	} while (tag != FDT_BEGIN_NODE);
	return offset;
}

int fdt_first_subnode(const void *fdt, int offset)
{
	int depth = 0;

	offset = fdt_next_node(fdt, offset, &depth);
	if (offset < 0 || depth != 1)
		return -FDT_ERR_NOTFOUND;
	return offset;
}

int fdt_next_subnode(const void *fdt, int offset)
{
	int depth = 1;

	do {
		offset = fdt_next_node(fdt, offset, &depth);
		if (offset < 0 || depth < 1)
			return -FDT_ERR_NOTFOUND;
	} while (depth > 1);
	return offset;
}

int fdt_node_end_offset_(const void *fdt, int offset)
{
	int depth = 0;

	while (offset >= 0 && depth >= 0)
		offset = fdt_next_node(fdt, offset, &depth);
	return offset;
}

const char *fdt_get_string(const void *fdt, int stroffset, int *lenp)
{
	int err = -FDT_ERR_BADOFFSET;
	const char *s = nullptr;
	u32 absoff, len;

	int hdr = fdt_check_header(fdt);
	if (hdr) {
		err = hdr;
		goto fail;
	}
	if (stroffset < 0)
		goto fail;
	absoff = fdt_off_dt_strings(fdt) + u32(stroffset);
	if (absoff < u32(stroffset) || absoff >= fdt_totalsize(fdt))
		goto fail;
	len = fdt_totalsize(fdt) - absoff;
	if (fdt_version(fdt) >= 17) {
		if (u32(stroffset) >= fdt_size_dt_strings(fdt))
			goto fail;
		len = min(len, fdt_size_dt_strings(fdt) - u32(stroffset));
	}
	s = static_cast<const char *>(fdt) + absoff;
	{
		const char *n = static_cast<const char *>(memchr(s, '\0', len));
		if (!n) {
			err = -FDT_ERR_TRUNCATED;
			goto fail;
		}
		if (lenp)
			*lenp = int(n - s);
	}
	return s;
fail:
	if (lenp)
		*lenp = err;
	return nullptr;
}

const char *fdt_string(const void *fdt, int stroffset)
{
	return fdt_get_string(fdt, stroffset, nullptr);
}
