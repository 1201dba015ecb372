// What the files of fs/ share among themselves.
#pragma once

#include <vorna/types.h>

// The test image's programs: ELF files linked into the image as a table
// (scripts/exec_images.py), ended by a record with a null path. Images without
// programs have no table. Until there are file systems, the program loader and
// the start-up path checks find programs here.
struct exec_image {
	const char *path;
	const u8 *data;
	u32 size;
};

// The image whose path is exactly `path`, or null.
const exec_image *find_exec_image(const char *path);

// The dentry cache's bucket choices and name comparison, kept here so that
// they can be checked on their own.

// Global table: the top bits of the salted hash (shift = 32 - log2 buckets).
static inline unsigned int d_bucket_index(u32 hash, unsigned int shift) { return hash >> shift; }

// Parallel-lookup table: 1024 buckets by parent and hash.
constexpr unsigned int IN_LOOKUP_SHIFT = 10;
static inline unsigned int in_lookup_bucket_index(const void *parent, u32 hash)
{
	u32 v = (static_cast<u32>(reinterpret_cast<uintptr_t>(parent)) / 64 + hash) * 0x61C88647u;

	return v >> (32 - IN_LOOKUP_SHIFT);
}

// Zero when the tcount bytes at cs and ct are equal (tcount > 0 or not).
static inline int dentry_string_cmp(const char *cs, const char *ct, unsigned int tcount)
{
	for (; tcount; tcount--, cs++, ct++)
		if (*cs != *ct)
			return 1;
	return 0;
}
