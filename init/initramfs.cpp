// The initial RAM file system unpacker: its boot options.
#include <vorna/init.h>
#include <vorna/initrd.h>
#include <vorna/kstrtox.h>

#include "internals.h"

bool unpack_async = true;
int keep_initrd;

static int __init initramfs_async_setup(char *str)
{
	// Not a boolean: the word is left to later entries and the first program.
	return !kstrtobool(str, &unpack_async);
}
__setup("initramfs_async=", initramfs_async_setup);

static int __init retain_initrd_param(char *str)
{
	if (*str)
		return 0;
	keep_initrd = 1;
	return 1;
}
__setup("retain_initrd", retain_initrd_param);
