// fcntl and signal-driven I/O.
#include <vorna/fs.h>

#include "internals.h"

void file_f_owner_release(file *f)
{
	// Stand-in: fcntl makes no signal-owner records yet; f_owner stays null.
	(void)f;
}
