// The early console: option parsing, driver matching, console naming, the 8250
// register programming and polled output, over fake registers in host memory.
#include <arch/io.h>
#include <gtest/gtest.h>
#include <vorna/console.h>
#include <vorna/errno.h>
#include <vorna/of_fdt.h>
#include <vorna/printk.h>
#include <vorna/serial_core.h>
#include <vorna/sprintf.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The I/O-port window, and one memory-mapped register block at MMIO_PHYS.
u8 ports[0x10000];
u8 mmio[4096];
constexpr phys_addr_t MMIO_PHYS = 0x1f000900;

std::vector<console *> registered;
std::string log_text;
std::vector<std::pair<const volatile void *, u32>> writes;

struct fake_prop {
	const char *name;
	std::vector<u8> value;
};
std::vector<fake_prop> node_props;
u64 node_address;

std::vector<u8> cell(u32 v)
{
	return { u8(v >> 24), u8(v >> 16), u8(v >> 8), u8(v) };
}

} // namespace

void *ioremap_prot(phys_addr_t phys, unsigned long size, unsigned long prot)
{
	if (prot != _CACHE_UNCACHED || phys < MMIO_PHYS || phys + size > MMIO_PHYS + sizeof(mmio))
		return nullptr;
	return mmio + (phys - MMIO_PHYS);
}

void register_console(console *con)
{
	con->flags |= CON_ENABLED;
	registered.push_back(con);
}

int _printk(const char *fmt, ...)
{
	char buf[512];
	va_list args;

	va_start(args, fmt);
	int n = vscnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	const char *text = buf;
	if (text[0] == '\001' && text[1])
		text += 2;
	log_text += text;
	return n;
}

int early_init_dt_scan_chosen_stdout()
{
	return -ENOENT;
}

const void *of_get_flat_dt_prop(int node, const char *name, int *size)
{
	for (const fake_prop &p : node_props) {
		if (!strcmp(p.name, name)) {
			if (size)
				*size = static_cast<int>(p.value.size());
			// An empty property is present all the same.
			static const u8 none = 0;
			return p.value.empty() ? &none : p.value.data();
		}
	}
	return nullptr;
}

u64 of_flat_dt_translate_address(int node)
{
	return node_address;
}

namespace {

class Earlycon : public ::testing::Test {
protected:
	void SetUp() override
	{
		memset(ports, 0, sizeof(ports));
		memset(mmio, 0, sizeof(mmio));
		mips_io_port_base = reinterpret_cast<unsigned long>(ports);
		// Transmitter idle, so polled output never waits.
		ports[0x3f8 + 5] = 0x60;
		log_text.clear();
		writes.clear();
		node_props.clear();
		node_address = OF_BAD_ADDR;
	}

	void TearDown() override
	{
		// Lets the next case start an early console again.
		for (console *con : registered)
			con->flags &= ~CON_ENABLED;
		registered.clear();
		host_io_write_hook = nullptr;
	}

	int setup(const char *text)
	{
		buf.assign(text, text + strlen(text) + 1);
		return setup_earlycon(buf.data());
	}

