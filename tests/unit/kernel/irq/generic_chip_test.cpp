// Generic interrupt chips on a simulated register bank: the ready-made
// operations and their mask caches, plain set-up and removal, domain chips and
// their mapping rules, wake bits and the shut-down hook.
#include <gtest/gtest.h>

#include <arch/io.h>
#include <string>
#include <test_support.h>
#include <vector>
#include <vorna/errno.h>
#include <vorna/irq_generic_chip.h>
#include <vorna/irqdomain.h>
#include <vorna/kernel.h>
#include <vorna/slab.h>
#include <warn_record.h>

#include "irq_fixture.h"

namespace {

constexpr unsigned long REG_ENABLE = 0x00, REG_DISABLE = 0x04, REG_MASK = 0x08, REG_ACK = 0x0c,
			 REG_MASK1 = 0x10;

// The bank's registers, and every write in order as "offset=value".
alignas(4) u8 regs[0x20];
std::vector<std::string> writes;

std::string w(unsigned long off, u32 v)
{
	char buf[32];
	snprintf(buf, sizeof(buf), "%02lx=%08x", off, v);
	return buf;
}

void record_write(const volatile void *addr, u32 value, unsigned int width)
{
	auto off = static_cast<unsigned long>(static_cast<const volatile u8 *>(addr) - regs);
	// The default accessors store little-endian: record the value meant.
	writes.push_back(w(off, __builtin_bswap32(value)));
}

void set_le(unsigned long off, u32 v) { writel_le(v, regs + off); }

void flow_a(irq_desc *) {}
void flow_b(irq_desc *) {}

class GenericChip : public ::testing::Test {
protected:
	void SetUp() override
	{
		fixture_reset_descs();
		memset(regs, 0, sizeof(regs));
		writes.clear();
		warn_count = 0;
		host_io_write_hook = record_write;
	}
	void TearDown() override { host_io_write_hook = nullptr; }

