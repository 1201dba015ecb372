// The GIC driver over a register file that records every write: probing from a
// device-tree node, shared-interrupt masking, trigger types, routing and
// affinity, dispatch through the per-processor masks, local interrupts (the
// all-VP ones reach every started VP), IPI allocation and the three-cell
// specifiers, with the real interrupt core and domains above it.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <arch/irq.h>
#include <arch/mips-cm.h>
#include <arch/mips-gic.h>
#include <arch/traps.h>
#include <test_support.h>
#include <vorna/cpuhotplug.h>
#include <vorna/errno.h>
#include <vorna/interrupt.h>
#include <vorna/irqchip.h>
#include <vorna/irqdesc.h>
#include <vorna/irqdomain.h>
#include <vorna/of.h>
#include <warn_record.h>

#include "gic_env.h"

namespace {

// A device-tree node with big-endian cell properties, under a root of one
// address and one size cell. Nodes stay alive for the whole run: the domains
// made from them stay registered.
struct test_node {
	device_node np = {};
	std::deque<property> props;
	std::deque<std::vector<u8>> values;

	void add(const char *name, std::vector<u32> cells)
	{
		std::vector<u8> &v = values.emplace_back();
		for (u32 c : cells)
			for (int s = 24; s >= 0; s -= 8)
				v.push_back(u8(c >> s));
		property &p = props.emplace_back();
		p.name = name;
		p.length = static_cast<int>(v.size());
		p.value = v.data();
		p.next = np.properties;
		np.properties = &p;
	}
};

std::deque<test_node> nodes;
test_node *root;

test_node *new_node(const char *name)
{
	test_node *n = &nodes.emplace_back();
	n->np.name = name;
	n->np.full_name = name;
	n->np.parent = &root->np;
	return n;
}

// The board's GIC node: reg at 0x1bdc0000, 0x20000 bytes.
test_node *gic_node()
{
	test_node *n = new_node("interrupt-controller@1bdc0000");
	n->add("reg", {ENV_GIC_PHYS, 0x20000});
	return n;
}

// Shared configuration with the given number-of-interrupts field (count / 8 - 1).
void set_shared_count(unsigned int count)
{
	env_gic_set(GIC_SH_CONFIG, ((count / 8 - 1) << 16) | 0x0f000000);
}

bool word_bit(unsigned int reg, unsigned int n)
{
	return env_gic_read(reg + 4 * (n / 32)) & (1u << (n % 32));
}

irq_domain *find_domain(test_node *n, irq_domain_bus_token token)
{
	irq_firmware_spec spec = {};
	spec.fwnode = of_fwnode_handle(&n->np);
	return irq_find_matching_fwspec(&spec, token);
}

unsigned int map_spec(test_node *n, std::vector<u32> cells)
{
	irq_firmware_spec spec = {};
	spec.fwnode = of_fwnode_handle(&n->np);
	spec.param_count = static_cast<int>(cells.size());
	for (size_t i = 0; i < cells.size(); i++)
		spec.param[i] = cells[i];
	return irq_create_fwspec_mapping(&spec);
}

// Flow handler that records which lines were delivered.
std::vector<unsigned int> delivered;
void record_flow(irq_desc *desc)
{
	delivered.push_back(irq_desc_get_irq(desc));
}

class Gic : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		root = &nodes.emplace_back();
		root->np.name = "";
		root->np.full_name = "";
		root->add("#address-cells", {1});
		root->add("#size-cells", {1});
		early_irq_init();
		// The i8259 lines and the processor's own lines are taken at boot.
		ASSERT_EQ(__irq_alloc_descs(0, 0, 24, -1, nullptr, nullptr), 0);
		// The processor controller's chip is on its lines before the GIC chains to one.
		for (unsigned int line = 0; line < 8; line++)
			irq_set_chip(MIPS_CPU_IRQ_BASE + line, &dummy_irq_chip);
	}

	void SetUp() override
	{
		env_reset();
		test_log_clear();
		delivered.clear();
		set_shared_count(64);
		warns_before = warn_count;
	}

	void TearDown() override
	{
		// Lines mapped by a test go back, so numbers do not run out.
		for (unsigned int irq = 24; irq < NR_IRQS; irq++) {
			irq_data *d = irq_get_irq_data(irq);
			if (!d || !d->domain)
				continue;
			if (d->domain->flags & IRQ_DOMAIN_FLAG_IPI_PER_CPU)
				irq_domain_free_irqs(irq, 1);
			else
				irq_dispose_mapping(irq);
		}
		host_io_write_hook = nullptr;
		mips_gic_base = nullptr;
		EXPECT_EQ(warn_count, warns_before) << warn_text;
	}

	unsigned int warns_before = 0;

	// Probes a standard node; the writes of the probe are forgotten.
	test_node *probe(test_node *n = nullptr)
	{
		if (!n)
			n = gic_node();
		EXPECT_EQ(gic_of_init(&n->np, &root->np), 0) << test_log_text();
		env_writes.clear();
		return n;
	}

	irq_domain *domain(test_node *n) { return find_domain(n, DOMAIN_BUS_ANY); }
};

