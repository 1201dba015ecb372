// The placeholder chips: the none chip of lines without a controller, whose
// acknowledge reports the stray interrupt, and the dummy chip that accepts every
// operation.
#include <vorna/irq.h>
#include <vorna/jiffies.h>
#include <vorna/ratelimit.h>

#include "internals.h"

static void noop(irq_data *data) {}

static unsigned int noop_ret(irq_data *data)
{
	return 0;
}

static DEFINE_RATELIMIT_STATE(ack_bad_ratelimit, 5 * HZ, 5);

static void ack_bad(irq_data *data)
{
	irq_desc *desc = irq_to_desc(data->irq);

	if (desc && __ratelimit(&ack_bad_ratelimit))
		print_irq_desc(data->irq, desc);
	ack_bad_irq(data->irq);
}

irq_chip no_irq_chip = {
	.name = "none",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = ack_bad,
	.flags = CHIPF_SKIP_SET_WAKE,
};

irq_chip dummy_irq_chip = {
	.name = "dummy",
	.irq_startup = noop_ret,
	.irq_shutdown = noop,
	.irq_enable = noop,
	.irq_disable = noop,
	.irq_ack = noop,
	.irq_mask = noop,
	.irq_unmask = noop,
	.flags = CHIPF_SKIP_SET_WAKE,
};
