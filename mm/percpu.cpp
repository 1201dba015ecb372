#include <vorna/percpu.h>

void setup_per_cpu_areas()
{
	// Stand-in: no per-CPU allocator yet; per-CPU data stays in the image.
}