TEST_F(Gic, ProbeReadsTheRangeEnablesTheGicAndDefaultsEveryLine)
{
	set_shared_count(256);	// field 0x1f
	test_node *n = gic_node();
	env_gic_set(GIC_VL_CTL, GIC_VX_CTL_EIC | GIC_VX_CTL_TIMER_ROUTABLE);

	ASSERT_EQ(gic_of_init(&n->np, &root->np), 0) << test_log_text();
	EXPECT_EQ(mips_gic_base, static_cast<volatile void *>(env_gic_regs));
	EXPECT_EQ(env_ioremap_phys, ENV_GIC_PHYS);
	EXPECT_EQ(env_ioremap_size, 0x20000u);
	// The manager's GIC base, upper word first, with the enable bit.
	std::vector<env_write> gcr;
	for (const env_write &w : env_writes)
		if (w.file == 'c')
			gcr.push_back(w);
	EXPECT_EQ(gcr, (std::vector<env_write>{{'c', GCR_GIC_BASE + 4, 0}, {'c', GCR_GIC_BASE, ENV_GIC_PHYS | 1}}));
	// Every one of the 256 lines active high, level, masked.
	for (unsigned int w = 0; w < 8; w++) {
		EXPECT_EQ(env_gic_read(GIC_SH_POL + 4 * w), 0xffffffffu) << w;
		EXPECT_EQ(env_gic_read(GIC_SH_TRIG + 4 * w), 0u) << w;
		EXPECT_EQ(env_gic_read(GIC_SH_RMASK + 4 * w), 0x80000000u) << w;	// last bit written
	}
	EXPECT_EQ(env_gic_writes_to(GIC_SH_RMASK).size(), 32u);
	// The boot processor's start-up ran: EIC off, all local lines masked.
	EXPECT_EQ(env_cpuhp_name, "irqchip/mips/gic:starting");
	EXPECT_EQ(env_cpuhp_state, CPUHP_AP_IRQ_MIPS_GIC_STARTING);
	EXPECT_EQ(env_gic_read(GIC_VL_CTL), GIC_VX_CTL_TIMER_ROUTABLE);
	EXPECT_EQ(env_gic_writes_to(GIC_VL_RMASK), std::vector<u32>{0xffffffffu});
	EXPECT_EQ(board_bind_eic_interrupt, gic_bind_eic_interrupt);

	// 256 shared lines: the domain holds hardware numbers up to 262.
	irq_domain *d = domain(n);
	ASSERT_NE(d, nullptr);
	EXPECT_EQ(d->hwirq_max, 263u);
	EXPECT_NE(map_spec(n, {0, 200, 4}), 0u);
}

TEST_F(Gic, ChainedOnTheFirstFreeLine)
{
	struct {
		std::vector<u32> reserved;
		unsigned int line;
	} cases[] = {
		{{}, 2},
		{{2, 3}, 4},
		{{2, 4, 3}, 5},
		{{40, 2}, 3},	// a line the processor does not have is ignored
	};
	for (auto &c : cases) {
		SetUp();
		test_node *n = gic_node();
		if (!c.reserved.empty())
			n->add("mti,reserved-cpu-vectors", c.reserved);
		probe(n);
		irq_desc *desc = irq_to_desc(MIPS_CPU_IRQ_BASE + c.line);
		EXPECT_EQ(desc->handle_irq, gic_irq_dispatch) << c.line;
		// Routing uses pin = line - 2.
		unsigned int virq = map_spec(n, {0, 5, 4});
		ASSERT_NE(virq, 0u);
		EXPECT_EQ(env_gic_read(GIC_SH_MAP_PIN(5)), 0x80000000u | (c.line - 2)) << c.line;
		irq_set_chained_handler_and_data(MIPS_CPU_IRQ_BASE + c.line, nullptr, nullptr);
		TearDown();
	}
}