	std::vector<char> buf;
};

TEST(UartParseEarlycon, Kinds)
{
	static const struct {
		const char *text;
		int result;
		uart_iotype iotype;
		phys_addr_t addr;
		const char *options;
	} cases[] = {
		{ "io,0x3f8,9600n8", 0, UPIO_PORT, 0x3f8, "9600n8" },
		{ "io,1016", 0, UPIO_PORT, 1016, nullptr },
		{ "io,010,x", 0, UPIO_PORT, 8, "x" },
		{ "mmio,0x1000,115200", 0, UPIO_MEM, 0x1000, "115200" },
		{ "mmio16,0x1000", 0, UPIO_MEM16, 0x1000, nullptr },
		{ "mmio32,0x1000", 0, UPIO_MEM32, 0x1000, nullptr },
		{ "mmio32be,0x1000", 0, UPIO_MEM32BE, 0x1000, nullptr },
		{ "mmio32native,0x1000", 0, UPIO_MEM32BE, 0x1000, nullptr },
		{ "0x1f000900,38400", 0, UPIO_MEM, 0x1f000900, "38400" },
		{ "io,0x3f8,", 0, UPIO_PORT, 0x3f8, "" },
		{ "io,0xffff", 0, UPIO_PORT, 0xffff, nullptr },		// the last port
		{ "mmio,0xffffffff", 0, UPIO_MEM, 0xffffffff, nullptr },
		{ "uart", -EINVAL, UPIO_UNKNOWN, 0, nullptr },
		{ "mmio32", -EINVAL, UPIO_UNKNOWN, 0, nullptr },
		{ "", -EINVAL, UPIO_UNKNOWN, 0, nullptr },
		// An address is the whole field up to the next comma, or nothing is set.
		{ "io,0xzz", -EINVAL, UPIO_UNKNOWN, 0, nullptr },
		{ "io,0x3fz", -EINVAL, UPIO_UNKNOWN, 0, nullptr },
		{ "io,0x3f8zz,9600", -EINVAL, UPIO_UNKNOWN, 0, nullptr },
		{ "io,08", -EINVAL, UPIO_UNKNOWN, 0, nullptr },		// octal has no 8
		{ "io,", -EINVAL, UPIO_UNKNOWN, 0, nullptr },
		{ "io,,9600", -EINVAL, UPIO_UNKNOWN, 0, nullptr },
		{ "io,-1", -EINVAL, UPIO_UNKNOWN, 0, nullptr },
		{ "0xzz", -EINVAL, UPIO_UNKNOWN, 0, nullptr },
		{ "io,0x10000", -EINVAL, UPIO_UNKNOWN, 0, nullptr },	// past the I/O window
		{ "mmio,0x100000000", -EINVAL, UPIO_UNKNOWN, 0, nullptr },	// wider than an address
		{ "mmio,99999999999999999999", -EINVAL, UPIO_UNKNOWN, 0, nullptr },
	};

	for (const auto &c : cases) {
		std::vector<char> text(c.text, c.text + strlen(c.text) + 1);
		uart_iotype iotype = UPIO_UNKNOWN;
		phys_addr_t addr = 0;
		char *options = nullptr;

		ASSERT_EQ(uart_parse_earlycon(text.data(), &iotype, &addr, &options), c.result) << c.text;
		EXPECT_EQ(iotype, c.iotype) << c.text;
		EXPECT_EQ(addr, c.addr) << c.text;
		if (c.options)
			EXPECT_STREQ(options, c.options) << c.text;
		else
			EXPECT_EQ(options, nullptr) << c.text;
	}
}

TEST_F(Earlycon, IoPortConsoleProgramsDivisorAndPrints)
{
	ASSERT_EQ(setup("uart8250,io,0x3f8,115200"), 0);
	ASSERT_EQ(registered.size(), 1u);

	console *con = registered[0];
	EXPECT_STREQ(con->name, "uart");
	EXPECT_EQ(con->index, 8250);
	EXPECT_EQ(con->flags & (CON_PRINTBUFFER | CON_BOOT), CON_PRINTBUFFER | CON_BOOT);
	EXPECT_NE(log_text.find("earlycon: uart8250 at I/O port 0x3f8 (options '115200')\n"),
		  std::string::npos) << log_text;

	// Divisor 1 at the default clock, latch closed again, 8n1, DTR and RTS, FIFOs off.
	const u8 *uart = ports + 0x3f8;
	EXPECT_EQ(uart[0], 1);
	EXPECT_EQ(uart[1], 0);
	EXPECT_EQ(uart[2], 0);
	EXPECT_EQ(uart[3], 0x03);
	EXPECT_EQ(uart[4], 0x03);
}

TEST_F(Earlycon, DivisorRoundsToNearestAndUsesBothBytes)
{
	static const struct {
		const char *text;
		u8 dll, dlm;
	} cases[] = {
		{ "uart8250,io,0x3f8,9600", 12, 0 },
		{ "uart8250,io,0x3f8,300", 0x80, 0x01 },		// 384
		{ "uart8250,io,0x3f8,38400", 3, 0 },
		{ "uart8250,io,0x3f8,115200,3686400", 2, 0 },	// clock given after the rate
		{ "uart8250,io,0x3f8,76800", 2, 0 },		// 1.5 rounds up
		// Rates the clock cannot make get the nearest the latch holds.
		{ "uart8250,io,0x3f8,4000000", 1, 0 },
		{ "uart8250,io,0x3f8,1", 0xff, 0xff },
	};

	for (const auto &c : cases) {
		SetUp();
		ASSERT_EQ(setup(c.text), 0) << c.text;
		EXPECT_EQ(ports[0x3f8], c.dll) << c.text;
		EXPECT_EQ(ports[0x3f9], c.dlm) << c.text;
		TearDown();
	}
}

TEST_F(Earlycon, BadClockWarnsAndKeepsDefault)
{
	ASSERT_EQ(setup("uart8250,io,0x3f8,115200,12x"), 0);
	EXPECT_NE(log_text.find("earlycon: [115200,12x] unsupported earlycon uart clkrate option\n"),
		  std::string::npos) << log_text;
	EXPECT_EQ(ports[0x3f8], 1);
}

TEST_F(Earlycon, WriteAddsCarriageReturnAndWaitsPerCharacter)
{
	ASSERT_EQ(setup("uart8250,io,0x3f8,115200"), 0);
	console *con = registered[0];

	static std::vector<u8> sent;
	sent.clear();
	host_io_write_hook = [](const volatile void *addr, u32 value, unsigned int width) {
		if (addr == ports + 0x3f8)
			sent.push_back(static_cast<u8>(value));
	};
	con->write(con, "a\nb\n", 3);
	EXPECT_EQ(sent, (std::vector<u8>{ 'a', '\r', '\n', 'b' }));
}

TEST_F(Earlycon, MmioWithoutRateKeepsLineSettings)
{
	// The boot stage left the port running: only its interrupts are turned off.
	// Little-endian words: each register's byte comes first in its word.
	mmio[1 << 2] = 0xff;	// interrupt enable
	mmio[3 << 2] = 0x1b;	// line control as the boot stage set it

	ASSERT_EQ(setup("uart,mmio32,0x1f000900"), 0);
	ASSERT_EQ(registered.size(), 1u);
	EXPECT_STREQ(registered[0]->name, "uart");
	EXPECT_EQ(registered[0]->index, 0);
	EXPECT_EQ(mmio[1 << 2], 0x40);
	EXPECT_EQ(mmio[3 << 2], 0x1b);
}

TEST_F(Earlycon, RegisterWidthsAndByteOrder)
{
	static const struct {
		const char *text;
		unsigned int shift, width;
		bool big_endian;
	} cases[] = {
		{ "uart,mmio,0x1f000900,9600", 0, 1, false },
		{ "uart,mmio16,0x1f000900,9600", 1, 2, false },
		{ "uart,mmio32,0x1f000900,9600", 2, 4, false },
		{ "uart,mmio32be,0x1f000900,9600", 2, 4, true },
	};
	// Divisor 12, line control 8n1, DTR and RTS; everything else zero.
	static const struct {
		unsigned int reg;
		u8 value;
	} regs[] = { { 0, 12 }, { 3, 0x03 }, { 4, 0x03 } };

	for (const auto &c : cases) {
		SetUp();
		ASSERT_EQ(setup(c.text), 0) << c.text;
		u8 expect[32] = {};
		for (const auto &r : regs)
			expect[(r.reg << c.shift) + (c.big_endian ? c.width - 1 : 0)] = r.value;
		for (unsigned int i = 0; i < sizeof(expect); i++)
			EXPECT_EQ(mmio[i], expect[i]) << c.text << " offset " << i;
		TearDown();
	}
}

TEST_F(Earlycon, DriverMatching)
{
	// Drivers without a device-tree binding are tried first, then the rest.
	ASSERT_EQ(setup("ns16550a,mmio,0x1f000900,9600"), 0);
	EXPECT_STREQ(registered[0]->name, "ns16550a");
	EXPECT_EQ(registered[0]->index, 0);
	TearDown();
	SetUp();

	EXPECT_EQ(setup("foo"), -ENOENT);
	EXPECT_EQ(setup("uart8250x,io,0x3f8"), -ENOENT);
	EXPECT_EQ(setup(""), -EINVAL);
	EXPECT_EQ(setup_earlycon(nullptr), -EINVAL);
	EXPECT_TRUE(registered.empty());

	ASSERT_EQ(setup("uart8250,io,0x3f8,115200"), 0);
	EXPECT_EQ(setup("uart8250,io,0x2f8,9600"), -EALREADY);
	EXPECT_EQ(registered.size(), 1u);
}

TEST_F(Earlycon, NoAddressRefusesTheConsole)
{
	// Options the core cannot parse go to the driver, which has no registers.
	EXPECT_EQ(setup("uart8250,115200"), -ENODEV);
	EXPECT_EQ(setup("uart8250"), -ENODEV);
	EXPECT_TRUE(registered.empty());
}

TEST_F(Earlycon, MalformedAddressTouchesNoRegister)
{
	// Garbled or out-of-reach addresses: none may start a console on whatever
	// registers their leading digits happen to name.
	static const char *const texts[] = {
		"uart8250,io,0xzz",
		"uart8250,io,0x3fz,115200",
		"uart8250,io,0x3f8zz,115200",
		"uart8250,io,0x103f8,115200",
		"uart8250,io,,115200",
		"uart,mmio32,0x1f000900x,9600",
	};
	static unsigned int stores;
	host_io_write_hook = [](const volatile void *, u32, unsigned int) { stores++; };

	for (const char *text : texts) {
		stores = 0;
		EXPECT_EQ(setup(text), -ENODEV) << text;
		EXPECT_EQ(stores, 0u) << text;
	}
	EXPECT_TRUE(registered.empty());
}

TEST_F(Earlycon, FailedAttemptLeavesNoLayoutBehind)
{
	// A 32-bit port that cannot be mapped, then an I/O-port one: the second must
	// not inherit the first's register shift.
	EXPECT_EQ(setup("uart,mmio32,0x20000000,9600"), -ENODEV);
	EXPECT_NE(log_text.find("earlycon: earlycon_map: Couldn't map "), std::string::npos) << log_text;
	ASSERT_EQ(setup("uart8250,io,0x3f8,9600"), 0);
	EXPECT_EQ(ports[0x3f8], 12);
	EXPECT_EQ(ports[0x3f8 + 3], 0x03);
	EXPECT_EQ(registered[0]->index, 8250);
}

TEST_F(Earlycon, DeviceTreeNode)
{
	// mrvl,pxa-uart: registers four bytes apart, native (big-endian) words.
	node_address = MMIO_PHYS - 0x100;
	node_props.push_back({ "reg-offset", cell(0x100) });
	node_props.push_back({ "reg-io-width", cell(4) });
	node_props.push_back({ "native-endian", {} });
	node_props.push_back({ "clock-frequency", cell(1843200) });
	node_props.push_back({ "current-speed", cell(57600) });

	ASSERT_EQ(of_setup_earlycon(&earlycon_table[0], 1, nullptr), 0);
	ASSERT_EQ(registered.size(), 1u);
	EXPECT_STREQ(registered[0]->name, "uart");
	// Divisor 2 in the first word, line control restored in the fourth.
	EXPECT_EQ(mmio[3], 2);
	EXPECT_EQ(mmio[15], 0x03);
	EXPECT_EQ(of_setup_earlycon(&earlycon_table[0], 1, nullptr), -EALREADY);
}

TEST_F(Earlycon, DeviceTreeNodeErrors)
{
	EXPECT_EQ(of_setup_earlycon(&earlycon_table[0], 1, nullptr), -ENXIO);
	EXPECT_NE(log_text.find("earlycon: [uart] bad address\n"), std::string::npos) << log_text;

	node_address = MMIO_PHYS;
	node_props.push_back({ "reg-io-width", cell(3) });
	EXPECT_EQ(of_setup_earlycon(&earlycon_table[0], 1, nullptr), -EINVAL);
	EXPECT_NE(log_text.find("earlycon: [uart] unsupported reg-io-width\n"), std::string::npos);
	EXPECT_TRUE(registered.empty());
}

} // namespace
