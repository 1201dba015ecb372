// Line status and the chip and flow handler of a line.
#include <vorna/errno.h>
#include <vorna/irq.h>

void irq_modify_status(unsigned int irq, u32 clr, u32 set)
{
	// Stand-in: no descriptor table yet, so there is no line to change.
	(void)irq;
}

void irq_set_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle, const char *name)
{
	// Stand-in: no descriptor table yet, so there is no line to set up.
	(void)irq;
}

void __irq_set_handler(unsigned int irq, irq_flow_handler_t handle, int is_chained, const char *name)
{
	// Stand-in: no descriptor table yet, so there is no line to set up.
	(void)irq;
}

int irq_set_handler_data(unsigned int irq, void *data)
{
	// Stand-in: no descriptor table yet; every number is unknown.
	(void)irq;
	return -EINVAL;
}