TEST_F(Gic, ProbeFailuresLeaveNoGic)
{
	// Every line from 2 up reserved.
	test_node *n = gic_node();
	n->add("mti,reserved-cpu-vectors", {2, 3, 4, 5, 6, 7});
	EXPECT_EQ(gic_of_init(&n->np, &root->np), -ENODEV);
	EXPECT_NE(std::string(test_log_text()).find("irq-mips-gic: No CPU vectors available\n"), std::string::npos);
	EXPECT_EQ(mips_gic_base, nullptr);

	// No range and no manager.
	env_set_cm(false);
	test_log_clear();
	EXPECT_EQ(gic_of_init(&new_node("gic")->np, &root->np), -ENODEV);
	EXPECT_NE(std::string(test_log_text()).find("irq-mips-gic: Failed to get memory range\n"), std::string::npos);

	// The mapping fails.
	env_set_cm(true);
	env_ioremap_fails = true;
	test_log_clear();
	EXPECT_EQ(gic_of_init(&gic_node()->np, &root->np), -ENOMEM);
	EXPECT_NE(std::string(test_log_text()).find("irq-mips-gic: Failed to ioremap gic_base\n"), std::string::npos);
	EXPECT_EQ(mips_gic_base, nullptr);

	// A reserved IPI range outside the controller undoes the whole set-up.
	env_ioremap_fails = false;
	n = gic_node();
	n->add("mti,reserved-ipi-vectors", {60, 8});
	EXPECT_EQ(gic_of_init(&n->np, &root->np), -EINVAL);
	EXPECT_EQ(mips_gic_base, nullptr);
	EXPECT_EQ(domain(n), nullptr);
	EXPECT_EQ(irq_to_desc(MIPS_CPU_IRQ_BASE + 2)->handle_irq, handle_bad_irq);
}

TEST_F(Gic, InheritsTheBaseFromTheCoherenceManager)
{
	env_gcr_set(GCR_GIC_BASE, ENV_GIC_PHYS | 1);
	test_node *n = new_node("gic");
	ASSERT_EQ(gic_of_init(&n->np, &root->np), 0);
	EXPECT_EQ(env_ioremap_phys, ENV_GIC_PHYS);
	EXPECT_EQ(env_ioremap_size, 0x20000u);
	EXPECT_NE(std::string(test_log_text()).find("irq-mips-gic: Using inherited base address 0x1bdc0000\n"),
		  std::string::npos)
		<< test_log_text();
}

TEST_F(Gic, SpecifiersTranslateToHardwareNumbers)
{
	env_gic_set(GIC_VL_CTL, GIC_VX_CTL_TIMER_ROUTABLE);
	test_node *n = probe();
	irq_domain *d = domain(n);

	struct {
		std::vector<u32> cells;
		int hwirq;	// -1: refused
		unsigned int type;
	} cases[] = {
		{{0, 3, 4}, 10, IRQ_TYPE_LEVEL_HIGH},
		{{0, 0, 0x18}, 7, IRQ_TYPE_LEVEL_LOW},	// flags beyond the low four bits dropped
		{{0, 59, 1}, 66, IRQ_TYPE_EDGE_RISING},
		{{1, 1, 1}, 1, IRQ_TYPE_EDGE_RISING},	// local compare
		{{1, 2, 0}, 2, IRQ_TYPE_NONE},		// local timer
		{{0, 64, 4}, -1, 0},			// beyond the 64 shared lines
		{{1, 7, 4}, -1, 0},			// no such local line, not shared line 0
		{{2, 3, 4}, -1, 0},			// unknown kind
		{{0, 3}, -1, 0},			// two cells
	};
	for (auto &c : cases) {
		unsigned int virq = map_spec(n, c.cells);
		if (c.hwirq < 0) {
			EXPECT_EQ(virq, 0u) << c.cells[0] << " " << c.cells[1];
			continue;
		}
		ASSERT_NE(virq, 0u) << c.cells[0] << " " << c.cells[1];
		EXPECT_EQ(irq_get_irq_data(virq)->hwirq, u32(c.hwirq));
		EXPECT_EQ(irq_get_irq_data(virq)->domain, d);
		EXPECT_EQ(irq_find_mapping(d, c.hwirq), virq);
		if (c.type)
			EXPECT_EQ(irqd_get_trigger_type(irq_get_irq_data(virq)), c.type);
	}
}

