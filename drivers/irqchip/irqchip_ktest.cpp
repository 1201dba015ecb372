// The board's interrupt path end to end: the RTC's periodic interrupt on line
// 8 through the i8259 cascade, what its handler defers (soft interrupt,
// tasklet, interrupt work), freeing, and interrupts no line claims.
#include <arch/i8259.h>
#include <arch/io.h>
#include <arch/irq.h>
#include <arch/irqflags.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/interrupt.h>
#include <vorna/irq_work.h>
#include <vorna/irqdesc.h>
#include <vorna/ktest.h>
#include <vorna/printk.h>
#include <vorna/of_irq.h>
#include <vorna/preempt.h>
#include <vorna/string.h>

constexpr unsigned long RTC_PORT_INDEX = 0x70, RTC_PORT_DATA = 0x71;
constexpr u8 RTC_REG_A = 0x0a, RTC_REG_B = 0x0b, RTC_REG_C = 0x0c;
constexpr u8 RTC_PIE = 0x40;		// periodic interrupt enable (register B)
constexpr u8 RTC_IRQF = 0x80;		// some enabled interrupt is pending (register C)
constexpr u8 RTC_RATE_256HZ = 0x01;

static u8 cmos_read(u8 reg)
{
	outb(reg, RTC_PORT_INDEX);
	return inb(RTC_PORT_DATA);
}

static void cmos_write(u8 reg, u8 val)
{
	outb(reg, RTC_PORT_INDEX);
	outb(val, RTC_PORT_DATA);
}

static struct {
	volatile unsigned int handled;
	volatile unsigned int foreign;	// interrupts the RTC did not raise
	volatile bool handler_in_hardirq;
	volatile int handler_cpu, softirq_cpu;
	volatile bool softirq_ran;
	volatile bool softirq_in_softirq;
	volatile unsigned int tasklet_runs;
	volatile bool work_ran;
	int cookie;
} rtc;

static tasklet_struct rtc_tasklet;
static irq_work rtc_work;

static void rtc_softirq()
{
	rtc.softirq_cpu = smp_processor_id();
	rtc.softirq_ran = true;
	rtc.softirq_in_softirq = in_serving_softirq() && !in_hardirq();
}

static void rtc_tasklet_fn(tasklet_struct *t)
{
	(void)t;
	rtc.tasklet_runs = rtc.tasklet_runs + 1;
}

static void rtc_work_fn(irq_work *w)
{
	(void)w;
	rtc.work_ran = true;
}

static irqreturn_t rtc_handler(int irq, void *cookie)
{
	if (cookie != &rtc.cookie || irq != 8)
		return IRQ_UNHANDLED;
	// Reading C acknowledges the RTC's request.
	if (!(cmos_read(RTC_REG_C) & RTC_IRQF)) {
		rtc.foreign = rtc.foreign + 1;
		return IRQ_UNHANDLED;
	}
	if (!rtc.handled) {
		rtc.handler_in_hardirq = in_hardirq();
		rtc.handler_cpu = smp_processor_id();
		raise_softirq(IRQ_POLL_SOFTIRQ);
		for (int i = 0; i < 3; i++)
			tasklet_schedule(&rtc_tasklet);
		irq_work_queue(&rtc_work);
	}
	rtc.handled = rtc.handled + 1;
	return IRQ_CLAIMED;
}

static bool wait_for(volatile unsigned int *what, unsigned int at_least)
{
	for (int ms = 0; ms < 2000; ms++) {
		if (*what >= at_least)
			return true;
		mdelay(1);
	}
	return *what >= at_least;
}

static device_node *rtc_node()
{
	return of_find_node_by_path("/isa/rtc@70");
}

// The RTC's specifier resolves to the i8259 pair, line 8, which is interrupt 8.
static void rtc_from_tree()
{
	device_node *np = rtc_node();
	KTEST_ASSERT(np);
	of_phandle_args spec;
	KTEST_EXPECT_EQ(of_irq_parse_one(np, 0, &spec), 0);
	KTEST_EXPECT(spec.args_count == 1 && spec.args[0] == 8);
	KTEST_EXPECT_EQ(of_irq_count(np), 1);
	KTEST_EXPECT_EQ(of_irq_get(np, 0), 8);
	KTEST_EXPECT_EQ(of_irq_get(np, 1), -EOVERFLOW);
	KTEST_EXPECT_EQ(of_irq_get_byname(np, nullptr), -EINVAL);
}

