#include <vorna/key.h>

void key_init()
{
	// Stand-in: no key management yet.
}
