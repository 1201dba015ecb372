// Interrupt dispatch for the board.
#include <arch/ptrace.h>

extern "C" void plat_irq_dispatch()
{
	// Stand-in: no interrupt controllers are set up yet, so no line is enabled
	// that could be pending.
}