TEST_F(Gic, SharedLineMappedLevelAndRoutedToTheBootProcessor)
{
	env_set_global_number(0, 0x200);	// core 2: VP 2 with one VP per core
	test_node *n = probe();
	unsigned int virq = map_spec(n, {0, 37, 4});
	ASSERT_NE(virq, 0u);
	irq_data *d = irq_get_irq_data(virq);
	EXPECT_STREQ(d->chip->name, "MIPS GIC");
	EXPECT_EQ(irq_to_desc(virq)->handle_irq, handle_level_irq);
	EXPECT_TRUE(d->common->state & IRQST_SINGLE_TARGET);
	EXPECT_EQ(cpumask_bits(irq_data_get_effective_affinity(d))[0], 1ul);
	EXPECT_EQ(env_gic_read(GIC_SH_MAP_PIN(37)), 0x80000000u);
	EXPECT_EQ(env_gic_read(GIC_SH_MAP_VP(37)), 1u << 2);
}

TEST_F(Gic, VpNumbersFollowTheManager)
{
	struct {
		bool cm;
		u32 rev, config2, cl_config, gn;
		unsigned int vp;
	} cases[] = {
		{true, 0x0800, 2, 0, 0x0101, 3},	// CM3: 2 VPs per core, core 1 VP 1
		{true, 0x0900, 4, 0, 0x0202, 10},
		{true, 0x0700, 0, 1, 0x0101, 3},	// before CM3: the core's VP count minus one
		{false, 0, 0, 0, 0x0003, 3},
	};
	for (auto &c : cases) {
		env_set_cm(c.cm);
		env_gcr_set(GCR_REV, c.rev);
		env_gcr_set(GCR_SYS_CONFIG2, c.config2);
		env_gcr_set(GCR_CL_CONFIG, c.cl_config);
		env_set_global_number(1, c.gn);
		EXPECT_EQ(mips_gic_vp_id(1), c.vp) << c.rev;
	}
}

TEST_F(Gic, MaskAndUnmaskWriteTheLineBit)
{
	test_node *n = probe(nullptr);
	unsigned int virq = map_spec(n, {0, 45, 4});
	irq_data *d = irq_get_irq_data(virq);

	env_writes.clear();
	d->chip->irq_unmask(d);
	EXPECT_EQ(env_gic_writes_to(GIC_SH_SMASK + 4), std::vector<u32>{1u << 13});
	d->chip->irq_mask(d);
	EXPECT_EQ(env_gic_writes_to(GIC_SH_RMASK + 4), std::vector<u32>{1u << 13});
	// Nothing else was touched.
	EXPECT_EQ(env_writes.size(), 2u);
}

TEST_F(Gic, TriggerTypesProgramThreeBitsAndSwitchTheFlow)
{
	struct {
		unsigned int type;
		bool pol, trig, dual;
	} cases[] = {
		{IRQ_TYPE_EDGE_FALLING, false, true, false},
		{IRQ_TYPE_EDGE_RISING, true, true, false},
		{IRQ_TYPE_EDGE_BOTH, false, true, true},
		{IRQ_TYPE_LEVEL_LOW, false, false, false},
		{IRQ_TYPE_LEVEL_HIGH, true, false, false},
		{IRQ_TYPE_LEVEL_HIGH | IRQ_TYPE_EDGE_RISING, true, false, false},	// 5: level high
	};
	test_node *n = probe();
	unsigned int virq = map_spec(n, {0, 33, 4});
	ASSERT_NE(virq, 0u);
	// Neighbouring lines keep their bits.
	env_gic_set(GIC_SH_DUAL + 4, 0x5);
	for (auto &c : cases) {
		irq_data *d = irq_get_irq_data(virq);
		EXPECT_EQ(d->chip->irq_set_type(d, c.type), 0);
		EXPECT_EQ(word_bit(GIC_SH_POL, 33), c.pol) << c.type;
		EXPECT_EQ(word_bit(GIC_SH_TRIG, 33), c.trig) << c.type;
		EXPECT_EQ(word_bit(GIC_SH_DUAL, 33), c.dual) << c.type;
		EXPECT_TRUE(word_bit(GIC_SH_POL, 32) && word_bit(GIC_SH_DUAL, 32) && word_bit(GIC_SH_DUAL, 34));
		EXPECT_EQ(irq_to_desc(virq)->handle_irq, c.trig ? handle_edge_irq : handle_level_irq) << c.type;
		EXPECT_EQ(d->chip->irq_ack != nullptr, c.trig) << c.type;
	}
	// Through the core, as a driver would ask.
	EXPECT_EQ(irq_set_irq_type(virq, IRQ_TYPE_EDGE_RISING), 0);
	EXPECT_TRUE(word_bit(GIC_SH_TRIG, 33));
	irq_data *d = irq_get_irq_data(virq);
	d->chip->irq_ack(d);
	EXPECT_EQ(env_gic_writes_to(GIC_SH_WEDGE).back(), 33u);
}

