// The processor's interrupt controller on a simulated coprocessor 0: line
// masks in Status, dispatch order and spurious counting, and on an MT core the
// software lines as inter-processor interrupts between sibling VPEs.
#include <arch/cpu-features.h>
#include <arch/cpu-info.h>
#include <arch/irq.h>
#include <arch/mipsmtregs.h>
#include <arch/traps.h>
#include <gtest/gtest.h>
#include <vorna/errno.h>
#include <vorna/irq.h>
#include <vorna/irqchip.h>
#include <vorna/irqdomain.h>
#include <vorna/slab.h>

#include <cstring>
#include <utility>
#include <vector>

#include "../../arch/mips/cpu_fixture.h"

cpu_info_record cpu_data[NR_CPUS];
// The sibling test links the topology maps, which read the online set.
cpumask __cpu_online_mask;

namespace {

alignas(irq_domain) char line_domain_buf[sizeof(irq_domain)];
alignas(irq_domain) char ipi_domain_buf[sizeof(irq_domain)];
irq_domain *const line_domain = reinterpret_cast<irq_domain *>(line_domain_buf);
irq_domain *const ipi_domain = reinterpret_cast<irq_domain *>(ipi_domain_buf);
unsigned int legacy_size, legacy_first_irq;
bool ipi_created;
std::vector<std::pair<irq_domain *, unsigned int>> delivered;
int spurious;
irq_chip *chips[256];
u32 tc_cause[4];
unsigned int evpe_calls;

} // namespace

irq_domain *irq_domain_create_legacy(fwnode_handle *fwnode, unsigned int size, unsigned int first_irq,
				     u32 first_hwirq, const irq_domain_operations *ops, void *host_data)
{
	memset(line_domain_buf, 0, sizeof(line_domain_buf));
	line_domain->ops = ops;
	legacy_size = size;
	legacy_first_irq = first_irq;
	// A legacy domain maps its whole range at once.
	for (unsigned int hw = 0; hw < size; hw++)
		ops->map(line_domain, first_irq + hw, first_hwirq + hw);
	return line_domain;
}

irq_domain *irq_domain_instantiate(const irq_domain_info *info)
{
	memset(ipi_domain_buf, 0, sizeof(ipi_domain_buf));
	ipi_domain->ops = info->ops;
	ipi_domain->host_data = info->host_data;
	ipi_domain->parent = info->parent;
	ipi_domain->flags = info->domain_flags;
	ipi_created = true;
	return ipi_domain;
}

void irq_domain_update_bus_token(irq_domain *domain, irq_domain_bus_token bus_token)
{
	domain->bus_token = bus_token;
}

void irq_set_chip_and_handler_name(unsigned int irq, irq_chip *chip, irq_flow_handler_t handle, const char *name)
{
	chips[irq] = chip;
}

void handle_percpu_irq(irq_desc *desc) {}

int irq_domain_set_hwirq_and_chip(irq_domain *domain, unsigned int virq, u32 hwirq, irq_chip *chip,
				  void *chip_data)
{
	chips[virq] = chip;
	return 0;
}

int irq_set_irq_type(unsigned int irq, unsigned int type)
{
	return 0;
}

void *set_vi_handler(int n, vi_handler_t addr)
{
	return nullptr;
}

void do_domain_IRQ(irq_domain *domain, unsigned int hwirq)
{
	delivered.emplace_back(domain, hwirq);
}

void spurious_interrupt()
{
	spurious++;
}

int irq_domain_xlate_onecell(irq_domain *d, device_node *ctrlr, const u32 *intspec, unsigned int intsize,
			     unsigned long *out_hwirq, unsigned int *out_type)
{
	return 0;
}

u32 dvpe()
{
	return MVPCONTROL_EVP;
}

void __raw_evpe()
{
	evpe_calls++;
}

u32 read_tc_c0_cause()
{
	return tc_cause[cp0.reg[1][1] & VPECONTROL_TARGTC];
}

void write_tc_c0_cause(u32 val)
{
	tc_cause[cp0.reg[1][1] & VPECONTROL_TARGTC] = val;
}

namespace {

constexpr unsigned int STATUS = 12, CAUSE = 13;

class MipsCpuIntc : public ::testing::Test {
protected:
	void SetUp() override
	{
		fake_reset();
		memset(cpu_data, 0, sizeof(cpu_data));
		memset(cp0.wmask, 0xff, sizeof(cp0.wmask));
		memset(chips, 0, sizeof(chips));
		memset(tc_cause, 0, sizeof(tc_cause));
		delivered.clear();
		spurious = 0;
		ipi_created = false;
		evpe_calls = 0;
	}

	void TearDown() override
	{
		// The set-up runs once in the kernel and keeps its bitmap for good.
		if (ipi_created)
			kfree(ipi_domain->host_data);
	}

	void init(bool mt)
	{
		if (mt)
			cpu_data[0].ase_flags |= CPU_ASE_MT;
		ASSERT_EQ(mips_cpu_irq_of_init(nullptr, nullptr), 0);
	}

