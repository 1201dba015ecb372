// The file-system registry: a list of types in registration order, and its
// views (/proc/filesystems, the block-device type names).
#include <vorna/fs.h>
#include <vorna/init.h>
#include <vorna/module.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/proc_fs.h>
#include <vorna/rcupdate.h>
#include <vorna/seq_buf.h>
#include <vorna/spinlock.h>
#include <vorna/string.h>

#include "internals.h"

static filesystem_type *file_systems;
static DEFINE_RWLOCK(file_systems_lock);

filesystem_type *get_filesystem(filesystem_type *fs)
{
	__module_get(fs->owner);
	return fs;
}

void put_filesystem(filesystem_type *fs) { module_put(fs->owner); }

// The link that holds the type named by the first len bytes of name, or the
// list's end; under file_systems_lock.
static filesystem_type **find_filesystem(const char *name, size_t len)
{
	filesystem_type **p;

	for (p = &file_systems; *p; p = &(*p)->next)
		if (strncmp((*p)->name, name, len) == 0 && !(*p)->name[len])
			break;
	return p;
}

int register_filesystem(filesystem_type *fs)
{
	int res = 0;

	BUG_ON(strchr(fs->name, '.'));
	if (fs->next)
		return -EBUSY;
	write_lock(&file_systems_lock);
	filesystem_type **p = find_filesystem(fs->name, strlen(fs->name));
	if (*p)
		res = -EBUSY;
	else
		*p = fs;
	write_unlock(&file_systems_lock);
	return res;
}

int unregister_filesystem(filesystem_type *fs)
{
	write_lock(&file_systems_lock);
	for (filesystem_type **tmp = &file_systems; *tmp; tmp = &(*tmp)->next) {
		if (fs == *tmp) {
			*tmp = fs->next;
			fs->next = nullptr;
			write_unlock(&file_systems_lock);
			// Lock-free readers of the list are done with it before its module goes.
			synchronize_rcu();
			return 0;
		}
	}
	write_unlock(&file_systems_lock);
	return -EINVAL;
}

static filesystem_type *__get_fs_type(const char *name, size_t len)
{
	read_lock(&file_systems_lock);
	filesystem_type *fs = *find_filesystem(name, len);
	if (fs && !try_module_get(fs->owner))
		fs = nullptr;
	read_unlock(&file_systems_lock);
	return fs;
}

filesystem_type *get_fs_type(const char *name)
{
	const char *dot = strchr(name, '.');
	size_t len = dot ? static_cast<size_t>(dot - name) : strlen(name);
	filesystem_type *fs = __get_fs_type(name, len);

	if (!fs && __request_module(true, "fs-%.*s", static_cast<int>(len), name) == 0) {
		fs = __get_fs_type(name, len);
		if (!fs)
			pr_warn_once("request_module fs-%.*s succeeded, but still no fs?\n", static_cast<int>(len), name);
	}
	if (dot && fs && !(fs->fs_flags & FS_HAS_SUBTYPE)) {
		put_filesystem(fs);
		fs = nullptr;
	}
	return fs;
}

int list_bdev_fs_names(char *buf, size_t size)
{
	int count = 0;

	read_lock(&file_systems_lock);
	for (filesystem_type *p = file_systems; p; p = p->next) {
		if (!(p->fs_flags & FS_REQUIRES_DEV))
			continue;
		size_t len = strlen(p->name) + 1;
		if (len > size) {
			pr_warn("%s: truncating file system list\n", "list_bdev_fs_names");
			break;
		}
		memcpy(buf, p->name, len);
		buf += len;
		size -= len;
		count++;
	}
	read_unlock(&file_systems_lock);
	return count;
}

// One line per type: "nodev" or nothing, a tab, the name.
int filesystems_proc_show(seq_buf *m, void *data)
{
	(void)data;
	read_lock(&file_systems_lock);
	for (filesystem_type *p = file_systems; p; p = p->next)
		seq_buf_printf(m, "%s\t%s\n", (p->fs_flags & FS_REQUIRES_DEV) ? "" : "nodev", p->name);
	read_unlock(&file_systems_lock);
	return 0;
}

static int __init proc_filesystems_init()
{
	proc_create_single_data("filesystems", 0444, nullptr, filesystems_proc_show, nullptr);
	return 0;
}
fs_initcall(proc_filesystems_init);
