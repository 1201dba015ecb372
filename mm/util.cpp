// Memory utilities: copies of buffers and strings, from kernel or user memory,
// in allocated memory.
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>
#include <vorna/vmalloc.h>

constexpr size_t USER_COPY_MAX = 0x7fffffff;

void *kmemdup_noprof(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kmalloc_noprof(len, gfp);

	if (p)
		memcpy(p, src, len);
	return p;
}

void *kmemdup_array(const void *src, size_t count, size_t size, gfp_t gfp)
{
	size_t bytes;

	// An overflowing product is no allocation at all, not a short one.
	if (__builtin_mul_overflow(count, size, &bytes))
		return nullptr;
	return kmemdup_noprof(src, bytes, gfp);
}

char *kmemdup_nul(const char *s, size_t len, gfp_t gfp)
{
	if (!s || len == SIZE_MAX)
		return nullptr;
	auto *p = static_cast<char *>(__kmalloc_noprof(len + 1, gfp));
	if (p) {
		memcpy(p, s, len);
		p[len] = '\0';
	}
	return p;
}

void *kvmemdup(const void *src, size_t len, gfp_t gfp)
{
	void *p = __kvmalloc_node_noprof(len, gfp, NUMA_NO_NODE);

	if (p)
		memcpy(p, src, len);
	return p;
}

char *kstrndup(const char *s, size_t max, gfp_t gfp)
{
	return s ? kmemdup_nul(s, strnlen(s, max), gfp) : nullptr;
}

char *kstrdup(const char *s, gfp_t gfp)
{
	return s ? kmemdup_nul(s, strlen(s), gfp) : nullptr;
}

// Copies of user memory come from size classes of their own, made once the
// allocator runs; until then from the ordinary ones.
static kmem_buckets *user_buckets;

static int init_user_buckets()
{
	user_buckets = kmem_buckets_create("memdup_user", 0, 0, USER_COPY_MAX, nullptr);
	return 0;
}
subsys_initcall(init_user_buckets);

// Fills dst from user memory; a fault or a source beyond user space zeroes what
// was not copied and fails.
static bool copy_user_checked(void *dst, const void __user *src, size_t len)
{
	if (WARN_ON_ONCE(len > USER_COPY_MAX))
		return false;
	__check_object_size(dst, len, false);
	return copy_from_user(dst, src, len) == 0;
}

void *memdup_user(const void __user *src, size_t len)
{
	void *p = __kmalloc_node_noprof(len, user_buckets, GFP_USER | __GFP_NOWARN, NUMA_NO_NODE);

	if (!p)
		return ERR_PTR<void>(-ENOMEM);
	if (!copy_user_checked(p, src, len)) {
		kfree(p);
		return ERR_PTR<void>(-EFAULT);
	}
	return p;
}

void *vmemdup_user(const void __user *src, size_t len)
{
	void *p = __kvmalloc_node_noprof(len, user_buckets, 1, GFP_USER, NUMA_NO_NODE);

	if (!p)
		return ERR_PTR<void>(-ENOMEM);
	if (!copy_user_checked(p, src, len)) {
		kvfree(p);
		return ERR_PTR<void>(-EFAULT);
	}
	return p;
}

char *memdup_user_nul(const void __user *src, size_t len)
{
	// len + 1 must not wrap to a tiny allocation.
	auto *p = len < SIZE_MAX ? static_cast<char *>(__kmalloc_node_noprof(len + 1, user_buckets,
									       GFP_USER | __GFP_NOWARN,
									       NUMA_NO_NODE))
				 : nullptr;

	if (!p)
		return ERR_PTR<char>(-ENOMEM);
	if (!copy_user_checked(p, src, len)) {
		kfree(p);
		return ERR_PTR<char>(-EFAULT);
	}
	p[len] = '\0';
	return p;
}

char *strndup_user(const char __user *s, long n)
{
	long length = strnlen_user(s, n);

	if (!length)
		return ERR_PTR<char>(-EFAULT);
	if (length > n)
		return ERR_PTR<char>(-EINVAL);
	auto *p = static_cast<char *>(memdup_user(s, length));
	if (!IS_ERR(p))
		p[length - 1] = '\0';	// the string may have changed under us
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

// The image's read-only data: strings there live as long as the kernel does.
extern "C" char __start_rodata[], __end_rodata[];

static bool is_kernel_rodata(const void *addr)
{
	auto a = reinterpret_cast<unsigned long>(addr);

	return a >= reinterpret_cast<unsigned long>(__start_rodata) &&
	       a < reinterpret_cast<unsigned long>(__end_rodata);
}

const char *kstrdup_const(const char *s, gfp_t gfp)
{
	if (is_kernel_rodata(s))
		return s;
	return kstrdup(s, gfp);
}

void kfree_const(const void *x)
{
	if (!is_kernel_rodata(x))
		kfree(x);
}
