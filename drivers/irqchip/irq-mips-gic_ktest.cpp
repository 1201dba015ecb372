// The GIC on the board it was probed on: what the probe left in the registers,
// the i8259 cascade's routing, and a software-raised shared interrupt making
// the whole trip (routing, per-processor mask, dispatch from the processor
// line, edge acknowledge) to a handler. The emulated GIC reads its polarity and
// trigger maps back as zero, so those are left to the host tests.
#include <arch/irq.h>
#include <arch/mips-gic.h>
#include <arch/traps.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/interrupt.h>
#include <vorna/irqdesc.h>
#include <vorna/irqdomain.h>
#include <vorna/ktest.h>
#include <vorna/of.h>

static device_node *gic_test_node()
{
	return of_find_node_by_path("/interrupt-controller@1bdc0000");
}

static irq_domain *gic_test_domain(irq_domain_bus_token token)
{
	device_node *np = gic_test_node();
	if (!np)
		return nullptr;
	irq_firmware_spec spec = {};
	spec.fwnode = of_fwnode_handle(np);
	return irq_find_matching_fwspec(&spec, token);
}

static bool gic_bit(unsigned int reg, unsigned int n)
{
	return read_gic(reg + 4 * (n / 32)) & (1u << (n % 32));
}

static unsigned int gic_test_shared_count()
{
	return ((read_gic(GIC_SH_CONFIG) & GIC_SH_CONFIG_NUMINTRS) >> GIC_SH_CONFIG_NUMINTRS_SHIFT) * 8 + 8;
}

// The probe mapped the registers, made both domains and routed the i8259
// cascade (shared 3, level high) to this processor's IP2 pin, unmasked.
static void probed()
{
	// Boards without a GIC lose its node before the tree is read.
	if (!gic_test_node()) {
		KTEST_EXPECT(!mips_gic_present());
		return;
	}
	KTEST_ASSERT(mips_gic_present());
	irq_domain *d = gic_test_domain(DOMAIN_BUS_ANY);
	irq_domain *ipi = gic_test_domain(DOMAIN_BUS_IPI);
	KTEST_ASSERT(d);
	KTEST_EXPECT(ipi && ipi != d && ipi->parent == d);
	unsigned int count = gic_test_shared_count();
	KTEST_EXPECT(count >= 8 && count <= GIC_MAX_INTRS);
	KTEST_EXPECT_EQ(d->hwirq_max, GIC_NUM_LOCAL_INTRS + count);

	unsigned int cascade = irq_find_mapping(d, GIC_SHARED_TO_HWIRQ(3));
	KTEST_EXPECT(cascade != 0);
	KTEST_EXPECT_EQ(read_gic(GIC_SH_MAP_PIN(3)), GIC_MAP_PIN_MAP_TO_PIN);
	KTEST_EXPECT_EQ(read_gic(GIC_SH_MAP_VP(3)), 1u << mips_gic_vp_id(0));
	KTEST_EXPECT(gic_bit(GIC_SH_MASK, 3));
	// Lines nobody asked for stay masked.
	KTEST_EXPECT(!gic_bit(GIC_SH_MASK, 20));
	KTEST_EXPECT_EQ(board_bind_eic_interrupt, gic_bind_eic_interrupt);
}

// A timer the GIC cannot route is the processor's own line.
static void timer_line()
{
	if (!mips_gic_present())
		return;
	if (read_gic(GIC_VL_CTL) & GIC_VX_CTL_TIMER_ROUTABLE)
		KTEST_EXPECT(gic_get_c0_compare_int() > static_cast<int>(MIPS_CPU_IRQ_BASE + 7));
	else
		KTEST_EXPECT_EQ(gic_get_c0_compare_int(), static_cast<int>(MIPS_CPU_IRQ_BASE) + cp0_compare_irq);
}

static volatile unsigned int ipi_hits;
static int ipi_cookie;

static irqreturn_t ipi_handler(int irq, void *cookie)
{
	if (cookie != &ipi_cookie)
		return IRQ_UNHANDLED;
	ipi_hits = ipi_hits + 1;
	return IRQ_CLAIMED;
}

static bool wait_hits(unsigned int n)
{
	for (int ms = 0; ms < 1000 && ipi_hits < n; ms++)
		mdelay(1);
	return ipi_hits >= n;
}

// An IPI for this processor from the reserved range: raised through the
// write-edge register, delivered once per raise, never while disabled.
static void ipi_round_trip()
{
	if (!mips_gic_present())
		return;
	irq_domain *ipi = gic_test_domain(DOMAIN_BUS_IPI);
	KTEST_ASSERT(ipi);
	cpumask self = {};
	cpumask_set_cpu(0, &self);
	int virq = __irq_domain_alloc_irqs(ipi, -1, 1, -1, &self, false, nullptr);
	KTEST_ASSERT(virq > 0);
	irq_data *d = irq_get_irq_data(virq);
	unsigned int intr = GIC_HWIRQ_TO_SHARED(d->hwirq);
	KTEST_EXPECT(intr >= gic_test_shared_count() - 2 * num_possible_cpus());
	KTEST_EXPECT_EQ(irq_to_desc(virq)->handle_irq, handle_edge_irq);
	KTEST_EXPECT_EQ(read_gic(GIC_SH_MAP_VP(intr)), 1u << mips_gic_vp_id(0));

	ipi_hits = 0;
	KTEST_EXPECT_EQ(request_irq(virq, ipi_handler, 0, "gic-ktest", &ipi_cookie), 0);
	KTEST_EXPECT(gic_bit(GIC_SH_MASK, intr));
	d->chip->ipi_send_single(d, 0);
	KTEST_EXPECT(wait_hits(1));
	mdelay(5);
	KTEST_EXPECT_EQ(ipi_hits, 1);	// the edge was acknowledged: no repeat
	d->chip->ipi_send_single(d, 0);
	KTEST_EXPECT(wait_hits(2));

	// Disabled: a raise reaches no handler; enabled again, the next one does.
	disable_irq(virq);
	d->chip->ipi_send_single(d, 0);
	mdelay(5);
	KTEST_EXPECT_EQ(ipi_hits, 2);
	enable_irq(virq);
	d->chip->ipi_send_single(d, 0);
	KTEST_EXPECT(wait_hits(3));

	free_irq(virq, &ipi_cookie);
	irq_domain_free_irqs(virq, 1);
}

KTEST_SUITE(gic, "gic",
	{"probed", probed},
	{"timer_line", timer_line},
	{"ipi_round_trip", ipi_round_trip});
