// Device-memory word copies.
#include <arch/barrier.h>
#include <arch/io.h>
#include <vorna/io_copy.h>

void __iowrite32_copy(volatile void *to, const void *from, size_t count)
{
	volatile u32 *dst = static_cast<volatile u32 *>(to);
	const u32 *src = static_cast<const u32 *>(from);
	const u32 *end = src + count;

	// writel puts the full barrier between the load of the word and the
	// device store, keeping the device accesses in program order.
	while (src < end)
		writel(*src++, dst++);
}

void __ioread32_copy(void *to, const volatile void *from, size_t count)
{
	u32 *dst = static_cast<u32 *>(to);
	const volatile u32 *src = static_cast<const volatile u32 *>(from);
	const volatile u32 *end = src + count;

	while (src < end) {
		mb();
		u32 word = readl(src++);
		mb();
		*dst++ = word;
	}
}

void __iowrite64_copy(volatile void *to, const void *from, size_t count)
{
	__iowrite32_copy(to, from, count * 2);
}

void __ioread64_copy(void *to, const volatile void *from, size_t count)
{
	__ioread32_copy(to, from, count * 2);
}
