// Socket files.
#include <vorna/net.h>

void __receive_sock(file *f)
{
	// Stand-in: no sockets yet; a received file is never one.
	(void)f;
}
