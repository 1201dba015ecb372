// Bottom-up heapsort. Positions are byte offsets into the array. Sifting down
// follows the larger child all the way to a leaf with one comparison per level,
// then backs up to where the sifted element belongs: fewer comparisons than the
// textbook two per level. Each round of the extraction phase takes the two
// largest elements at once.
#include <vorna/sched.h>
#include <vorna/sort.h>

namespace {

using u32_alias = u32 __attribute__((may_alias));

enum class builtin_swap { none, words_64, words_32, bytes };

// The built-in swaps walk from the end of the element towards its start.
void swap_words_64(void *a, void *b, size_t n)
{
	auto *x = static_cast<u32_alias *>(a), *y = static_cast<u32_alias *>(b);

	// 64-bit elements as pairs of 32-bit words.
	do {
		n -= 8;
		size_t i = n / 4;
		u32 t0 = x[i], t1 = x[i + 1];
		x[i] = y[i];
		x[i + 1] = y[i + 1];
		y[i] = t0;
		y[i + 1] = t1;
	} while (n);
}

void swap_words_32(void *a, void *b, size_t n)
{
	auto *x = static_cast<u32_alias *>(a), *y = static_cast<u32_alias *>(b);

	do {
		n -= 4;
		size_t i = n / 4;
		u32 t = x[i];
		x[i] = y[i];
		y[i] = t;
	} while (n);
}

void swap_bytes(void *a, void *b, size_t n)
{
	auto *x = static_cast<unsigned char *>(a), *y = static_cast<unsigned char *>(b);

	do {
		n--;
		unsigned char t = x[n];
		x[n] = y[n];
		y[n] = t;
	} while (n);
}

builtin_swap choose_swap(const void *base, size_t size)
{
	uintptr_t bits = reinterpret_cast<uintptr_t>(base) | size;

	if (!(bits & 7))
		return builtin_swap::words_64;
	if (!(bits & 3))
		return builtin_swap::words_32;
	return builtin_swap::bytes;
}

struct sorter {
	char *base;
	size_t size;
	cmp_r_func_t cmp;
	swap_r_func_t swap;
	builtin_swap kind;
	const void *priv;

	int do_cmp(size_t a, size_t b) const { return cmp(base + a, base + b, priv); }

	void do_swap(size_t a, size_t b) const
	{
		switch (kind) {
		case builtin_swap::words_64:
			swap_words_64(base + a, base + b, size);
			break;
		case builtin_swap::words_32:
			swap_words_32(base + a, base + b, size);
			break;
		case builtin_swap::bytes:
			swap_bytes(base + a, base + b, size);
			break;
		case builtin_swap::none:
			swap(base + a, base + b, int(size), priv);
			break;
		}
	}
};

// The parent of the element at i: (i / size - 1) / 2 in elements, computed
// without a division by size. lsbit is the lowest set bit of size.
inline size_t parent(size_t i, size_t lsbit, size_t size)
{
	i -= size;
	if (i & lsbit)
		i -= size;
	return i / 2;
}

void __sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
	      const void *priv, bool may_schedule)
{
	size_t n = num * size, a = (num / 2) * size;
	const size_t lsbit = size & -size;
	unsigned int shift = 0;

	// Fewer than two elements, or elements of no size: nothing to do.
	if (!a)
		return;

	const sorter s = { static_cast<char *>(base), size, cmp_func, swap_func,
			   swap_func ? builtin_swap::none : choose_swap(base, size), priv };

	for (;;) {
		size_t b, c, d;

		if (a) {
			// Building the heap: sift down each parent, last first.
			a -= size << shift;
		} else if (n > 3 * size) {
			// The largest goes to the end; the larger of the root's
			// children is the second largest and goes just before it.
			n -= size;
			s.do_swap(0, n);
			shift = s.do_cmp(size, 2 * size) <= 0;
			a = size << shift;
			n -= size;
			s.do_swap(a, n);
		} else {
			break;
		}

		// Down to a leaf along the larger children (right on ties).
		for (b = a; c = 2 * b + size, (d = c + size) < n;)
			b = s.do_cmp(c, d) > 0 ? c : d;
		if (d == n)	// the last child has no sibling
			b = c;

		// Back up to where the element at a belongs.
		while (b != a && s.do_cmp(a, b) >= 0)
			b = parent(b, lsbit, size);

		// Rotate the path: a's element lands at b, the ones above move up.
		c = b;
		while (b != a) {
			b = parent(b, lsbit, size);
			s.do_swap(b, c);
		}

		if (may_schedule)
			cond_resched();
	}

	n -= size;
	s.do_swap(0, n);
	if (n == 2 * size && s.do_cmp(0, size) > 0)
		s.do_swap(0, size);
}

// sort() and sort_nonatomic() reach the caller's functions through this record.
struct wrapper {
	cmp_func_t cmp;
	swap_func_t swap;
};

int cmp_wrapper(const void *a, const void *b, const void *priv)
{
	return static_cast<const wrapper *>(priv)->cmp(a, b);
}

void swap_wrapper(void *a, void *b, int size, const void *priv)
{
	static_cast<const wrapper *>(priv)->swap(a, b, size);
}

}

void sort_r(void *base, size_t num, size_t size, cmp_r_func_t cmp_func, swap_r_func_t swap_func,
	    const void *priv)
{
	__sort_r(base, num, size, cmp_func, swap_func, priv, false);
}

void sort_r_nonatomic(void *base, size_t num, size_t size, cmp_r_func_t cmp_func,
		      swap_r_func_t swap_func, const void *priv)
{
	__sort_r(base, num, size, cmp_func, swap_func, priv, true);
}

void sort(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	wrapper w = { cmp_func, swap_func };

	__sort_r(base, num, size, cmp_wrapper, swap_func ? swap_wrapper : nullptr, &w, false);
}

void sort_nonatomic(void *base, size_t num, size_t size, cmp_func_t cmp_func, swap_func_t swap_func)
{
	wrapper w = { cmp_func, swap_func };

	__sort_r(base, num, size, cmp_wrapper, swap_func ? swap_wrapper : nullptr, &w, true);
}
