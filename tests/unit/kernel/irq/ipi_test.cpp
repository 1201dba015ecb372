// Inter-processor interrupts over a small descriptor table: reserving ranges in
// per-processor and single-line domains, the hardware line of a destination,
// and which chip operation each send reaches with which line.
#include <gtest/gtest.h>

#include <string>
#include <test_support.h>
#include <utility>
#include <vector>
#include <vorna/errno.h>
#include <vorna/irq.h>
#include <vorna/irqdomain.h>
#include <warn_record.h>

#include "irq_fixture.h"
#include "kernel/irq/internals.h"

// Two processors.
cpumask __cpu_possible_mask = { { 3 } };
cpumask __cpu_online_mask = { { 3 } };
atomic_t __num_online_cpus = ATOMIC_INIT(2);

namespace {

constexpr u32 HW_BASE = 40;

// Chip operations seen: (interrupt number, processor) per single send, and the
// masks of the mask sends.
std::vector<std::pair<unsigned int, unsigned int>> singles;
std::vector<unsigned long> masks;
int alloc_result;

void send_single(irq_data *d, unsigned int cpu) { singles.push_back({ d->irq, cpu }); }
void send_mask(irq_data *d, const cpumask *dest) { masks.push_back(cpumask_bits(dest)[0]); }

irq_chip single_chip = { .name = "single", .ipi_send_single = send_single };
irq_chip mask_chip = { .name = "mask", .ipi_send_mask = send_mask };

// Hardware lines HW_BASE + i; the chip comes from the domain's host data.
int ipi_alloc(irq_domain *d, unsigned int virq, unsigned int nr_irqs, void *arg)
{
	if (alloc_result)
		return alloc_result;
	for (unsigned int i = 0; i < nr_irqs; i++) {
		int ret = irq_domain_set_hwirq_and_chip(d, virq + i, HW_BASE + i, static_cast<irq_chip *>(d->host_data),
							nullptr);
		if (ret)
			return ret;
	}
	return 0;
}

void ipi_free(irq_domain *d, unsigned int virq, unsigned int nr_irqs)
{
	irq_domain_free_irqs_common(d, virq, nr_irqs);
}

const irq_domain_operations ipi_ops = { .alloc = ipi_alloc, .free = ipi_free };

cpumask mask_of(unsigned long bits)
{
	cpumask m = {};
	cpumask_bits(&m)[0] = bits;
	return m;
}

class Ipi : public ::testing::Test {
protected:
	void SetUp() override
	{
		static bool tree_ready;
		if (!tree_ready) {
			radix_tree_init();
			tree_ready = true;
		}
		fixture_reset_descs();
		singles.clear();
		masks.clear();
		alloc_result = 0;
		warn_count = 0;
		test_log_clear();
	}
	void TearDown() override
	{
		for (irq_domain *d : domains)
			irq_domain_remove(d);
		test_rcu_grace_period();
	}

	irq_domain *domain(u32 flags, irq_chip *chip)
	{
		irq_domain_info info = {};
		info.domain_flags = flags;
		info.size = 64;
		info.hwirq_max = 64;
		info.ops = &ipi_ops;
		info.host_data = chip;
		irq_domain *d = irq_domain_instantiate(&info);
		EXPECT_FALSE(IS_ERR_OR_NULL(d));
		domains.push_back(d);
		return d;
	}

