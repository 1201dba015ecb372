// The serial core: records shared by all serial drivers and the services they
// use. So far only the early console's option parsing is here.
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/serial_core.h>
#include <vorna/sscanf.h>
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
	size_t i;

	for (i = 0; i < ARRAY_SIZE(kinds); i++) {
		size_t n = strlen(kinds[i].prefix);
		if (!strncmp(p, kinds[i].prefix, n)) {
			*iotype = kinds[i].iotype;
			p += n;
			break;
		}
	}
	if (i == ARRAY_SIZE(kinds)) {
		if (strncmp(p, "0x", 2))
			return -EINVAL;
		*iotype = UPIO_MEM;
	}

	*addr = static_cast<phys_addr_t>(simple_strtoull(p, nullptr, 0));
	p = strchr(p, ',');
	*options = p ? p + 1 : nullptr;
	return 0;
}