	irq_data line(unsigned int hw)
	{
		irq_data d = {};
		d.irq = MIPS_CPU_IRQ_BASE + hw;
		d.hwirq = hw;
		return d;
	}
};

TEST_F(MipsCpuIntc, SetUpMasksEverythingAndDropsSoftwareRequests)
{
	cp0.reg[STATUS][0] = 0x1000ff01;
	cp0.reg[CAUSE][0] = 0x00800300;
	init(false);
	EXPECT_EQ(cp0.reg[STATUS][0], 0x10000001u);
	EXPECT_EQ(cp0.reg[CAUSE][0], 0x00800000u);
	EXPECT_EQ(legacy_size, 8u);
	EXPECT_EQ(legacy_first_irq, 16u);
	EXPECT_FALSE(ipi_created);
	// Without MT the software lines use the plain chip like the others.
	EXPECT_EQ(chips[16], chips[23]);
	EXPECT_EQ(chips[16]->ipi_send_single, nullptr);
}

TEST_F(MipsCpuIntc, UnmaskAndMaskTouchOnlyTheLinesStatusBit)
{
	init(false);
	for (unsigned int hw = 0; hw < 8; hw++) {
		cp0.reg[STATUS][0] = 0x10000001;
		irq_data d = line(hw);
		chips[16 + hw]->irq_unmask(&d);
		EXPECT_EQ(cp0.reg[STATUS][0], 0x10000001u | (0x100u << hw)) << "line " << hw;
		cp0.reg[STATUS][0] = 0x1000ff01;
		chips[16 + hw]->irq_mask(&d);
		EXPECT_EQ(cp0.reg[STATUS][0], 0x1000ff01u & ~(0x100u << hw)) << "line " << hw;
	}
}

TEST_F(MipsCpuIntc, DispatchServesHighestLineFirstAndOnlyUnmaskedOnes)
{
	init(false);
	cp0.reg[CAUSE][0] = 0x8400 | 0x0800;	// IP7, IP2 and IP3 pending
	cp0.reg[STATUS][0] = 0x8400 | 0x0001;	// IP3 masked
	plat_irq_dispatch();
	ASSERT_EQ(delivered.size(), 2u);
	EXPECT_EQ(delivered[0], std::make_pair(line_domain, 7u));
	EXPECT_EQ(delivered[1], std::make_pair(line_domain, 2u));
	EXPECT_EQ(spurious, 0);
}

TEST_F(MipsCpuIntc, DispatchWithOnlyMaskedLinesPendingIsSpurious)
{
	init(false);
	cp0.reg[CAUSE][0] = 0x0800;
	cp0.reg[STATUS][0] = 0x8401;
	plat_irq_dispatch();
	EXPECT_TRUE(delivered.empty());
	EXPECT_EQ(spurious, 1);
}

TEST_F(MipsCpuIntc, MtSoftwareLinesGoThroughTheIpiDomain)
{
	init(true);
	ASSERT_TRUE(ipi_created);
	EXPECT_EQ(ipi_domain->parent, line_domain);
	EXPECT_EQ(ipi_domain->bus_token, DOMAIN_BUS_IPI);
	EXPECT_TRUE(ipi_domain->flags & IRQ_DOMAIN_FLAG_IPI_SINGLE);
	EXPECT_NE(chips[16], chips[18]);
	EXPECT_NE(chips[16]->ipi_send_single, nullptr);

	cp0.reg[CAUSE][0] = 0x0500;	// IP0 and IP2
	cp0.reg[STATUS][0] = 0x0501;
	plat_irq_dispatch();
	ASSERT_EQ(delivered.size(), 2u);
	EXPECT_EQ(delivered[0], std::make_pair(line_domain, 2u));
	EXPECT_EQ(delivered[1], std::make_pair(ipi_domain, 0u));
}

TEST_F(MipsCpuIntc, OnlyTwoIpisExist)
{
	init(true);
	EXPECT_EQ(ipi_domain->ops->alloc(ipi_domain, 40, 2, nullptr), 0);
	EXPECT_EQ(ipi_domain->ops->alloc(ipi_domain, 42, 1, nullptr), -EBUSY);
}

TEST_F(MipsCpuIntc, AckDropsTheSoftwareRequestAndMasks)
{
	init(true);
	cp0.reg[CAUSE][0] = 0x0300;
	cp0.reg[STATUS][0] = 0x0301;
	irq_data d = line(1);
	chips[17]->irq_ack(&d);
	EXPECT_EQ(cp0.reg[CAUSE][0], 0x0100u);
	EXPECT_EQ(cp0.reg[STATUS][0], 0x0101u);
	EXPECT_EQ(evpe_calls, 1u);
}

TEST_F(MipsCpuIntc, IpiSetsTheSiblingsCauseOnly)
{
	init(true);
	cpu_data[0].global_number = 0x0100;	// core 1, VP 0
	cpu_data[1].global_number = 0x0101;	// core 1, VP 1
	cp0.reg[CAUSE][0] = 0;
	irq_data d = line(1);
	chips[17]->ipi_send_single(&d, 1);
	EXPECT_EQ(cp0.reg[1][1] & VPECONTROL_TARGTC, 1u);
	EXPECT_EQ(tc_cause[1], 0x0200u);
	EXPECT_EQ(cp0.reg[CAUSE][0], 0u);
	EXPECT_EQ(warn_count, 0u);

	// A VP of another core is out of reach: warned about.
	cpu_data[1].global_number = 0x0200;
	chips[17]->ipi_send_single(&d, 1);
	EXPECT_EQ(warn_count, 1u);
}

} // namespace
