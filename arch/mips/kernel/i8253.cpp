// The board's i8253 hook-up: its tick until a better device takes over, and
// its counter as a clock source on single-processor systems.
#include <arch/time.h>
#include <vorna/clockchips.h>
#include <vorna/cpumask.h>
#include <vorna/i8253.h>
#include <vorna/init.h>
#include <vorna/interrupt.h>
#include <vorna/printk.h>

namespace {

irqreturn_t timer_interrupt(int, void *)
{
	pit_clockevent.event_handler(&pit_clockevent);
	return IRQ_CLAIMED;
}

}

void setup_pit_timer()
{
	clockevent_i8253_init(true);
	if (request_irq(0, timer_interrupt, IRQR_TIMER | IRQR_NO_SUSPEND | IRQR_NO_THREAD | IRQR_NOBALANCING,
			"timer", nullptr))
		pr_err("Failed to request irq 0 (timer)\n");
}

int init_pit_clocksource()
{
	if (num_possible_cpus() > 1 || !clockevent_state_periodic(&pit_clockevent))
		return 0;
	return clocksource_i8253_init();
}
arch_initcall(init_pit_clocksource);
