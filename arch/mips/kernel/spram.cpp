// Scratchpad RAM placement.
#include <arch/spram.h>

void spram_config()
{
	// Stand-in: scratchpad RAMs are not placed yet; they stay where the reset left them.
}
