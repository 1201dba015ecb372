// Calendar time (%ptR): library code a test must link itself to use.
#include <vorna/compiler.h>
#include <vorna/panic.h>
#include <vorna/time.h>

__weak void time64_to_tm(time64_t, int, tm *)
{
	panic("%s is not linked into this test\n", __func__);
}
