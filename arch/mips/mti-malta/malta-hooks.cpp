// Malta board run-time hooks asked for by the architecture code.
#include <arch/mips-cps.h>
#include <arch/setup.h>

phys_addr_t mips_cpc_default_phys_base()
{
	return 0x1bde0000;
}

const char *get_system_type()
{
	return "MIPS Malta";
}
