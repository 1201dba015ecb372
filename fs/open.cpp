// Closing open files.
#include <vorna/fs.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/slab.h>

#include "internals.h"

int filp_flush(file *f, void *owner_id)
{
	// A file already released: a reference went missing somewhere.
	if (static_cast<unsigned int>(atomic_read(&f->f_ref.refcnt)) >= static_cast<unsigned int>(FILE_REF_RELEASED)) {
		kmem_dump_obj(f);
		WARN(1, "VFS: Close: file count is 0 (f_op=%ps)", f->f_op);
		return 0;
	}
	int retval = 0;
	if (f->f_op && f->f_op->flush)
		retval = f->f_op->flush(f, owner_id);
	if (likely(!(f->f_mode & FM_PATH_ONLY))) {
		dnotify_flush(f, owner_id);
		locks_remove_posix(f, owner_id);
	}
	return retval;
}

int filp_close(file *f, void *owner_id)
{
	int retval = filp_flush(f, owner_id);
	fput_close(f);
	return retval;
}
