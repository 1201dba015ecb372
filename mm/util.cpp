// Memory utilities: copies of buffers and strings in allocated memory.
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/mm.h>
#include <vorna/vmalloc.h>
#include <vorna/printk.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>

void *kmemdup_noprof(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc_noprof(len, gfp);

	if (p)
		memcpy(p, src, len);
	return p;
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	if (!s)
		return nullptr;
	size_t len = strnlen(s, max);
	auto *p = static_cast<char *>(__kmalloc_noprof(len + 1, gfp));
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
	// len + 1 must not wrap to a tiny allocation.
	auto *p = len < SIZE_MAX ? static_cast<char *>(__kmalloc_noprof(len + 1, GFP_KERNEL)) : nullptr;

	if (!p)
		return ERR_PTR<char>(-ENOMEM);
	if (copy_from_user(p, src, len)) {
		kfree(p);
		return ERR_PTR<char>(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

void mem_dump_obj(void *object)
{
	const char *type;

	if (kmem_dump_obj(object) || vmalloc_dump_obj(object))
		return;
	// Stand-in: the test for directly mapped RAM comes with its owner; until
	// then such addresses are named non-paged memory.
	if (is_vmalloc_addr(object))
		type = "vmalloc memory";
	else if (!object)
		type = "NULL pointer";
	else if (object == ZERO_SIZE_PTR)
		type = "zero-size pointer";
	else
		type = "non-paged memory";
	pr_cont(" %s\n", type);
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	// Stand-in: the read-only data is not told apart yet, so every string is copied.
	return kstrdup(s, gfp);
}

void kfree_const(const void *x)
{
	// Stand-in: kstrdup_const always copies, so every pointer it gave is freed.
	kfree(x);
}

int get_cmdline(task_struct *task, char *buffer, int buflen)
{
	// Stand-in: no process address spaces yet; no task has an argument area to read.
	return 0;
}
