// Paths of dentries and open files.
#include <vorna/dcache.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/kernel.h>
#include <vorna/string.h>

#include "internals.h"

char *file_path(file *f, char *buf, int buflen)
{
	// Stand-in: no mounts or task roots to build a path against yet; reported
	// as a path that does not fit, the one failure callers know.
	return ERR_PTR<char>(-ENAMETOOLONG);
}

char *simple_dname(dentry *d, char *buffer, int buflen)
{
	static const char deleted[] = " (deleted)";
	long need = static_cast<long>(sizeof(deleted)) + d->d_name.len + 1;
	char *p = buffer + buflen;

	if (need > buflen)
		return ERR_PTR<char>(-ENAMETOOLONG);
	p -= sizeof(deleted);
	memcpy(p, deleted, sizeof(deleted));
	p -= d->d_name.len;
	memcpy(p, d->d_name.name, d->d_name.len);
	*--p = '/';
	return p;
}
