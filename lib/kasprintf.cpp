// Formatted strings in allocations of exactly the right size.
#include <vorna/device.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

char *kvasprintf(gfp_t gfp, const char *fmt, va_list ap)
{
	va_list aq;

	// Measure on a copy of the arguments; the real pass consumes ap.
	va_copy(aq, ap);
	unsigned int first = static_cast<unsigned int>(vsnprintf(nullptr, 0, fmt, aq));
	va_end(aq);

	auto *p = static_cast<char *>(kmalloc(first + 1, gfp));
	if (!p)
		return nullptr;

	unsigned int second = static_cast<unsigned int>(vsnprintf(p, first + 1, fmt, ap));
	// An argument changed between the passes; the text may be cut but is terminated.
	WARN(first != second, "different return values (%u and %u) from vsnprintf(\"%s\", ...)",
	     first, second, fmt);
	return p;
}

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	va_list ap;

	va_start(ap, fmt);
	char *p = kvasprintf(gfp, fmt, ap);
	va_end(ap);
	return p;
}

const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list ap)
{
	if (!strchr(fmt, '%'))
		return kstrdup_const(fmt, gfp);
	if (!strcmp(fmt, "%s"))
		return kstrdup_const(va_arg(ap, const char *), gfp);
	return kvasprintf(gfp, fmt, ap);
}

char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n)
{
	// n + 1 pointers must not wrap.
	if (n > SIZE_MAX / sizeof(char *) - 1)
		return nullptr;
	auto **names = static_cast<char **>(kcalloc(n + 1, sizeof(char *), gfp));
	if (!names)
		return nullptr;

	for (size_t i = 0; i < n; i++) {
		names[i] = kasprintf(gfp, "%s-%zu", prefix, i);
		if (!names[i]) {
			kfree_strarray(names, i);
			return nullptr;
		}
	}
	return names;
}

void kfree_strarray(char **array, size_t n)
{
	if (!array)
		return;
	for (size_t i = 0; i < n; i++)
		kfree(array[i]);
	kfree(array);
}

namespace {

struct strarray {
	char **array;
	size_t n;
};

}

void devm_kfree_strarray(device *dev, void *res)
{
	auto *ptr = static_cast<strarray *>(res);

	kfree_strarray(ptr->array, ptr->n);
}

char **devm_kasprintf_strarray(device *dev, const char *prefix, size_t n)
{
	auto *ptr = static_cast<strarray *>(devres_alloc(devm_kfree_strarray, sizeof(strarray), GFP_KERNEL));

	if (!ptr)
		return ERR_PTR<char *>(-ENOMEM);
	ptr->array = kasprintf_strarray(GFP_KERNEL, prefix, n);
	if (!ptr->array) {
		devres_free(ptr);
		return ERR_PTR<char *>(-ENOMEM);
	}
	ptr->n = n;
	devres_add(dev, ptr);
	return ptr->array;
}
