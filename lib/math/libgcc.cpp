// 64-bit shift and division helpers that the compiler calls on a 32-bit processor.
// They carry the runtime library's names and calling convention.
#include <vorna/types.h>

namespace {

union dword {
	u64 all;
	struct {
		u32 high, low;	// big-endian word order
	} s;
};

// Shift-and-subtract division; the divisor is never zero here.
u64 udivmod(u64 n, u64 d, u64 *rem)
{
	if (d > n) {
		if (rem)
			*rem = n;
		return 0;
	}
	if ((n >> 32) == 0) {
		u32 q = static_cast<u32>(n) / static_cast<u32>(d);
		if (rem)
			*rem = static_cast<u32>(n) - q * static_cast<u32>(d);
		return q;
	}
	int shift = __builtin_clzll(d) - __builtin_clzll(n);
	u64 q = 0;
	d <<= shift;
	for (; shift >= 0; shift--, d >>= 1) {
		q <<= 1;
		if (n >= d) {
			n -= d;
			q |= 1;
		}
	}
	if (rem)
		*rem = n;
	return q;
}

}

extern "C" {

s64 __ashldi3(s64 a, int b)
{
	dword in{static_cast<u64>(a)}, out{};
	if (b == 0)
		return a;
	if (b >= 32) {
		out.s.low = 0;
		out.s.high = in.s.low << (b - 32);
	} else {
		out.s.low = in.s.low << b;
		out.s.high = (in.s.high << b) | (in.s.low >> (32 - b));
	}
	return static_cast<s64>(out.all);
}

s64 __lshrdi3(s64 a, int b)
{
	dword in{static_cast<u64>(a)}, out{};
	if (b == 0)
		return a;
	if (b >= 32) {
		out.s.high = 0;
		out.s.low = in.s.high >> (b - 32);
	} else {
		out.s.high = in.s.high >> b;
		out.s.low = (in.s.low >> b) | (in.s.high << (32 - b));
	}
	return static_cast<s64>(out.all);
}

s64 __ashrdi3(s64 a, int b)
{
	dword in{static_cast<u64>(a)}, out{};
	if (b == 0)
		return a;
	if (b >= 32) {
		out.s.high = static_cast<u32>(static_cast<s32>(in.s.high) >> 31);
		out.s.low = static_cast<u32>(static_cast<s32>(in.s.high) >> (b - 32));
	} else {
		out.s.high = static_cast<u32>(static_cast<s32>(in.s.high) >> b);
		out.s.low = (in.s.low >> b) | (in.s.high << (32 - b));
	}
	return static_cast<s64>(out.all);
}

u64 __udivdi3(u64 n, u64 d) { return udivmod(n, d, nullptr); }

u64 __umoddi3(u64 n, u64 d)
{
	u64 r;
	udivmod(n, d, &r);
	return r;
}

u64 __udivmoddi4(u64 n, u64 d, u64 *rem) { return udivmod(n, d, rem); }

s64 __divdi3(s64 n, s64 d)
{
	bool neg = (n < 0) != (d < 0);
	u64 q = udivmod(n < 0 ? -static_cast<u64>(n) : static_cast<u64>(n),
			d < 0 ? -static_cast<u64>(d) : static_cast<u64>(d), nullptr);
	return neg ? -static_cast<s64>(q) : static_cast<s64>(q);
}

s64 __moddi3(s64 n, s64 d)
{
	u64 r;
	udivmod(n < 0 ? -static_cast<u64>(n) : static_cast<u64>(n),
		d < 0 ? -static_cast<u64>(d) : static_cast<u64>(d), &r);
	return n < 0 ? -static_cast<s64>(r) : static_cast<s64>(r);
}

}
