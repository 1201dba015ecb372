// The interrupt controllers with built-in drivers, started from the device tree.
#include <arch/i8259.h>
#include <vorna/irqchip.h>
#include <vorna/of_irq.h>

static const of_device_id irqchip_of_match[] = {
	{ "", "", "intel,i8259", reinterpret_cast<const void *>(i8259_of_init) },
	{ "", "", "mti,cpu-interrupt-controller", reinterpret_cast<const void *>(mips_cpu_irq_of_init) },
	{ "", "", "mti,gic", reinterpret_cast<const void *>(gic_of_init) },
	{},
};

void irqchip_init()
{
	of_irq_init(irqchip_of_match);
}
