// The serial core: records shared by all serial drivers and the services they
// use. So far only the early console's option parsing is here.
#include <arch/io.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/kstrtox.h>
#include <vorna/serial_core.h>
#include <vorna/string.h>

// "<kind>,<address>[,<options>]" or a bare "0x<address>[,<options>]" for 8-bit MMIO.
int uart_parse_earlycon(char *p, uart_iotype *iotype, phys_addr_t *addr, char **options)
{
	static const struct {
		const char *prefix;
		uart_iotype iotype;
	} kinds[] = {
		{ "mmio,", UPIO_MEM },
		{ "mmio16,", UPIO_MEM16 },
		{ "mmio32,", UPIO_MEM32 },
		{ "mmio32be,", UPIO_MEM32BE },
		// Native order is big-endian on this machine.
		{ "mmio32native,", UPIO_MEM32BE },
		{ "io,", UPIO_PORT },
	};
	uart_iotype type = UPIO_MEM;
	size_t i;

	for (i = 0; i < ARRAY_SIZE(kinds); i++) {
		size_t n = strlen(kinds[i].prefix);
		if (!strncmp(p, kinds[i].prefix, n)) {
			type = kinds[i].iotype;
			p += n;
			break;
		}
	}
	if (i == ARRAY_SIZE(kinds) && strncmp(p, "0x", 2))
		return -EINVAL;

	// The address is the whole field up to the next comma. Reading only its
	// leading digits would turn "0xzz" into port 0 and "0x3fz" into port 0x3f,
	// a console on some other device's registers.
	unsigned int base = 0;
	const char *digits = _parse_integer_fixup_radix(p, &base);
	u64 value;
	unsigned int n = _parse_integer(digits, base, &value);
	if (!n || (n & KSTRTOX_OVERFLOW) || value != static_cast<phys_addr_t>(value))
		return -EINVAL;
	char *end = p + (digits - p) + n;
	if (*end && *end != ',')
		return -EINVAL;
	// A port beyond the I/O window would reach whatever lies past it.
	if (type == UPIO_PORT && value > IO_SPACE_LIMIT)
		return -EINVAL;

	*iotype = type;
	*addr = static_cast<phys_addr_t>(value);
	*options = *end ? end + 1 : nullptr;
	return 0;
}
