// Shared memory.
#include <vorna/errno.h>
#include <vorna/mm.h>

#include "internal.h"

int shmem_zero_setup(vm_area_struct *vma)
{
	// Stand-in: no shared-memory file system yet, so shared anonymous memory
	// cannot be backed.
	(void)vma;
	return -ENODEV;
}

bool shmem_file(file *f)
{
	// Stand-in: no shared-memory file system yet, so no file is one of its files.
	(void)f;
	return false;
}
