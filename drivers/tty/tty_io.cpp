// Terminal devices.
#include <vorna/tty.h>

void console_sysfs_notify()
{
	// Stand-in: no sysfs yet; nobody can watch the console attributes.
}
