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
