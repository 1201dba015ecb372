// The string helpers' escapes (%pE): library code a test must link itself to use.
#include <vorna/compiler.h>
#include <vorna/panic.h>
#include <vorna/string_helpers.h>

__weak int string_escape_mem(const char *, size_t, char *, size_t, unsigned int, const char *)
{
	panic("%s is not linked into this test\n", __func__);
}
