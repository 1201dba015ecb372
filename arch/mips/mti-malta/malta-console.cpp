// The serial console settings the Malta boot monitor hands over, and the
// words the board adds to the firmware command line.
#include <arch/mips-boards/malta.h>
#include <vorna/printk.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

void malta_parse_modetty(const char *modetty, malta_tty_settings *tty)
{
	u32 baud = 0;
	bool too_big = false;
	char parity = '\0';
	char bits = '\0';

	// "<baud>[,]<parity>[,]<bits>...", e.g. "38400n8r" or "115200,n,8,r".
	if (modetty) {
		const char *p = modetty;

		for (; *p >= '0' && *p <= '9'; p++) {
			u32 digit = static_cast<u32>(*p - '0');
			if (baud > (0x7fffffffu - digit) / 10)
				too_big = true;
			else
				baud = baud * 10 + digit;
		}
		if (*p == ',')
			p++;
		parity = *p;
		if (*p)
			p++;
		if (*p == ',')
			p++;
		bits = *p;
	}

	// A rate too big for the option text's int is as unusable as none.
	tty->baud = baud && !too_big ? static_cast<int>(baud) : 38400;
	tty->parity = parity == 'n' || parity == 'o' || parity == 'e' ? parity : 'n';
	tty->bits = bits == '7' || bits == '8' ? bits : '8';
	tty->flow = 'r';
}

int malta_earlycon_options(char *buf, size_t size, const malta_tty_settings *tty)
{
	return snprintf(buf, size, "uart8250,io,0x3f8,%d%c%c", tty->baud, tty->parity, tty->bits);
}

int malta_console_word(char *buf, size_t size, const malta_tty_settings *tty)
{
	return snprintf(buf, size, " console=ttyS0,%d%c%c%c", tty->baud, tty->parity, tty->bits,
			tty->flow);
}

bool malta_cmdline_append(char *cmdline, size_t size, const char *word)
{
	size_t len = strnlen(cmdline, size);

	// A cut option word would be worse than none: it could name a different console.
	if (len >= size || strlen(word) >= size - len)
		return false;
	strlcat(cmdline, word, size);
	return true;
}

// Bits 2..4 of the jumper register select the PCI clock, in MHz.
static const int pci_clock_mhz[8] = { 33, 20, 25, 30, 12, 16, 37, 10 };

static bool has_pci_clock(const char *cmdline)
{
	for (const char *p = strstr(cmdline, "pci_clock="); p; p = strstr(p + 1, "pci_clock="))
		if (p == cmdline || p[-1] == ' ')
			return true;
	return false;
}

int malta_pci_clock_setup(char *cmdline, size_t size, u32 jumpers)
{
	int clock = pci_clock_mhz[(jumpers >> 2) & 7];
	char word[24];

	if (has_pci_clock(cmdline) || clock == 33)
		return clock;
	pr_warn("WARNING: PCI clock is %dMHz, setting pci_clock\n", clock);
	snprintf(word, sizeof(word), " pci_clock=%d", clock);
	if (!malta_cmdline_append(cmdline, size, word))
		pr_warn("Command line full, PCI clock not set:%s\n", word);
	if (clock < 20 || clock > 66)
		pr_warn("WARNING: IDE timing calculations will be incorrect\n");
	return clock;
}
