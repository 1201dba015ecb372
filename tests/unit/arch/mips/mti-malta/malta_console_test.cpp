// The serial console settings from the boot monitor's "modetty0" variable, the
// option texts built from them, and the bounded append to the command line.
#include <arch/mips-boards/malta.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Warnings recorded by tests/unit/support/warn.cpp; the formatter raises one only
// for a bad format.
extern unsigned int warn_count;
extern char warn_text[256];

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

} // namespace