	std::vector<irq_domain *> domains;
};

TEST_F(Ipi, PerProcessorRangeForTheSecondProcessor)
{
	irq_domain *d = domain(IRQ_DOMAIN_FLAG_IPI_PER_CPU, &single_chip);
	cpumask dest = mask_of(2);

	int virq = irq_reserve_ipi(d, &dest);
	ASSERT_GT(virq, 0);
	EXPECT_EQ(fixture_descs_allocated(), 1u);
	irq_data *data = irq_get_irq_data(virq);
	EXPECT_EQ(data->common->ipi_first_cpu, 1u);
	EXPECT_EQ(data->common->affinity, 2u);
	EXPECT_TRUE(irq_to_desc(virq)->settings & IRQ_NOBALANCE);

	EXPECT_EQ(ipi_get_hwirq(virq, 0), 0xffffffffu);
	EXPECT_EQ(ipi_get_hwirq(virq, 1), HW_BASE);
	EXPECT_EQ(ipi_get_hwirq(virq, NR_CPUS), 0xffffffffu);

	EXPECT_EQ(ipi_send_single(virq, 1), 0);
	EXPECT_EQ(singles, (std::vector<std::pair<unsigned int, unsigned int>>{ { virq, 1 } }));
	EXPECT_EQ(warn_count, 0u);
}

TEST_F(Ipi, PerProcessorRangeSendsOnEachProcessorsLine)
{
	irq_domain *d = domain(IRQ_DOMAIN_FLAG_IPI_PER_CPU, &single_chip);
	cpumask dest = mask_of(3);

	int virq = irq_reserve_ipi(d, &dest);
	ASSERT_GT(virq, 0);
	EXPECT_EQ(fixture_descs_allocated(), 2u);
	EXPECT_EQ(irq_get_irq_data(virq + 1)->common->ipi_first_cpu, 0u);
	EXPECT_EQ(ipi_get_hwirq(virq, 0), HW_BASE);
	EXPECT_EQ(ipi_get_hwirq(virq, 1), HW_BASE + 1);

	// The fast paths switch to the destination's own line.
	__ipi_send_single(irq_to_desc(virq), 1);
	__ipi_send_mask(irq_to_desc(virq), &dest);
	std::vector<std::pair<unsigned int, unsigned int>> want = { { virq + 1, 1 }, { virq, 0 }, { virq + 1, 1 } };
	EXPECT_EQ(singles, want);
}

TEST_F(Ipi, SingleLineForEveryProcessor)
{
	irq_domain *d = domain(IRQ_DOMAIN_FLAG_IPI_SINGLE, &single_chip);
	cpumask dest = mask_of(3);

	int virq = irq_reserve_ipi(d, &dest);
	ASSERT_GT(virq, 0);
	EXPECT_EQ(fixture_descs_allocated(), 1u);
	EXPECT_EQ(irq_get_irq_data(virq)->common->ipi_first_cpu, 0u);
	EXPECT_EQ(ipi_get_hwirq(virq, 0), HW_BASE);
	EXPECT_EQ(ipi_get_hwirq(virq, 1), HW_BASE);

	// A chip without a mask send gets one single send per destination, same line.
	EXPECT_EQ(ipi_send_mask(virq, &dest), 0);
	std::vector<std::pair<unsigned int, unsigned int>> want = { { virq, 0 }, { virq, 1 } };
	EXPECT_EQ(singles, want);
}

TEST_F(Ipi, MaskChipTakesTheMaskOnce)
{
	irq_domain *d = domain(IRQ_DOMAIN_FLAG_IPI_SINGLE, &mask_chip);
	cpumask dest = mask_of(3);

	int virq = irq_reserve_ipi(d, &dest);
	ASSERT_GT(virq, 0);
	EXPECT_EQ(ipi_send_mask(virq, &dest), 0);
	// Without a single send, one processor goes as a one-processor mask.
	EXPECT_EQ(ipi_send_single(virq, 1), 0);
	EXPECT_EQ(masks, (std::vector<unsigned long>{ 3, 2 }));
	EXPECT_TRUE(singles.empty());
}

TEST_F(Ipi, SendsOutsideTheReservationAreRefused)
{
	irq_domain *d = domain(IRQ_DOMAIN_FLAG_IPI_SINGLE, &single_chip);
	cpumask dest = mask_of(1), both = mask_of(3);

	int virq = irq_reserve_ipi(d, &dest);
	ASSERT_GT(virq, 0);
	EXPECT_EQ(ipi_send_mask(virq, &both), -EINVAL);
	EXPECT_EQ(ipi_send_single(virq, 1), -EINVAL);
	EXPECT_EQ(ipi_send_single(virq, NR_CPUS), -EINVAL);
	// A line nobody reserved.
	EXPECT_EQ(ipi_send_single(virq + 1, 0), -EINVAL);
	EXPECT_TRUE(singles.empty());
	// Once per sender: the first refusal of each warns (no other case is refused).
	EXPECT_EQ(warn_count, 2u);

	EXPECT_EQ(ipi_send_single(virq, 0), 0);
	EXPECT_EQ(singles.size(), 1u);
}

TEST_F(Ipi, ReservationsRefused)
{
	irq_domain *plain = domain(0, &single_chip);
	irq_domain *per_cpu = domain(IRQ_DOMAIN_FLAG_IPI_PER_CPU, &single_chip);
	cpumask both = mask_of(3), none = mask_of(0), second = mask_of(2);

	EXPECT_EQ(irq_reserve_ipi(plain, &both), -EINVAL);
	EXPECT_EQ(irq_reserve_ipi(nullptr, &both), -EINVAL);
	cpumask_clear_cpu(1, &__cpu_possible_mask);
	EXPECT_EQ(irq_reserve_ipi(per_cpu, &second), -EINVAL);
	cpumask_set_cpu(1, &__cpu_possible_mask);
	EXPECT_EQ(irq_reserve_ipi(per_cpu, &none), -EINVAL);

	EXPECT_EQ(std::string(test_log_text()), "genirq/ipi: Reservation on a non IPI domain\n"
						 "genirq/ipi: Reservation on a non IPI domain\n"
						 "genirq/ipi: Reservation is not in possible_cpu_mask\n"
						 "genirq/ipi: Reservation for empty destination mask\n");
	EXPECT_EQ(fixture_descs_allocated(), 0u);
}

TEST_F(Ipi, HardwareFailureLeavesNothingReserved)
{
	irq_domain *d = domain(IRQ_DOMAIN_FLAG_IPI_PER_CPU, &single_chip);
	cpumask both = mask_of(3);

	alloc_result = -ENOSPC;
	EXPECT_EQ(irq_reserve_ipi(d, &both), -EBUSY);
	EXPECT_EQ(std::string(test_log_text()), "genirq/ipi: Can't reserve IPI, failed to alloc hw irqs\n");
	EXPECT_EQ(fixture_descs_allocated(), 0u);
}

// A per-processor range is one run of processors; with two processors no mask
// has a gap, so the rule is checked on wider bitmaps.
TEST(IpiMask, HolesAreFound)
{
	static const struct {
		unsigned long bits;
		bool holes;
	} cases[] = {
		{ 0x1, false }, { 0x6, false }, { 0xf0, false }, { 0x5, true }, { 0x9, true }, { 0x16, true },
	};

	for (const auto &k : cases)
		EXPECT_EQ(ipi_mask_has_holes(&k.bits, 8), k.holes) << k.bits;
}

} // namespace
