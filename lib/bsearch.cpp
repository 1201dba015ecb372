// Binary search. When several elements compare equal, whichever the halving
// reaches first is returned.
#include <vorna/bsearch.h>

void *bsearch(const void *key, const void *base, size_t num, size_t size,
	      int (*cmp)(const void *key, const void *elt))
{
	auto *lo = static_cast<const char *>(base);

	while (num > 0) {
		const char *pivot = lo + (num >> 1) * size;
		int result = cmp(key, pivot);

		if (result == 0)
			return const_cast<char *>(pivot);
		if (result > 0) {
			// The key lies after the pivot: search the upper half.
			lo = pivot + size;
			num = (num - 1) >> 1;
		} else {
			num >>= 1;
		}
	}
	return nullptr;
}
