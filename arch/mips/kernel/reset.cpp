// Restart dispatch.
#include <arch/io.h>
#include <vorna/reboot.h>

[[noreturn]] void machine_restart(char *command)
{
	// Stand-in: no restart handler chain or system-controller register map yet;
	// the board's FPGA reset register is written directly.
	(void)command;
	writel(0x42, reinterpret_cast<void *>(CKSEG1ADDR(0x1f000500)));
	for (;;)
		__asm__ __volatile__("wait");
}
