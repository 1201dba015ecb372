// Event polling.
#include <vorna/fs.h>

#include "internals.h"

void eventpoll_release_file(file *f)
{
	// Stand-in: no epoll instances yet, so no file is ever watched.
	(void)f;
}
