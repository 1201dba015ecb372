// The chips of lines that need no controller operations.
#include <vorna/irq.h>

irq_chip no_irq_chip = {
	.name = "none",
};
