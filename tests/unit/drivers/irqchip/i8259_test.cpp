// The i8259 pair's driver against a model of the two controllers on a fake
// port space: programming, masking, acknowledging, the spurious check, polling.
#include <arch/i8259.h>
#include <arch/io.h>
#include <arch/irq.h>
#include <gtest/gtest.h>
#include <test_support.h>
#include <vorna/irq.h>
#include <vorna/syscore_ops.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "i8259_env.h"

namespace {

using port_write = std::pair<unsigned int, unsigned int>;

u8 ports[0x100];
std::vector<port_write> writes;

// What a command port read returns: the register OCW3 selected, or the poll word.
struct pic_model {
	u8 isr, irr, poll_word;
	bool read_isr, poll;
} master, slave;

pic_model &pic_at(unsigned int port) { return port < 0x80 ? master : slave; }

void model_write(const volatile void *addr, u32 value, unsigned int width)
{
	unsigned int port = unsigned(static_cast<const volatile u8 *>(addr) - ports);
	writes.emplace_back(port, value);
	if ((port == 0x20 || port == 0xa0) && (value & 0x18) == 0x08) {
		pic_model &pic = pic_at(port);
		pic.poll = value & 0x04;
		if (value & 0x02)
			pic.read_isr = value & 0x01;
	}
}

u32 model_read(const volatile void *addr, u32 value, unsigned int width)
{
	unsigned int port = unsigned(static_cast<const volatile u8 *>(addr) - ports);
	if (port != 0x20 && port != 0xa0)
		return value;
	pic_model &pic = pic_at(port);
	if (pic.poll) {
		pic.poll = false;
		return pic.poll_word;
	}
	return pic.read_isr ? pic.isr : pic.irr;
}

class I8259 : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(ports, 0, sizeof(ports));
		master = slave = {};
		mips_io_port_base = reinterpret_cast<unsigned long>(ports);
		host_io_write_hook = model_write;
		host_io_read_hook = model_read;
		env = {};
		__init_i8259_irqs(nullptr);
		// The chip reaches the core through the domain's map.
		ASSERT_NE(env.domain_ops, nullptr);
		env.domain_ops->map(nullptr, 0, 0);
		ASSERT_NE(env.chip, nullptr);
		writes.clear();
		test_log_clear();
	}

	void TearDown() override
	{
		host_io_write_hook = nullptr;
		host_io_read_hook = nullptr;
	}

	// The chip view of a line, mapped through the domain as the core would.
	irq_data *line(unsigned int irq)
	{
		static irq_common_data common;
		static irq_data d;
		d = {};
		d.common = &common;
		d.irq = irq;
		d.hwirq = irq;
		return &d;
	}

	irq_chip *chip() { return env.chip; }
};

TEST_F(I8259, ProgramsBothControllersAndClaimsTheCascade)
{
	env = {};
	writes.clear();
	__init_i8259_irqs(nullptr);

	// Masks first, ICW1-4 master then slave, masks restored from the cache.
	const std::vector<port_write> icws = {
		{0x21, 0xff}, {0xa1, 0xff}, {0x20, 0x11}, {0x21, 0x00}, {0x21, 0x04}, {0x21, 0x01},
		{0xa0, 0x11}, {0xa1, 0x08}, {0xa1, 0x02}, {0xa1, 0x01},
	};
	ASSERT_GE(writes.size(), icws.size() + 2);
	EXPECT_EQ(std::vector<port_write>(writes.begin(), writes.begin() + long(icws.size())), icws);
	EXPECT_EQ(writes[icws.size()].first, 0x21u);
	EXPECT_EQ(writes[icws.size() + 1].first, 0xa1u);

	EXPECT_EQ(env.domain_size, 16u);
	EXPECT_EQ(env.domain_first_irq, 0u);
	ASSERT_EQ(env.requests.size(), 1u);
	EXPECT_EQ(env.requests[0].irq, 2u);
	EXPECT_EQ(env.requests[0].name, "cascade");
	EXPECT_EQ(env.resources, (std::vector<std::string>{"pic1", "pic2"}));
	env.domain_ops->map(nullptr, 0, 0);
	ASSERT_NE(env.chip, nullptr);
	EXPECT_EQ(chip()->irq_mask_ack, mask_and_ack_8259A);
}

TEST_F(I8259, MapInstallsTheChipAndAllowsProbing)
{
	env.chip = nullptr;
	ASSERT_EQ(env.domain_ops->map(nullptr, 5, 5), 0);
	EXPECT_STREQ(env.chip->name, "XT-PIC");
	EXPECT_EQ(env.flow, handle_level_irq);
	EXPECT_EQ(env.status_clr & IRQ_NOPROBE, IRQ_NOPROBE);
}

