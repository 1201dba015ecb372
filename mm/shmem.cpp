// Shared memory.
#include <vorna/errno.h>
#include <vorna/mm.h>

int shmem_zero_setup(vm_area_struct *vma)
{
	// Stand-in: no shared-memory file system yet, so shared anonymous memory
	// cannot be backed.
	(void)vma;
	return -ENODEV;
}
