// Paths of dentries and open files.
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/kernel.h>

char *file_path(file *f, char *buf, int buflen)
{
	// Stand-in: no dentry names yet, so no path can be built; reported as a path
	// that does not fit, the one failure callers know.
	return ERR_PTR<char>(-ENAMETOOLONG);
}
