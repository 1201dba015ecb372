// Concatenation of null-terminated pointer arrays.
#include <vorna/memcat_p.h>
#include <vorna/slab.h>

void **__memcat_p(void **a, void **b)
{
	size_t na = 0, nb = 0;

	while (a[na])
		na++;
	while (b[nb])
		nb++;

	// kmalloc_array refuses a count whose byte size overflows.
	void **p = static_cast<void **>(kmalloc_array(na + nb + 1, sizeof(void *), GFP_KERNEL));

	if (!p)
		return nullptr;

	// From the end: b's terminator and pointers, then a's.
	for (size_t i = nb + 1; i-- > 0;)
		p[na + i] = b[i];
	for (size_t i = na; i-- > 0;)
		p[i] = a[i];
	return p;
}