TEST_F(Gic, AffinityRoutesToOneOnlineProcessor)
{
	test_node *n = probe();
	unsigned int virq = map_spec(n, {0, 9, 4});
	irq_data *d = irq_get_irq_data(virq);
	cpumask both = {{3}}, only1 = {{2}};

	// Unmasked on processor 0, moved to processor 1: its dispatch mask follows.
	d->chip->irq_unmask(d);
	env_gic_set(GIC_SH_MASK, 1u << 9);
	EXPECT_EQ(d->chip->irq_set_affinity(d, &only1, false), IRQ_SET_MASK_OK_DONE);
	EXPECT_EQ(env_gic_read(GIC_SH_MAP_VP(9)), 1u << 1);
	EXPECT_EQ(env_gic_read(GIC_SH_MAP_PIN(9)), 0x80000000u);
	EXPECT_EQ(cpumask_bits(irq_data_get_effective_affinity(d))[0], 2ul);
	env_gic_set(GIC_SH_PEND, 1u << 9);
	irq_set_handler(virq, record_flow);
	env_set_cpu(0);
	gic_irq_dispatch(nullptr);
	EXPECT_TRUE(delivered.empty());
	env_set_cpu(1);
	gic_irq_dispatch(nullptr);
	EXPECT_EQ(delivered, std::vector<unsigned int>{virq});

	// The first processor of the mask that is online.
	EXPECT_EQ(d->chip->irq_set_affinity(d, &both, false), IRQ_SET_MASK_OK_DONE);
	EXPECT_EQ(env_gic_read(GIC_SH_MAP_VP(9)), 1u << 0);

	// Only offline processors: refused unless forced; nothing routed.
	env_set_online(1);
	env_writes.clear();
	EXPECT_EQ(d->chip->irq_set_affinity(d, &only1, false), -EINVAL);
	EXPECT_TRUE(env_writes.empty());
	EXPECT_EQ(d->chip->irq_set_affinity(d, &only1, true), IRQ_SET_MASK_OK_DONE);
	EXPECT_EQ(env_gic_read(GIC_SH_MAP_VP(9)), 1u << 1);
	cpumask none = {};
	EXPECT_EQ(d->chip->irq_set_affinity(d, &none, true), -EINVAL);
}

TEST_F(Gic, DispatchDeliversOnlyUnmaskedLinesOfThisProcessorLowestFirst)
{
	set_shared_count(96);
	test_node *n = probe();
	unsigned int a = map_spec(n, {0, 70, 4}), b = map_spec(n, {0, 2, 4}), c = map_spec(n, {0, 40, 4});
	for (unsigned int v : {a, b, c}) {
		irq_set_handler(v, record_flow);
		irq_data *d = irq_get_irq_data(v);
		d->chip->irq_unmask(d);
	}
	irq_data *dc = irq_get_irq_data(c);
	dc->chip->irq_mask(dc);
	// Lines 2, 40 and 70 pending, and one nobody mapped (50).
	env_gic_set(GIC_SH_PEND, 1u << 2);
	env_gic_set(GIC_SH_PEND + 4, 1u << 8 | 1u << 18);
	env_gic_set(GIC_SH_PEND + 8, 1u << 6);
	gic_irq_dispatch(nullptr);
	EXPECT_EQ(delivered, (std::vector<unsigned int>{b, a}));
	// The EIC entry goes through do_domain_IRQ.
	delivered.clear();
	__gic_irq_dispatch();
	EXPECT_EQ(env_domain_irqs, (std::vector<unsigned int>{7 + 2, 7 + 70}));
	EXPECT_EQ(delivered, (std::vector<unsigned int>{b, a}));
}

