// Malta board start-up.
#include <arch/setup.h>

unsigned long mips_io_port_base;

void prom_init()
{
	// Stand-in: the board is not identified yet; the GT-64120's default I/O window is assumed.
	mips_io_port_base = CKSEG1ADDR(0x18000000);
	fw_init_cmdline();
	fw_meminit();
}

void fw_meminit()
{
}
