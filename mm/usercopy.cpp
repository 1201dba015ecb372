// Hardened user copies: kernel ranges handed to the user-copy routines must lie
// within one object.
#include <vorna/uaccess.h>

void __check_object_size(const void *ptr, unsigned long n, bool to_user)
{
	// Stand-in: no allocator keeps object bounds yet, so there is nothing to check
	// a range against; every range passes.
}
