// Copies between kernel memory and the user address space.
#include <arch/page.h>
#include <arch/uaccess.h>
#include <vorna/errno.h>
#include <vorna/sched_task.h>
#include <vorna/string.h>
#include <vorna/uaccess.h>

// The copy routine's fault paths. Every byte below the faulting page was
// reachable, and nothing at or above it was, so the page start of the recorded
// address bounds what was done: a load fault first moves the readable rest of
// the unit in progress, then both report what did not reach the destination.
static unsigned long fault_page(unsigned long lo, unsigned long hi)
{
	unsigned long f = get_current()->thread.cp0_baduaddr & ~(PAGE_SIZE - 1);

	return f < lo ? lo : f > hi ? hi : f;
}

extern "C" unsigned long __copy_user_load_fault(void *dst, const void __user *src,
						unsigned long src_end)
{
	unsigned long s = reinterpret_cast<unsigned long>(src);
	unsigned long stop = fault_page(s, src_end);

	return src_end - stop + __raw_copy_from_user(dst, src, stop - s);
}

extern "C" unsigned long __copy_user_store_fault(unsigned long dst_start, unsigned long dst_end)
{
	return dst_end - fault_page(dst_start, dst_end);
}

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

bool access_ok(const void __user *addr, unsigned long n) { return range_ok(addr, n); }

unsigned long raw_copy_from_user(void *to, const void __user *from, unsigned long n)
{
	return __raw_copy_from_user(to, from, n);
}

unsigned long clear_user(void __user *to, unsigned long n)
{
	if (!range_ok(to, n))
		return n;
	return __bzero(to, n);
}

long copy_to_user_nofault(void __user *to, const void *from, unsigned long n)
{
	if (!range_ok(to, n))
		return -EFAULT;
	pagefault_disable();
	unsigned long left = __raw_copy_to_user_asm(to, from, n);
	pagefault_enable();
	return left ? -EFAULT : 0;
}

unsigned long __raw_copy_to_user(void __user *to, const void *from, unsigned long n)
{
	return __raw_copy_to_user_asm(to, from, n);
}

unsigned long copy_to_user(void __user *to, const void *from, unsigned long n)
{
	if (!range_ok(to, n))
		return n;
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