static void rtc_periodic_interrupt()
{
	memset(const_cast<void *>(static_cast<volatile void *>(&rtc)), 0, sizeof(rtc));
	tasklet_setup(&rtc_tasklet, rtc_tasklet_fn);
	init_irq_work(&rtc_work, rtc_work_fn);
	open_softirq(IRQ_POLL_SOFTIRQ, rtc_softirq);

	u32 before = irq_to_desc(8)->total_count;
	KTEST_EXPECT_EQ(request_irq(8, rtc_handler, 0, "rtc-ktest", &rtc.cookie), 0);

	u8 a = cmos_read(RTC_REG_A), b = cmos_read(RTC_REG_B);
	cmos_write(RTC_REG_A, u8((a & 0xf0) | RTC_RATE_256HZ));
	cmos_read(RTC_REG_C);
	cmos_write(RTC_REG_B, b | RTC_PIE);

	bool arrived = wait_for(&rtc.handled, 1);
	KTEST_EXPECT(arrived);
	// The interrupt's exit runs the soft interrupt and, with it, the tasklet,
	// on this processor; a run that overstays its time budget (a loaded host
	// stalls the virtual processor) hands the rest to ksoftirqd, so the task
	// may resume first.
	KTEST_EXPECT(rtc.handler_in_hardirq);
	KTEST_EXPECT_EQ(rtc.handler_cpu, smp_processor_id());
	for (int ms = 0; ms < 2000 && !(rtc.softirq_ran && rtc.tasklet_runs); ms++)
		msleep(1);
	KTEST_EXPECT(rtc.softirq_ran);
	KTEST_EXPECT(rtc.softirq_in_softirq);
	KTEST_EXPECT_EQ(rtc.softirq_cpu, smp_processor_id());
	KTEST_EXPECT_EQ(rtc.tasklet_runs, 1);
	KTEST_EXPECT(wait_for(&rtc.handled, 4));
	KTEST_EXPECT_EQ(rtc.tasklet_runs, 1);
	// The interrupt work runs from this processor's next tick, whose clock a
	// loaded host can hold back behind the RTC's.
	for (int ms = 0; ms < 2000 && !rtc.work_ran; ms++)
		mdelay(1);
	KTEST_EXPECT(rtc.work_ran);

	cmos_write(RTC_REG_B, b);
	cmos_write(RTC_REG_A, a);
	cmos_read(RTC_REG_C);

	KTEST_EXPECT(irq_to_desc(8)->total_count - before >= 4);
	const void *name = free_irq(8, &rtc.cookie);
	KTEST_EXPECT(name && !strcmp(static_cast<const char *>(name), "rtc-ktest"));
	KTEST_EXPECT(!irq_has_action(8));
}

// Nothing pending in Cause and Status: counted, nothing delivered.
static void dispatch_without_pending_line()
{
	unsigned long flags;
	int before = atomic_read(&irq_error_count);

	local_irq_save(flags);
	// Every line masked for the moment, so nothing can be pending.
	u32 status = __read_c0(12, 0);
	__write_c0(12, 0, status & ~0xff00u);
	plat_irq_dispatch();
	__write_c0(12, 0, status);
	local_irq_restore(flags);
	KTEST_EXPECT_EQ(atomic_read(&irq_error_count), before + 1);
}

// Acknowledging a masked i8259 line that is not in service: a spurious
// interrupt, counted every time.
static void i8259_spurious_line()
{
	unsigned long flags;
	int before = atomic_read(&irq_error_count);
	irq_data *d = irq_get_irq_data(15);

	KTEST_ASSERT(d);
	KTEST_EXPECT(!irq_has_action(15));
	local_irq_save(flags);
	mask_and_ack_8259A(d);
	mask_and_ack_8259A(d);
	local_irq_restore(flags);
	KTEST_EXPECT_EQ(atomic_read(&irq_error_count), before + 2);
}

KTEST_SUITE(irq, "irq",
	{ "rtc_from_tree", rtc_from_tree },
	{ "rtc_periodic_interrupt", rtc_periodic_interrupt },
	{ "dispatch_without_pending_line", dispatch_without_pending_line },
	{ "i8259_spurious_line", i8259_spurious_line },
);