	irq_chip_generic *plain(int num_ct, unsigned int base)
	{
		irq_chip_generic *gc = irq_alloc_generic_chip("gc-test", num_ct, base, regs, flow_a);
		EXPECT_NE(gc, nullptr);
		gc->chip_types[0].regs = { REG_ENABLE, REG_DISABLE, REG_MASK, REG_ACK, 0, 0 };
		gc->chip_types[0].chip.irq_mask = irq_gc_mask_clr_bit;
		gc->chip_types[0].chip.irq_unmask = irq_gc_mask_set_bit;
		if (num_ct > 1) {
			gc->chip_types[1].regs = { REG_ENABLE, REG_DISABLE, REG_MASK1, REG_ACK, 0, 0 };
			gc->chip_types[1].chip.irq_mask = irq_gc_mask_clr_bit;
			gc->chip_types[1].handler = flow_b;
		}
		return gc;
	}
};

TEST_F(GenericChip, SetBitAndClearBitWriteTheWholeCache)
{
	set_le(REG_MASK, 0x00000101);
	irq_chip_generic *gc = plain(1, 32);
	irq_setup_generic_chip(gc, 0x0c, IRQ_GC_INIT_MASK_CACHE, IRQ_NOREQUEST, IRQ_NOPROBE);
	writes.clear();

	EXPECT_EQ(gc->mask_cache, 0x101u);	// read from the register
	EXPECT_EQ(gc->irq_cnt, 4u);		// highest line 3
	irq_data *d = irq_get_irq_data(35);
	EXPECT_EQ(d->mask, 1u << 3);
	EXPECT_EQ(d->chip, &gc->chip_types[0].chip);
	EXPECT_EQ(d->chip_data, gc);
	EXPECT_EQ(irq_to_desc(35)->handle_irq, flow_a);
	EXPECT_EQ(irq_to_desc(35)->settings & (IRQ_NOREQUEST | IRQ_NOPROBE), IRQ_NOPROBE);
	EXPECT_EQ(irq_get_irq_data(34)->chip, &gc->chip_types[0].chip);
	// Lines outside the mask are left alone.
	EXPECT_EQ(irq_get_irq_data(33)->chip, &no_irq_chip);

	d->chip->irq_unmask(d);
	d->chip->irq_mask(d);
	std::vector<std::string> want = { w(REG_MASK, 0x109), w(REG_MASK, 0x101) };
	EXPECT_EQ(writes, want);
	EXPECT_EQ(gc->mask_cache, 0x101u);

	irq_remove_generic_chip(gc, 0x0c, 0, IRQ_NOREQUEST);
	EXPECT_EQ(irq_get_irq_data(35)->chip, &no_irq_chip);
	EXPECT_EQ(irq_get_irq_data(35)->chip_data, nullptr);
	EXPECT_EQ(irq_to_desc(35)->handle_irq, nullptr);
	EXPECT_TRUE(irq_to_desc(35)->settings & IRQ_NOREQUEST);
	kfree(gc);
}

TEST_F(GenericChip, SharedAgainstPerTypeMaskCaches)
{
	set_le(REG_MASK, 0x0f);
	set_le(REG_MASK1, 0xf0);

	// Shared: both types use the bank's cache, read from type 0's register.
	irq_chip_generic *gc = plain(2, 16);
	irq_setup_generic_chip(gc, 0x3, IRQ_GC_INIT_MASK_CACHE, 0, 0);
	EXPECT_EQ(gc->chip_types[0].mask_cache, &gc->mask_cache);
	EXPECT_EQ(gc->chip_types[1].mask_cache, &gc->mask_cache);
	irq_data *d = irq_get_irq_data(16);
	ASSERT_EQ(irq_setup_alt_chip(d, 0), -EINVAL);	// no type serves nothing
	gc->chip_types[1].type = IRQ_TYPE_EDGE_RISING;
	ASSERT_EQ(irq_setup_alt_chip(d, IRQ_TYPE_EDGE_RISING), 0);
	EXPECT_EQ(d->chip, &gc->chip_types[1].chip);
	EXPECT_EQ(irq_to_desc(16)->handle_irq, flow_b);
	d->chip->irq_mask(d);	// through type 1
	EXPECT_EQ(*gc->chip_types[0].mask_cache, 0x0eu);
	irq_remove_generic_chip(gc, 0x3, 0, 0);
	kfree(gc);

	// Per type: each its own cache from its own register.
	set_le(REG_MASK1, 0xf0);
	writes.clear();
	gc = plain(2, 16);
	irq_setup_generic_chip(gc, 0x3,
			       static_cast<irq_gc_flags>(IRQ_GC_INIT_MASK_CACHE | IRQ_GC_MASK_CACHE_PER_TYPE), 0, 0);
	EXPECT_EQ(*gc->chip_types[0].mask_cache, 0x0fu);
	EXPECT_EQ(*gc->chip_types[1].mask_cache, 0xf0u);
	gc->chip_types[1].type = IRQ_TYPE_EDGE_RISING;
	ASSERT_EQ(irq_setup_alt_chip(d, IRQ_TYPE_EDGE_RISING), 0);
	d->chip->irq_mask(d);
	EXPECT_EQ(*gc->chip_types[0].mask_cache, 0x0fu);
	EXPECT_EQ(*gc->chip_types[1].mask_cache, 0xf0u);	// bit 0 was clear already
	std::vector<std::string> want = { w(REG_MASK1, 0xf0) };
	EXPECT_EQ(writes, want);
	irq_remove_generic_chip(gc, 0x3, 0, 0);
	kfree(gc);
}

TEST_F(GenericChip, EnableDisableAckAndCalculatedMask)
{
	irq_chip_generic *gc = plain(1, 40);
	// A chip whose lines sit two bits apart.
	gc->chip_types[0].chip.irq_calc_mask = [](irq_data *d) { d->mask = 1u << (2 * (d->irq - 40)); };
	irq_setup_generic_chip(gc, 0x6, static_cast<irq_gc_flags>(0), 0, 0);
	irq_data *d = irq_get_irq_data(42);
	EXPECT_EQ(d->mask, 1u << 4);

	irq_gc_unmask_enable_reg(d);
	EXPECT_EQ(gc->mask_cache, 0x10u);
	irq_gc_ack_set_bit(d);
	irq_gc_mask_disable_and_ack_set(d);
	EXPECT_EQ(gc->mask_cache, 0u);
	irq_gc_mask_disable_reg(irq_get_irq_data(41));
	std::vector<std::string> want = { w(REG_ENABLE, 0x10), w(REG_ACK, 0x10), w(REG_DISABLE, 0x10),
					  w(REG_ACK, 0x10), w(REG_DISABLE, 0x04) };
	EXPECT_EQ(writes, want);
	irq_remove_generic_chip(gc, 0x6, 0, 0);
	kfree(gc);

	// The no-mask flag leaves the line's bit as it was.
	irq_get_irq_data(41)->mask = 0x8000;
	gc = plain(1, 40);
	irq_setup_generic_chip(gc, 0x2, IRQ_GC_NO_MASK, 0, 0);
	EXPECT_EQ(irq_get_irq_data(41)->mask, 0x8000u);
	irq_remove_generic_chip(gc, 0x2, 0, 0);
	kfree(gc);
}

TEST_F(GenericChip, WakeOnlyWithinWakeEnabled)
{
	irq_chip_generic *gc = plain(1, 8);
	irq_setup_generic_chip(gc, 0x3, static_cast<irq_gc_flags>(0), 0, 0);
	gc->wake_enabled = 0x2;

	EXPECT_EQ(irq_gc_set_wake(irq_get_irq_data(8), 1), -EINVAL);
	EXPECT_EQ(gc->wake_active, 0u);
	EXPECT_EQ(irq_gc_set_wake(irq_get_irq_data(9), 1), 0);
	EXPECT_EQ(gc->wake_active, 0x2u);
	EXPECT_EQ(irq_gc_set_wake(irq_get_irq_data(9), 0), 0);
	EXPECT_EQ(gc->wake_active, 0u);
	irq_remove_generic_chip(gc, 0x3, 0, 0);
	kfree(gc);
}

unsigned int shutdown_calls;
unsigned int shutdown_irq;
unsigned int inits;
unsigned int exits;
int fail_init_at = -1;

int count_init(irq_chip_generic *gc)
{
	if (static_cast<int>(inits) == fail_init_at)
		return -EIO;
	inits++;
	gc->reg_base = regs;
	gc->chip_types[0].regs.mask = REG_MASK;
	gc->chip_types[0].chip.irq_pm_shutdown = [](irq_data *d) {
		shutdown_calls++;
		shutdown_irq = d->irq;
	};
	return 0;
}

void count_exit(irq_chip_generic *) { exits++; }

irq_domain *gc_domain(unsigned int size, irq_domain_chip_generic_info *gci)
{
	irq_domain_info info = {};
	info.size = size;
	info.hwirq_max = size;
	info.ops = &irq_generic_chip_ops;
	info.dgc_info = gci;
	info.domain_flags = IRQ_DOMAIN_FLAG_DESTROY_GC;
	return irq_domain_instantiate(&info);
}

TEST_F(GenericChip, DomainChipsMapOnDemand)
{
	static bool tree_ready;
	if (!tree_ready) {
		radix_tree_init();
		tree_ready = true;
	}
	irq_domain_chip_generic_info gci = {};
	gci.name = "gc-dom";
	gci.handler = flow_a;
	gci.irqs_per_chip = 32;
	gci.num_ct = 1;
	gci.irq_flags_to_set = IRQ_NOPROBE;
	gci.gc_flags = IRQ_GC_INIT_MASK_CACHE;
	gci.init = count_init;
	gci.exit = count_exit;
	inits = exits = shutdown_calls = 0;

	irq_domain *d = gc_domain(40, &gci);
	ASSERT_FALSE(IS_ERR_OR_NULL(d));
	auto *dgc = static_cast<irq_domain_chip_generic *>(d->gc);
	ASSERT_NE(dgc, nullptr);
	EXPECT_EQ(dgc->num_chips, 2u);
	EXPECT_EQ(inits, 2u);
	irq_chip_generic *second = irq_get_domain_generic_chip(d, 35);
	ASSERT_NE(second, nullptr);
	EXPECT_EQ(second->irq_base, 32u);
	EXPECT_EQ(second->domain, d);
	EXPECT_EQ(irq_get_domain_generic_chip(d, 31), dgc->gc[0]);
	EXPECT_EQ(irq_get_domain_generic_chip(d, 64), nullptr);
	EXPECT_EQ(__irq_alloc_domain_generic_chips(d, 32, 1, "again", flow_a, 0, 0, static_cast<irq_gc_flags>(0)),
		  -EBUSY);

	// The cache is read at the first mapping, not at creation.
	set_le(REG_MASK, 0x5);
	second->excluded = 1u << 4;
	unsigned int virq = irq_create_mapping(d, 35);
	ASSERT_NE(virq, 0u);
	EXPECT_EQ(second->mask_cache, 0x5u);
	EXPECT_EQ(second->installed, 1ul << 3);
	irq_data *data = irq_get_irq_data(virq);
	EXPECT_EQ(data->mask, 1u << 3);
	EXPECT_EQ(data->chip, &second->chip_types[0].chip);
	EXPECT_EQ(data->chip_data, second);
	EXPECT_EQ(data->hwirq, 35u);
	EXPECT_TRUE(irq_to_desc(virq)->settings & IRQ_NOPROBE);

	EXPECT_EQ(irq_map_generic_chip(d, virq + 1, 36), -ENOTSUPP);
	EXPECT_EQ(irq_map_generic_chip(d, virq + 1, 35), -EBUSY);
	EXPECT_EQ(irq_map_generic_chip(d, virq + 1, 64), -EINVAL);

	// Shut-down reaches the chip's lowest mapped line; the first chip has none.
	irq_gc_shutdown();
	EXPECT_EQ(shutdown_calls, 1u);
	EXPECT_EQ(shutdown_irq, virq);

	irq_dispose_mapping(virq);
	EXPECT_EQ(second->installed, 0ul);
	EXPECT_EQ(irq_get_irq_data(virq)->chip, &no_irq_chip);

	irq_domain_remove(d);
	EXPECT_EQ(exits, 2u);
	irq_gc_shutdown();
	EXPECT_EQ(shutdown_calls, 1u);	// the chips left the global list
}

TEST_F(GenericChip, DomainChipRefusals)
{
	irq_domain_chip_generic_info gci = {};
	gci.name = "gc-dom";
	gci.handler = flow_a;
	gci.irqs_per_chip = 32;
	gci.num_ct = 1;
	gci.init = count_init;
	gci.exit = count_exit;

	// A failing init undoes the chips made before it.
	inits = exits = 0;
	fail_init_at = 1;
	irq_domain *d = gc_domain(40, &gci);
	fail_init_at = -1;
	EXPECT_EQ(PTR_ERR(d), -EIO);
	EXPECT_EQ(inits, 1u);
	EXPECT_EQ(exits, 1u);

	// No chips at all.
	d = gc_domain(40, nullptr);
	ASSERT_FALSE(IS_ERR_OR_NULL(d));
	EXPECT_EQ(irq_map_generic_chip(d, 1, 3), -ENODEV);
	irq_domain_remove(d);

	// An empty domain gets no chips.
	d = gc_domain(0, &gci);
	EXPECT_EQ(PTR_ERR(d), -EINVAL);
}

}
