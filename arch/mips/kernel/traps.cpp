#include <arch/traps.h>
#include <vorna/traps.h>

void (*board_nmi_setup)();
void (*board_ejtag_setup)();

void trap_init()
{
	// Stand-in: exception vectors are installed with the trap handlers.
}

void reserve_exception_space(phys_addr_t addr, unsigned long size)
{
	// Stand-in: no boot memory allocator yet, so nothing can hand the range out.
}
