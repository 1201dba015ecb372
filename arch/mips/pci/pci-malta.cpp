// The board's PCI host bridge.
#include <arch/mips-boards/malta.h>

void mips_pcibios_init()
{
	// Stand-in: no PCI host bridge is registered yet, so no PCI bus is scanned.
}
