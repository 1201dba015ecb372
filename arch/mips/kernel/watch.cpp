// Hardware watch registers.
#include <arch/watch.h>

void mips_probe_watch_registers(cpu_info_record *c)
{
	// Stand-in: the pairs are not probed yet; the record keeps 0 pairs, so none are offered.
}

void mips_clear_watch_registers()
{
	// Stand-in: the pairs are not probed, so none can hold a watch to clear.
}
