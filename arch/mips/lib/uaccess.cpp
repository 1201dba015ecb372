// Copies between kernel memory and the user address space.
#include <arch/uaccess.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>

// User space ends where the kernel segments begin.
static bool range_ok(const void __user *addr, unsigned long n)
{
	unsigned long a = reinterpret_cast<unsigned long>(addr);
	return a < 0x80000000ul && n <= 0x80000000ul - a;
}

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	unsigned long left = n;

	if (range_ok(from, n))
		left = __raw_copy_from_user(to, from, n);
	if (left)
		memset(static_cast<char *>(to) + (n - left), 0, left);
	return left;
}

unsigned long __raw_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return __raw_copy_to_user_asm(to, from, n);
}

int copy_from_user_or_kernel(u32 *insn, unsigned long addr, bool user)
{
	unsigned long w;

	if (user) {
		if (addr >= 0x7ffffffd)
			return -1;
		return copy_from_user(&w, reinterpret_cast<const void __user *>(addr), 4) ? -1 : (*insn = w, 0);
	}
	if (__get_kernel_nofault_word(&w, addr))
		return -1;
	*insn = w;
	return 0;
}
