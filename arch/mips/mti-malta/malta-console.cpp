// The serial console settings the Malta boot monitor hands over.
#include <arch/mips-boards/malta.h>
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
	size_t n = strlen(word);

	// A cut option word would be worse than none: it could name a different console.
	if (len >= size || n >= size - len)
		return false;
	memcpy(cmdline + len, word, n + 1);
	return true;
}
