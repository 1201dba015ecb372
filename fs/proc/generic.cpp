// Entries of /proc: files whose text a show function writes.
#include <vorna/proc_fs.h>

proc_dir_entry *proc_create_single_data(const char *name, unsigned short mode, proc_dir_entry *parent,
					int (*show)(seq_buf *m, void *data), void *data)
{
	// Stand-in: no /proc yet; the file is not created.
	return nullptr;
}
