#include <vorna/smp.h>

void smp_prepare_boot_cpu()
{
	// Stand-in: no secondary-CPU support yet.
}

extern "C" [[noreturn]] void start_secondary()
{
	// Stand-in: secondary processors are never released yet; one that arrives idles.
	for (;;)
		__asm__ __volatile__("wait");
}
