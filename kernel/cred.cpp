#include <vorna/cred.h>

void cred_init()
{
	// Stand-in: no credential cache yet.
}
