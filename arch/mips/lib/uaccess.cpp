// Copies between kernel memory and the user address space.
#include <vorna/string.h>
#include <vorna/uaccess.h>

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	// Stand-in: no user address space yet, so every user range faults; nothing is read.
	(void)from;
	memset(to, 0, n);
	return n;
}

unsigned long __raw_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	// Stand-in: no user address space yet, so every user range faults; nothing is written.
	(void)to;
	(void)from;
	return n;
}
