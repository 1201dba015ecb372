// Internet checksum accumulation: 32-bit ones'-complement sums with end-around
// carry, collected in 64 bits and folded once.
#include <arch/checksum.h>
#include <arch/uaccess.h>

namespace {

u32 fold(u64 acc)
{
	while (acc >> 32)
		acc = (acc & 0xffffffffu) + (acc >> 32);
	return static_cast<u32>(acc);
}

u32 add_eac(u32 a, u32 b) { return fold(static_cast<u64>(a) + b); }

u32 load_be32(const u8 *p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }

u32 swap_halfword_bytes(u32 x) { return ((x >> 8) & 0x00ff00ffu) | ((x & 0x00ff00ffu) << 8); }

} // namespace

u32 csum_partial(const void *buf, unsigned long len, u32 sum)
{
	const u8 *p = static_cast<const u8 *>(buf);
	unsigned long n = len;
	bool odd = false;
	u64 acc = 0;

	if (len >= 8) {
		// Align to a word: an odd first byte counts in the low byte (the
		// result is byte-swapped at the end), then a halfword.
		if (reinterpret_cast<unsigned long>(p) & 1) {
			odd = true;
			acc += *p++;
			n--;
		}
		if (reinterpret_cast<unsigned long>(p) & 2) {
			acc += (u32(p[0]) << 8) | p[1];
			p += 2;
			n -= 2;
		}
		for (; n >= 4; p += 4, n -= 4)
			acc += load_be32(p);
	} else if (n & 4) {
		acc += load_be32(p);
		p += 4;
		n -= 4;
	}
	// 0 to 3 bytes: two as the upper halfword, a last one in bits 15..8.
	u32 tail = 0;
	if (n & 2) {
		tail = (u32(p[0]) << 24) | (u32(p[1]) << 16);
		p += 2;
	}
	if (n & 1)
		tail |= u32(p[0]) << 8;
	acc += tail;

	u32 result = fold(acc);
	if (odd)
		result = swap_halfword_bytes(result);
	return add_eac(result, sum);
}

namespace {

// The copy runs through a small bounce buffer so that the same routine serves
// every direction: each side is touched only by the fault-safe copy. Bytes are
// summed where they land in the destination's words.
u32 csum_partial_copy(const void *src, void *dst, unsigned long len)
{
	const unsigned long d = reinterpret_cast<unsigned long>(dst);
	u8 bounce[64];
	u64 acc = 0xffffffffu;

	for (unsigned long done = 0; done < len;) {
		unsigned long k = len - done < sizeof(bounce) ? len - done : sizeof(bounce);

		if (__raw_copy_from_user(bounce, static_cast<const u8 __user *>(src) + done, k))
			return 0;
		for (unsigned long i = 0; i < k; i++) {
			// Fewer than 4 bytes in all: a word of them from the top.
			unsigned long pos = len < 4 ? done + i : d + done + i;
			acc += u64(bounce[i]) << (8 * (3 - (pos & 3)));
		}
		if (__raw_copy_to_user_asm(static_cast<u8 __user *>(dst) + done, bounce, k))
			return 0;
		done += k;
	}
	u32 result = fold(acc);
	if (len >= 4 && (d & 1))
		result = swap_halfword_bytes(result);
	return result;
}

} // namespace

u32 __csum_partial_copy_nocheck(const void *src, void *dst, unsigned long len)
{
	return csum_partial_copy(src, dst, len);
}

u32 __csum_partial_copy_from_user(const void __user *src, void *dst, unsigned long len)
{
	return csum_partial_copy(src, dst, len);
}

u32 __csum_partial_copy_to_user(const void *src, void __user *dst, unsigned long len)
{
	return csum_partial_copy(src, dst, len);
}
