// %p in user programs: the address in hex, as %px prints it in the kernel. The
// kernel's pointer extensions and its pointer hashing reach into kernel services
// and are not carried.
#include <vorna/sprintf.h>

char *pointer(const char *fmt, char *buf, char *end, void *ptr, format_spec spec)
{
	(void)fmt;
	spec.base = 16;
	spec.flags |= FMT_LOWER;
	if (spec.field_width == -1) {
		spec.field_width = 2 * sizeof(ptr);
		spec.flags |= FMT_ZEROPAD;
	}
	return number(buf, end, reinterpret_cast<uintptr_t>(ptr), spec);
}
