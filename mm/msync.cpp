// msync: writing the shared file mappings of a range back to their files.
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/mm.h>
#include <vorna/mman.h>
#include <vorna/pfn.h>
#include <vorna/sched.h>
#include <vorna/syscalls.h>

long sys_msync(unsigned long start, size_t len, int flags)
{
	mm_struct *mm = get_current()->mm;
	unsigned long end;
	int unmapped_error = 0;
	int error;

	if (flags & ~(MS_ASYNC | MS_INVALIDATE | MS_SYNC))
		return -EINVAL;
	if (start & (PAGE_SIZE - 1))
		return -EINVAL;
	if ((flags & MS_ASYNC) && (flags & MS_SYNC))
		return -EINVAL;
	end = PAGE_ALIGN(start + len);
	if (end < start)
		return -ENOMEM;
	if (end == start)
		return 0;

	// Holes are skipped but reported at the end; with plain MS_ASYNC there
	// is nothing else to do, so the first hole ends the call.
	mmap_read_lock(mm);
	vm_area_struct *vma = find_vma(mm, start);
	for (;;) {
		error = -ENOMEM;
		if (!vma)
			break;
		if (start < vma->vm_start) {
			if (flags == static_cast<int>(MS_ASYNC))
				break;
			start = vma->vm_start;
			if (start >= end)
				break;
			unmapped_error = -ENOMEM;
		}
		if ((flags & MS_INVALIDATE) && (vma->vm_flags & VM_LOCKED)) {
			error = -EBUSY;
			break;
		}
		file *f = vma->vm_file;
		loff_t fstart = static_cast<loff_t>(start - vma->vm_start) +
				(static_cast<loff_t>(vma->vm_pgoff) << PAGE_SHIFT);
		loff_t fend = fstart + static_cast<loff_t>(min(end, vma->vm_end) - start) - 1;
		start = vma->vm_end;
		if ((flags & MS_SYNC) && f && (vma->vm_flags & VM_SHARED)) {
			get_file(f);
			mmap_read_unlock(mm);
			error = vfs_fsync_range(f, fstart, fend, 1);
			fput(f);
			if (error || start >= end)
				return error ? error : unmapped_error;
			// The area may have gone while the lock was dropped: look
			// again from where the synced part ended.
			mmap_read_lock(mm);
			vma = find_vma(mm, start);
		} else {
			if (start >= end) {
				error = 0;
				break;
			}
			vma = find_vma(mm, start);
		}
	}
	mmap_read_unlock(mm);
	return error ? error : unmapped_error;
}
