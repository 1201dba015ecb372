// Open-file objects.
#include <vorna/fs.h>

void files_init()
{
	// Stand-in: no open-file caches yet.
}

void files_maxfiles_init()
{
	// Stand-in: no open-file limit yet.
}
