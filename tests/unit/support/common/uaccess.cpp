// User-memory copies for kernel code in unit tests: user addresses are the test's
// own memory, and a fault boundary lets tests reach the -EFAULT paths.
#include <stdint.h>
#include <string.h>

#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/uaccess.h>

namespace {

uintptr_t fault_from;	// 0: no fault

}

void test_user_fault_from(const void *addr) { fault_from = reinterpret_cast<uintptr_t>(addr); }

unsigned long copy_from_user(void *to, const void __user *from, unsigned long n)
{
	uintptr_t src = reinterpret_cast<uintptr_t>(from);
	unsigned long ok = n;

	if (fault_from && src + n > fault_from)
		ok = src < fault_from ? static_cast<unsigned long>(fault_from - src) : 0;
	if (ok)
		memcpy(to, from, ok);
	memset(static_cast<char *>(to) + ok, 0, n - ok);
	return n - ok;
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	uintptr_t dst = reinterpret_cast<uintptr_t>(to);
	unsigned long ok = n;

	if (fault_from && dst + n > fault_from)
		ok = dst < fault_from ? static_cast<unsigned long>(fault_from - dst) : 0;
	if (ok)
		memcpy(to, from, ok);
	return n - ok;
}

// Test memory is all user memory; a length beyond user space, or a range that
// runs past the top of the address space, fails.
bool access_ok(const void __user *addr, unsigned long n)
{
	return n <= 0x80000000ul && reinterpret_cast<uintptr_t>(addr) <= UINTPTR_MAX - n;
}

unsigned long raw_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	uintptr_t src = reinterpret_cast<uintptr_t>(from);
	unsigned long ok = n;

	if (fault_from && src + n > fault_from)
		ok = src < fault_from ? static_cast<unsigned long>(fault_from - src) : 0;
	if (ok)
		memcpy(to, from, ok);
	return n - ok;
}

unsigned long clear_user(void __user *to, unsigned long n)
{
	uintptr_t dst = reinterpret_cast<uintptr_t>(to);
	unsigned long ok = n;

	if (fault_from && dst + n > fault_from)
		ok = dst < fault_from ? static_cast<unsigned long>(fault_from - dst) : 0;
	if (ok)
		memset(to, 0, ok);
	return n - ok;
}

long copy_to_user_nofault(void __user *to, const void *from, unsigned long n)
{
	return copy_to_user(to, from, n) ? -EFAULT : 0;
}

long strnlen_user(const char __user *s, long n)
{
	uintptr_t a = reinterpret_cast<uintptr_t>(s);
	long len = 0;

	while (len < n && !(fault_from && a + len >= fault_from)) {
		if (!s[len])
			return len + 1;
		len++;
	}
	return len < n ? 0 : n + 1;
}

// Test objects have no bounds to check against.
void __check_object_size(const void *, unsigned long, bool) {}
