// Root file system mounting: the options that choose the root.
#include <vorna/init.h>
#include <vorna/kstrtox.h>
#include <vorna/printk.h>
#include <vorna/root_dev.h>
#include <vorna/sscanf.h>
#include <vorna/string.h>

#include "internals.h"

u32 root_dev;
char root_device_name[64];
const char *root_fs_type_list;
const char *root_mount_options;
u32 root_mnt_flags = 0x8001;
unsigned int root_delay_secs;
int root_wait_ms;
int initrd_enabled = 1;
int ramdisk_start_block;

static int __init root_dev_setup(char *line)
{
	strscpy(root_device_name, line, sizeof(root_device_name));
	return 1;
}
__setup("root=", root_dev_setup);

static int __init fs_names_setup(char *str)
{
	root_fs_type_list = str;
	return 1;
}
__setup("rootfstype=", fs_names_setup);

static int __init root_data_setup(char *str)
{
	root_mount_options = str;
	return 1;
}
__setup("rootflags=", root_data_setup);

// The bare-word options refuse any text after their name, which then reaches a
// later entry or the first program.
static int __init rootwait_setup(char *str)
{
	if (*str)
		return 0;
	root_wait_ms = -1;
	return 1;
}
__setup("rootwait", rootwait_setup);

static int __init rootwait_timeout_setup(char *str)
{
	int sec;

	if (kstrtoint(str, 0, &sec) || sec < 0) {
		pr_warn("ignoring invalid rootwait value\n");
		root_wait_ms = -1;
		return 1;
	}
	if (sec > INT32_MAX / 1000) {
		pr_warn("ignoring excessive rootwait value\n");
		root_wait_ms = -1;
		return 1;
	}
	root_wait_ms = sec * 1000;
	return 1;
}
__setup("rootwait=", rootwait_timeout_setup);

static int __init root_delay_setup(char *str)
{
	root_delay_secs = static_cast<unsigned int>(simple_strtoul(str, nullptr, 0));
	return 1;
}
__setup("rootdelay=", root_delay_setup);

static int __init readonly(char *str)
{
	if (*str)
		return 0;
	root_mnt_flags |= 1;
	return 1;
}
__setup("ro", readonly);

static int __init readwrite(char *str)
{
	if (*str)
		return 0;
	root_mnt_flags &= ~1u;
	return 1;
}
__setup("rw", readwrite);

static int __init load_ramdisk(char *)
{
	pr_warn("ignoring the deprecated load_ramdisk= option\n");
	return 1;
}
__setup("load_ramdisk=", load_ramdisk);

static int __init prompt_ramdisk(char *)
{
	pr_warn("ignoring the deprecated prompt_ramdisk= option\n");
	return 1;
}
__setup("prompt_ramdisk=", prompt_ramdisk);

static int __init ramdisk_start_setup(char *str)
{
	ramdisk_start_block = static_cast<int>(simple_strtol(str, nullptr, 0));
	return 1;
}
__setup("ramdisk_start=", ramdisk_start_setup);

static int __init no_initrd(char *)
{
	initrd_enabled = 0;
	return 1;
}
__setup("noinitrd", no_initrd);

// Other boot loaders' ways of handing over a RAM disk; the board's own words
// ("rd_start=", "rd_size=") are the ones that count here.
static int __init early_initrd(char *)
{
	return 0;
}
early_param("initrd", early_initrd);

static int __init early_initrdmem(char *)
{
	return 0;
}
early_param("initrdmem", early_initrdmem);

void __init prepare_namespace()
{
	// Stand-in: no block devices or disk file systems yet; the initial file
	// system stays the root.
}
