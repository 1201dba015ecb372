// What the string helpers reach outside the library, for their tests: copies in
// allocated memory, a task's argument area and a file's path, each set by the test.
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>

#include "string_helpers_env.h"

const char *env_cmdline;
int env_cmdline_len;
const char *env_path;

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	auto *p = static_cast<char *>(kmalloc(len + 1, gfp));
	if (p) {
		memcpy(p, s, len);
		p[len] = '\0';
	}
	return p;
}

char *kstrdup(const char *s, gfp_t gfp)
{
	return s ? kstrndup(s, strlen(s), gfp) : nullptr;
}

char *memdup_user_nul(const void __user *src, size_t len)
{
	auto *p = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));

	if (!p)
		return ERR_PTR<char>(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR<char>(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

int get_cmdline(task_struct *task, char *buffer, int buflen)
{
	int n = env_cmdline_len < buflen ? env_cmdline_len : buflen;

	memcpy(buffer, env_cmdline, static_cast<size_t>(n));
	return n;
}

char *file_path(file *f, char *buf, int buflen)
{
	if (!env_path)
		return ERR_PTR<char>(-ENAMETOOLONG);
	size_t len = strlen(env_path);
	char *start = buf + buflen - len - 1;
	memcpy(start, env_path, len + 1);
	return start;
}