TEST_F(Gic, LocalDispatchTakesPendingAndUnmaskedLines)
{
	test_node *n = probe();
	unsigned int wd = map_spec(n, {1, 0, 4}), cmp = map_spec(n, {1, 1, 1});
	ASSERT_NE(wd, 0u);
	ASSERT_NE(cmp, 0u);
	irq_set_handler(wd, record_flow);
	irq_set_handler(cmp, record_flow);
	env_gic_set(GIC_VL_PEND, 0x83);	// bit 7 is no local line
	env_gic_set(GIC_VL_MASK, 0x02);
	gic_irq_dispatch(nullptr);
	EXPECT_EQ(delivered, std::vector<unsigned int>{cmp});
}

TEST_F(Gic, PerVpLocalLinesMaskOnTheRunningVp)
{
	test_node *n = probe();
	unsigned int cmp = map_spec(n, {1, 1, 1});
	ASSERT_NE(cmp, 0u);
	irq_data *d = irq_get_irq_data(cmp);
	EXPECT_STREQ(d->chip->name, "MIPS GIC Local");
	EXPECT_EQ(irq_to_desc(cmp)->handle_irq, handle_percpu_devid_irq);
	EXPECT_TRUE(irq_is_percpu_devid(cmp));
	d->chip->irq_unmask(d);
	d->chip->irq_mask(d);
	EXPECT_EQ(env_writes, (std::vector<env_write>{{'g', GIC_VL_SMASK, 2}, {'g', GIC_VL_RMASK, 2}}));
}

TEST_F(Gic, UnroutableLocalLinesAreRefused)
{
	env_gic_set(GIC_VL_CTL, 0);	// nothing routable
	test_node *n = probe();
	for (u32 intr : {GIC_LOCAL_INT_TIMER, GIC_LOCAL_INT_PERFCTR, GIC_LOCAL_INT_SWINT0, GIC_LOCAL_INT_FDC})
		EXPECT_EQ(map_spec(n, {1, intr, 0}), 0u) << intr;
	EXPECT_NE(map_spec(n, {1, GIC_LOCAL_INT_WD, 0}), 0u);
	// The processor's own lines serve instead.
	cp0_perfcount_irq = -1;
	EXPECT_EQ(gic_get_c0_compare_int(), int(MIPS_CPU_IRQ_BASE) + cp0_compare_irq);
	EXPECT_EQ(gic_get_c0_perfcount_int(), -1);
	cp0_perfcount_irq = 6;
	EXPECT_EQ(gic_get_c0_perfcount_int(), int(MIPS_CPU_IRQ_BASE) + 6);
	cp0_perfcount_irq = -1;
}

// The timer, performance counter and fast debug channel are shared by all VPs:
// unmasking must reach every started VP, and VPs starting later follow suit.
TEST_F(Gic, AllVpLocalLinesMaskAndUnmaskOnEveryVp)
{
	env_gic_set(GIC_VL_CTL, GIC_VX_CTL_TIMER_ROUTABLE);
	test_node *n = probe();
	env_set_global_number(1, 0x100);
	// Processor 1 starts: the timer is not unmasked yet, only routed.
	env_set_cpu(1);
	gic_cpu_startup(1);
	env_set_cpu(0);
	EXPECT_EQ(env_gic_writes_to(GIC_VL_MAP(GIC_LOCAL_INT_TIMER)), std::vector<u32>{0});

	int virq = gic_get_c0_compare_int();
	ASSERT_GT(virq, 0);
	irq_data *d = irq_get_irq_data(virq);
	EXPECT_EQ(d->hwirq, GIC_LOCAL_INT_TIMER);
	EXPECT_EQ(irq_to_desc(virq)->handle_irq, handle_percpu_irq);
	env_writes.clear();

	d->chip->irq_unmask(d);
	EXPECT_EQ(env_writes, (std::vector<env_write>{
				      {'g', GIC_VL_SMASK, 1u << 2},		// this VP
				      {'g', GIC_VL_OTHER_ADDR, 1},		// VP 1
				      {'g', GIC_VL_SMASK + GIC_VO_OFFSET, 1u << 2},
			      }));

	// A VP starting now routes the timer to the GIC's pin and unmasks it.
	env_writes.clear();
	env_set_cpu(1);
	gic_cpu_startup(1);
	env_set_cpu(0);
	EXPECT_EQ(env_gic_writes_to(GIC_VL_RMASK), std::vector<u32>{0xffffffffu});
	EXPECT_EQ(env_gic_writes_to(GIC_VL_MAP(GIC_LOCAL_INT_TIMER)), std::vector<u32>{0x80000000u});
	EXPECT_EQ(env_gic_writes_to(GIC_VL_SMASK), std::vector<u32>{1u << 2});

	// Masked again: on every VP, and a restarting VP keeps it masked.
	env_writes.clear();
	d->chip->irq_mask(d);
	EXPECT_EQ(env_writes, (std::vector<env_write>{
				      {'g', GIC_VL_RMASK, 1u << 2},
				      {'g', GIC_VL_OTHER_ADDR, 1},
				      {'g', GIC_VL_RMASK + GIC_VO_OFFSET, 1u << 2},
			      }));
	env_writes.clear();
	gic_cpu_startup(0);
	EXPECT_TRUE(env_gic_writes_to(GIC_VL_SMASK).empty());
}

