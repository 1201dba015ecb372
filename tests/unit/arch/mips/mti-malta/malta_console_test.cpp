// The serial console settings from the boot monitor's "modetty0" variable, the
// option texts built from them, and the bounded append to the command line.
#include <arch/mips-boards/malta.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <test_support.h>
#include <warn_record.h>

namespace {

TEST(MaltaConsole, Modetty)
{
	static const struct {
		const char *modetty;
		const char *word;
		const char *earlycon;
	} cases[] = {
		{ "115200,n,8,r", " console=ttyS0,115200n8r", "uart8250,io,0x3f8,115200n8" },
		{ nullptr, " console=ttyS0,38400n8r", "uart8250,io,0x3f8,38400n8" },
		{ "9600,x,9", " console=ttyS0,9600n8r", "uart8250,io,0x3f8,9600n8" },
		{ "0n8r", " console=ttyS0,38400n8r", "uart8250,io,0x3f8,38400n8" },
		// What QEMU's monitor passes.
		{ "38400n8r", " console=ttyS0,38400n8r", "uart8250,io,0x3f8,38400n8" },
		{ "57600,e,7", " console=ttyS0,57600e7r", "uart8250,io,0x3f8,57600e7" },
		{ "19200o", " console=ttyS0,19200o8r", "uart8250,io,0x3f8,19200o8" },
		{ "4800", " console=ttyS0,4800n8r", "uart8250,io,0x3f8,4800n8" },
		{ "", " console=ttyS0,38400n8r", "uart8250,io,0x3f8,38400n8" },
		{ ",o,7", " console=ttyS0,38400o7r", "uart8250,io,0x3f8,38400o7" },
		// A rate that does not fit an int is as good as none.
		{ "99999999999n8", " console=ttyS0,38400n8r", "uart8250,io,0x3f8,38400n8" },
		{ "2147483647n8", " console=ttyS0,2147483647n8r", "uart8250,io,0x3f8,2147483647n8" },
	};

	for (const auto &c : cases) {
		const char *name = c.modetty ? c.modetty : "(none)";
		malta_tty_settings tty;
		char buf[MALTA_CONSOLE_WORD_SIZE];

		malta_parse_modetty(c.modetty, &tty);
		EXPECT_EQ(malta_console_word(buf, sizeof(buf), &tty), static_cast<int>(strlen(c.word))) << name;
		EXPECT_STREQ(buf, c.word) << name;
		malta_earlycon_options(buf, sizeof(buf), &tty);
		EXPECT_STREQ(buf, c.earlycon) << name;
	}
	// The formatter warns only of a bad format.
	EXPECT_EQ(warn_count, 0u) << warn_text;
}

TEST(MaltaConsole, AppendFitsWholeOrNotAtAll)
{
	const char *word = " console=ttyS0,38400n8r";
	const size_t n = strlen(word);

	// The firmware command line: 4096 bytes with its terminator.
	char line[4096];
	std::string base(sizeof(line) - 1 - n, 'x');
	strcpy(line, base.c_str());
	ASSERT_TRUE(malta_cmdline_append(line, sizeof(line), word));
	EXPECT_EQ(strlen(line), sizeof(line) - 1);
	EXPECT_EQ(std::string(line), base + word);

	// One byte short: nothing is appended, not even part of the word.
	base.push_back('x');
	strcpy(line, base.c_str());
	EXPECT_FALSE(malta_cmdline_append(line, sizeof(line), word));
	EXPECT_EQ(std::string(line), base);

	// A buffer without a terminator is full.
	char full[8];
	memset(full, 'y', sizeof(full));
	EXPECT_FALSE(malta_cmdline_append(full, sizeof(full), "z"));
	EXPECT_EQ(memcmp(full, "yyyyyyyy", 8), 0);

	char empty[32] = "";
	ASSERT_TRUE(malta_cmdline_append(empty, sizeof(empty), word));
	EXPECT_STREQ(empty, word);
}

// Jumpers select the clock in bits 2..4; only a clock other than 33 MHz that the
// command line does not already set is appended.
TEST(MaltaConsole, PciClockWord)
{
	static const struct {
		const char *line;
		u32 jumpers;
		int clock;
		const char *after;
		bool ide_warning;
	} cases[] = {
		{ "a", 0x00, 33, "a", false },
		{ "a", 0x04, 20, "a pci_clock=20", false },
		{ "a", 0x10 | 0x3, 12, "a pci_clock=12", true },
		{ "", 0x1c, 10, " pci_clock=10", true },
		{ "pci_clock=25 a", 0x04, 20, "pci_clock=25 a", false },
		{ "a pci_clock=25", 0x04, 20, "a pci_clock=25", false },
		// Not a word of its own.
		{ "xpci_clock=25", 0x08, 25, "xpci_clock=25 pci_clock=25", false },
	};
	for (auto &c : cases) {
		char line[64];
		strcpy(line, c.line);
		test_log_clear();
		EXPECT_EQ(malta_pci_clock_setup(line, sizeof(line), c.jumpers), c.clock) << c.line;
		EXPECT_STREQ(line, c.after) << c.line;
		std::string log = test_log_text();
		bool appended = strcmp(c.line, c.after) != 0;
		EXPECT_EQ(log.find("WARNING: PCI clock is " + std::to_string(c.clock) +
				   "MHz, setting pci_clock\n") != std::string::npos,
			  appended)
			<< c.line;
		EXPECT_EQ(log.find("WARNING: IDE timing calculations will be incorrect\n") !=
				  std::string::npos,
			  c.ide_warning)
			<< c.line;
	}
}

// A full command line keeps its text whole; the word is dropped with a warning.
TEST(MaltaConsole, PciClockWordIsBounded)
{
	char line[4096];
	std::string base(sizeof(line) - 1 - strlen(" pci_clock=20") + 1, 'x');
	strcpy(line, base.c_str());
	test_log_clear();
	EXPECT_EQ(malta_pci_clock_setup(line, sizeof(line), 0x04), 20);
	EXPECT_EQ(std::string(line), base);
	EXPECT_NE(std::string(test_log_text()).find("Command line full, PCI clock not set: pci_clock=20\n"),
		  std::string::npos);

	base.pop_back();
	strcpy(line, base.c_str());
	malta_pci_clock_setup(line, sizeof(line), 0x04);
	EXPECT_EQ(std::string(line), base + " pci_clock=20");
}

} // namespace
