// Measuring strings in user memory.
#include <arch/uaccess.h>
#include <vorna/uaccess.h>

long strnlen_user(const char __user *s, long n)
{
	unsigned long a = reinterpret_cast<unsigned long>(s);

	if (n <= 0 || a >= 0x80000000ul)
		return 0;
	// A string that runs into the kernel segments cannot be read.
	unsigned long room = 0x80000000ul - a;
	long limit = static_cast<unsigned long>(n) < room ? n : static_cast<long>(room);
	long len = __strnlen_user_asm(s, limit);
	if (len > limit && limit < n)
		return 0;
	return len;
}
