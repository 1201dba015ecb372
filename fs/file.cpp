// Descriptor tables.
#include <vorna/fs.h>

file *fget(unsigned int fd)
{
	// Stand-in: no descriptor tables yet; no descriptor names an open file.
	(void)fd;
	return nullptr;
}

void fput(file *f)
{
	// Stand-in: fget hands out no files, so there is no reference to drop.
	(void)f;
}

// Weak, so that the open-file code's own definition wins wherever it lives.
__attribute__((weak)) file *get_file(file *f)
{
	// Stand-in: fget hands out no files, so there is no reference to count.
	return f;
}