TEST_F(Gic, AllVpLinesAreUnmaskedThroughTheCore)
{
	env_gic_set(GIC_VL_CTL, GIC_VX_CTL_TIMER_ROUTABLE | GIC_VX_CTL_PERFCNT_ROUTABLE);
	probe();
	int virq = gic_get_c0_perfcount_int();
	ASSERT_GT(virq, 0);
	EXPECT_EQ(irq_get_irq_data(virq)->hwirq, GIC_LOCAL_INT_PERFCTR);
	// Requesting the line starts it: the core's unmask reaches the GIC, and
	// freeing it masks it again.
	static int cookie;
	auto handler = [](int, void *) -> irqreturn_t { return IRQ_CLAIMED; };
	ASSERT_EQ(request_irq(virq, handler, 0, "perf", &cookie), 0);
	EXPECT_EQ(env_gic_writes_to(GIC_VL_SMASK), std::vector<u32>{1u << 3});
	env_writes.clear();
	free_irq(virq, &cookie);
	EXPECT_EQ(env_gic_writes_to(GIC_VL_RMASK), std::vector<u32>{1u << 3});
}

TEST_F(Gic, ReservedIpiLinesAreNotDeviceLines)
{
	// Two possible processors and 64 lines: 60 to 63 are kept for IPIs.
	test_node *n = probe();
	for (u32 i = 60; i < 64; i++)
		EXPECT_EQ(map_spec(n, {0, i, 4}), 0u) << i;
	EXPECT_NE(map_spec(n, {0, 59, 4}), 0u);
}

TEST_F(Gic, IpisComeFromTheReservedRangeOnePerProcessor)
{
	test_node *n = probe();
	irq_domain *ipi = find_domain(n, DOMAIN_BUS_IPI);
	ASSERT_NE(ipi, nullptr);
	EXPECT_NE(ipi, domain(n));
	EXPECT_EQ(ipi->parent, domain(n));
	EXPECT_TRUE(ipi->flags & IRQ_DOMAIN_FLAG_IPI_PER_CPU);
	cpumask both = {{3}};

	int first = __irq_domain_alloc_irqs(ipi, -1, 2, -1, &both, false, nullptr);
	ASSERT_GT(first, 0);
	for (unsigned int i = 0; i < 2; i++) {
		unsigned int virq = first + i;
		irq_data *d = irq_get_irq_data(virq);
		EXPECT_EQ(d->hwirq, 7 + 60 + i);
		EXPECT_EQ(d->parent_data->hwirq, 7 + 60 + i);
		EXPECT_EQ(d->parent_data->domain, domain(n));
		EXPECT_EQ(d->chip->ipi_send_single, d->parent_data->chip->ipi_send_single);
		EXPECT_EQ(cpumask_bits(irq_data_get_effective_affinity(d))[0], 1ul << i);
		EXPECT_EQ(irq_to_desc(virq)->handle_irq, handle_edge_irq);
		EXPECT_TRUE(word_bit(GIC_SH_TRIG, 60 + i));
		EXPECT_TRUE(word_bit(GIC_SH_POL, 60 + i));
		EXPECT_EQ(env_gic_read(GIC_SH_MAP_VP(60 + i)), 1u << i);
		EXPECT_EQ(env_gic_read(GIC_SH_MAP_PIN(60 + i)), 0x80000000u);
	}
	// Sending raises the line's edge.
	irq_data *d1 = irq_get_irq_data(first + 1);
	d1->chip->ipi_send_single(d1, 1);
	EXPECT_EQ(env_gic_writes_to(GIC_SH_WEDGE).back(), 0x80000000u | 61);

	int second = __irq_domain_alloc_irqs(ipi, -1, 2, -1, &both, false, nullptr);
	ASSERT_GT(second, 0);
	EXPECT_EQ(irq_get_irq_data(second)->hwirq, 7u + 62);
	EXPECT_EQ(__irq_domain_alloc_irqs(ipi, -1, 2, -1, &both, false, nullptr), -ENOMEM);

	// Freed lines can be handed out again.
	irq_domain_free_irqs(first, 2);
	int again = __irq_domain_alloc_irqs(ipi, -1, 2, -1, &both, false, nullptr);
	ASSERT_GT(again, 0);
	EXPECT_EQ(irq_get_irq_data(again)->hwirq, 7u + 60);
}

