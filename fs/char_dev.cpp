// Character device numbers and device records.
#include <vorna/fs.h>

#include "internals.h"

void cdev_put(cdev *p)
{
	// Stand-in: no character devices are registered yet, so no open file holds one.
	(void)p;
}