TEST_F(I8259, MaskAndUnmaskWriteTheOwningControllersMask)
{
	chip()->irq_unmask(line(12));
	chip()->irq_unmask(line(3));
	chip()->irq_mask(line(12));
	EXPECT_EQ(writes, (std::vector<port_write>{{0xa1, 0xef}, {0x21, 0xf7}, {0xa1, 0xff}}));
	chip()->irq_mask(line(3));
}

struct ack_case {
	unsigned int irq;
	std::vector<port_write> expected;
};

TEST_F(I8259, AcknowledgeMasksThenSendsSpecificEois)
{
	const ack_case cases[] = {
		// Slave line: its mask, its EOI, then the master's EOI for the cascade.
		{12, {{0xa1, 0xff}, {0xa0, 0x64}, {0x20, 0x62}}},
		{8, {{0xa1, 0xff}, {0xa0, 0x60}, {0x20, 0x62}}},
		{3, {{0x21, 0xff}, {0x20, 0x63}}},
	};
	for (const ack_case &c : cases) {
		chip()->irq_unmask(line(c.irq));
		writes.clear();
		chip()->irq_mask_ack(line(c.irq));
		EXPECT_EQ(writes, c.expected) << "IRQ " << c.irq;
	}
}

TEST_F(I8259, MaskedLineNotInServiceIsSpuriousCountedEveryTimeReportedOnce)
{
	int before = atomic_read(&irq_error_count);
	chip()->irq_mask(line(7));
	writes.clear();

	chip()->irq_mask_ack(line(7));
	chip()->irq_mask_ack(line(7));

	EXPECT_EQ(atomic_read(&irq_error_count), before + 2);
	std::string log = test_log_text();
	EXPECT_NE(log.find("spurious 8259A interrupt: IRQ7."), std::string::npos);
	EXPECT_EQ(log.find("IRQ7."), log.rfind("IRQ7."));
	// The in-service register was read, then the spurious one acknowledged anyway.
	EXPECT_EQ(writes[0], port_write(0x20, 0x0b));
	EXPECT_EQ(writes.back(), port_write(0x20, 0x67));
}

TEST_F(I8259, MaskedLineInServiceIsReal)
{
	int before = atomic_read(&irq_error_count);
	chip()->irq_mask(line(14));
	slave.isr = 1u << 6;
	chip()->irq_mask_ack(line(14));
	EXPECT_EQ(atomic_read(&irq_error_count), before);
	EXPECT_EQ(std::string(test_log_text()).find("spurious"), std::string::npos);
	EXPECT_EQ(writes.back(), port_write(0x20, 0x62));
}

TEST_F(I8259, PollFollowsTheCascadeAndRejectsAnIdleLine7)
{
	master.poll_word = 0x82;
	slave.poll_word = 0x84;
	EXPECT_EQ(i8259_irq(), 12);

	master.poll_word = 0x83;
	EXPECT_EQ(i8259_irq(), 3);

	master.poll_word = 0x87;
	master.isr = 0;
	EXPECT_EQ(i8259_irq(), -1);
	master.poll_word = 0x87;
	master.isr = 0x80;
	EXPECT_EQ(i8259_irq(), 7);
}

TEST_F(I8259, DispatchDeliversThePolledLineOrNothing)
{
	int (*polls[])() = {[] { return 9; }, [] { return -1; }};
	alignas(irq_desc) static char buf[sizeof(irq_desc)];
	irq_desc *desc = reinterpret_cast<irq_desc *>(buf);
	memset(buf, 0, sizeof(buf));
	for (auto poll : polls) {
		i8259_set_poll(poll);
		i8259_irq_dispatch(desc);
	}
	i8259_set_poll(i8259_irq);
	EXPECT_EQ(env.delivered, std::vector<u32>{9});
}

TEST_F(I8259, ShutdownMasksAllAndResumeRestoresTheMasks)
{
	ASSERT_NE(env.hooks, nullptr);
	const syscore_ops *ops = env.hooks->ops;
	ASSERT_TRUE(ops->shutdown && ops->resume);
	chip()->irq_unmask(line(12));
	writes.clear();
	ops->shutdown(env.hooks->data);
	EXPECT_EQ(writes, (std::vector<port_write>{{0x21, 0xff}, {0xa1, 0xff}}));

	writes.clear();
	ops->resume(env.hooks->data);
	ASSERT_GE(writes.size(), 2u);
	EXPECT_EQ(writes[writes.size() - 2], port_write(0x21, 0xff));
	EXPECT_EQ(writes.back(), port_write(0xa1, 0xef));
	chip()->irq_mask(line(12));
}

} // namespace