TEST_F(Gic, ReservedIpiRangeFromTheTree)
{
	test_node *n = gic_node();
	n->add("mti,reserved-ipi-vectors", {10, 3});
	probe(n);
	irq_domain *ipi = find_domain(n, DOMAIN_BUS_IPI);
	cpumask both = {{3}};

	// Lines 60 to 63 are ordinary now, 10 to 12 are not.
	EXPECT_NE(map_spec(n, {0, 63, 4}), 0u);
	EXPECT_EQ(map_spec(n, {0, 11, 4}), 0u);

	int first = __irq_domain_alloc_irqs(ipi, -1, 2, -1, &both, false, nullptr);
	ASSERT_GT(first, 0);
	EXPECT_EQ(irq_get_irq_data(first)->hwirq, 7u + 10);
	// One line left: a range of two does not fit, and nothing is taken.
	EXPECT_EQ(__irq_domain_alloc_irqs(ipi, -1, 2, -1, &both, false, nullptr), -EBUSY);
	cpumask one = {{1}};
	int last = __irq_domain_alloc_irqs(ipi, -1, 1, -1, &one, false, nullptr);
	ASSERT_GT(last, 0);
	EXPECT_EQ(irq_get_irq_data(last)->hwirq, 7u + 12);
}

TEST_F(Gic, IpiDomainMatchesOnlyIpiRequests)
{
	test_node *n = probe();
	irq_domain *ipi = find_domain(n, DOMAIN_BUS_IPI);
	ASSERT_NE(ipi, nullptr);
	ASSERT_NE(ipi->ops->match, nullptr);
	EXPECT_TRUE(ipi->ops->match(ipi, &n->np, DOMAIN_BUS_IPI));
	EXPECT_TRUE(ipi->ops->match(ipi, nullptr, DOMAIN_BUS_IPI));
	EXPECT_FALSE(ipi->ops->match(ipi, &n->np, DOMAIN_BUS_WIRED));
	EXPECT_FALSE(ipi->ops->match(ipi, &root->np, DOMAIN_BUS_IPI));
	// A specifier lookup finds the GIC domain, not the IPI one.
	EXPECT_EQ(find_domain(n, DOMAIN_BUS_WIRED) == ipi, false);
}

TEST_F(Gic, EicModeUsesVectorOneAndPinZero)
{
	env_set_veic(true);
	test_node *n = probe();
	EXPECT_EQ(env_vi_handlers[1], __gic_irq_dispatch);
	EXPECT_EQ(env_gic_read(GIC_VL_CTL) & GIC_VX_CTL_EIC, GIC_VX_CTL_EIC);
	// Every local line is routable in EIC mode.
	EXPECT_NE(map_spec(n, {1, GIC_LOCAL_INT_FDC, 0}), 0u);
	map_spec(n, {0, 4, 4});
	EXPECT_EQ(env_gic_read(GIC_SH_MAP_PIN(4)), 0x80000000u);
	gic_bind_eic_interrupt(3, 2);
	EXPECT_EQ(env_gic_read(GIC_VL_EIC_SHADOW_SET(3)), 2u);
	EXPECT_EQ(GIC_VL_EIC_SHADOW_SET(3), 0x8108u);
	env_set_veic(false);
}

}  // namespace
