// Early (boot) consoles: the kernel log on a serial port before the serial
// drivers probe, chosen by "earlycon=", by "console=" naming an early console
// driver, or by the device tree's standard-output path.
#define pr_fmt(fmt) "earlycon: " fmt

#include <arch/io.h>
#include <vorna/console.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/kstrtox.h>
#include <vorna/of_fdt.h>
#include <vorna/printk.h>
#include <vorna/serial_core.h>
#include <vorna/sscanf.h>
#include <vorna/string.h>

static console early_con = {
	.name = "uart",		// replaced by the matching driver's name
	.flags = CON_PRINTBUFFER | CON_BOOT,
	.index = 0,
};

static earlycon_device early_console_dev = {
	.con = &early_con,
};

// Driver setups called through the table, in match order.
const earlycon_id earlycon_table[] __initconst = {
	{ "uart", "mrvl,pxa-uart", early_serial8250_rs2_setup },
	{ "uart", "mrvl,mmp-uart", early_serial8250_rs2_setup },
	{ "uart", "intel,xscale-uart", early_serial8250_rs2_setup },
	{ "uart", "snps,dw-apb-uart", early_serial8250_setup },
	{ "uart", "nvidia,tegra20-uart", early_serial8250_setup },
	{ "ns16550a", "ns16550a", early_serial8250_setup },
	{ "ns16550", "ns16550", early_serial8250_setup },
	{ "uart", "", early_serial8250_setup },
	{ "uart8250", "", early_serial8250_setup },
};
const size_t earlycon_table_size = ARRAY_SIZE(earlycon_table);

static bool earlycon_registered()
{
	return early_con.flags & CON_ENABLED;
}

// A failed attempt must not hand its register layout to the next one.
static void __init earlycon_reset(earlycon_device *device)
{
	uart_port *port = &device->port;

	port->iobase = 0;
	port->membase = nullptr;
	port->uartclk = 0;
	port->regshift = 0;
	port->iotype = UPIO_PORT;
	port->mapbase = 0;
	device->options[0] = '\0';
	device->baud = 0;
	device->con->index = 0;
	device->con->write = nullptr;
	spin_lock_init(&port->lock);
}

static __init volatile u8 *earlycon_map(phys_addr_t paddr, unsigned long size)
{
	void *base = ioremap_prot(paddr, size, _CACHE_UNCACHED);

	if (!base)
		pr_err("%s: Couldn't map %pa\n", "earlycon_map", &paddr);
	return static_cast<volatile u8 *>(base);
}

// The console takes the driver's name; trailing digits become its index, so
// "uart8250" prints as uart with index 8250.
static void __init earlycon_init(earlycon_device *device, const char *name)
{
	console *con = device->con;
	const char *s = name + strlen(name);
	size_t len;

	while (s > name && s[-1] >= '0' && s[-1] <= '9')
		s--;
	if (*s)
		con->index = static_cast<s16>(simple_strtoul(s, nullptr, 10));
	len = min(static_cast<size_t>(s - name), sizeof(con->name) - 1);
	memcpy(con->name, name, len);
	con->name[len] = '\0';
	con->data = device;
}

static void __init earlycon_print_info(earlycon_device *device)
{
	console *con = device->con;
	uart_port *port = &device->port;
	const char *width;

	switch (port->iotype) {
	case UPIO_MEM:
		width = "";
		break;
	case UPIO_MEM16:
		width = "16";
		break;
	case UPIO_MEM32:
		width = "32";
		break;
	case UPIO_MEM32BE:
		width = "32be";
		break;
	default:
		pr_info("%s%d at I/O port 0x%lx (options '%s')\n", con->name, con->index,
			port->iobase, device->options);
		return;
	}
	pr_info("%s%d at MMIO%s %pa (options '%s')\n", con->name, con->index, width,
		&port->mapbase, device->options);
}

// Copies at most `max` characters, stopping early at `stop`.
static void __init earlycon_copy_options(earlycon_device *device, const char *options, char stop)
{
	size_t n = 0;

	while (n < sizeof(device->options) - 1 && options[n] && options[n] != stop)
		n++;
	memcpy(device->options, options, n);
	device->options[n] = '\0';
}

static int __init parse_options(earlycon_device *device, char *options)
{
	uart_port *port = &device->port;
	phys_addr_t addr;

	if (uart_parse_earlycon(options, &port->iotype, &addr, &options))
		return -EINVAL;

	switch (port->iotype) {
	case UPIO_MEM:
		port->mapbase = addr;
		break;
	case UPIO_MEM16:
		port->regshift = 1;
		port->mapbase = addr;
		break;
	case UPIO_MEM32:
	case UPIO_MEM32BE:
		port->regshift = 2;
		port->mapbase = addr;
		break;
	case UPIO_PORT:
		port->iobase = addr;
		break;
	default:
		return -EINVAL;
	}

	if (options) {
		device->baud = static_cast<u32>(simple_strtoul(options, nullptr, 0));
		char *clk = strchr(options, ',');
		if (clk && kstrtouint(clk + 1, 0, &port->uartclk) < 0)
			pr_warn("[%s] unsupported earlycon uart clkrate option\n", options);
		earlycon_copy_options(device, options, ' ');
	}
	return 0;
}

// Names the console, starts the driver and registers the console when the
// driver gave it a way to write.
static int __init earlycon_start(earlycon_device *device, const earlycon_id *match, const char *options)
{
	earlycon_init(device, match->name);
	int err = match->setup(device, options);
	earlycon_print_info(device);
	if (err < 0)
		return err;
	if (!device->con->write)
		return -ENODEV;
	register_console(device->con);
	return 0;
}

static int __init register_earlycon(char *buf, const earlycon_id *match)
{
	earlycon_device *device = &early_console_dev;
	uart_port *port = &device->port;

	earlycon_reset(device);
	// Options the core understood are not passed on to the driver.
	if (buf && !parse_options(device, buf))
		buf = nullptr;

	if (!port->uartclk)
		port->uartclk = 115200 * 16;
	if (port->mapbase)
		port->membase = earlycon_map(port->mapbase, 64);

	return earlycon_start(device, match, buf);
}

int __init setup_earlycon(char *buf)
{
	if (!buf || !buf[0])
		return -EINVAL;
	if (earlycon_registered())
		return -EALREADY;

	// Drivers named without a device-tree binding are preferred.
	for (int pass = 0; pass < 2; pass++) {
		for (const earlycon_id &match : earlycon_table) {
			if (pass == 0 && match.compatible[0])
				continue;
			size_t len = strlen(match.name);
			if (strncmp(buf, match.name, len))
				continue;
			if (buf[len] && buf[len] != ',')
				continue;
			return register_earlycon(buf[len] ? buf + len + 1 : nullptr, &match);
		}
	}
	return -ENOENT;
}

static int __init param_setup_earlycon(char *buf)
{
	// "earlycon" alone: the console the device tree names for standard output.
	if (!buf)
		return early_init_dt_scan_chosen_stdout();

	int err = setup_earlycon(buf);
	if (err == -ENOENT || err == -EALREADY)
		return 0;
	return err;
}
early_param("earlycon", param_setup_earlycon);

// "console=uart8250,io,0x3f8,..." starts an early console too; other console
// names are left to the ordinary "console=" option.
static int __init param_setup_earlycon_console_alias(char *buf)
{
	if (!buf || !buf[0])
		return 0;
	return param_setup_earlycon(buf);
}
early_param("console", param_setup_earlycon_console_alias);

static u32 __init fdt_cell(const void *prop)
{
	const u8 *b = static_cast<const u8 *>(prop);
	return static_cast<u32>(b[0]) << 24 | static_cast<u32>(b[1]) << 16 |
	       static_cast<u32>(b[2]) << 8 | b[3];
}

int __init of_setup_earlycon(const earlycon_id *match, int node, const char *options)
{
	earlycon_device *device = &early_console_dev;
	uart_port *port = &device->port;
	const void *val;

	if (earlycon_registered())
		return -EALREADY;

	earlycon_reset(device);
	port->iotype = UPIO_MEM;
	u64 addr = of_flat_dt_translate_address(node);
	if (addr == OF_BAD_ADDR) {
		pr_warn("[%s] bad address\n", match->name);
		return -ENXIO;
	}
	port->mapbase = static_cast<phys_addr_t>(addr);

	val = of_get_flat_dt_prop(node, "reg-offset", nullptr);
	if (val)
		port->mapbase += fdt_cell(val);
	port->membase = earlycon_map(port->mapbase, 4096);

	val = of_get_flat_dt_prop(node, "reg-shift", nullptr);
	if (val)
		port->regshift = static_cast<u8>(fdt_cell(val));
	bool big_endian = of_get_flat_dt_prop(node, "big-endian", nullptr) ||
			  of_get_flat_dt_prop(node, "native-endian", nullptr);
	val = of_get_flat_dt_prop(node, "reg-io-width", nullptr);
	if (val) {
		switch (fdt_cell(val)) {
		case 1:
			port->iotype = UPIO_MEM;
			break;
		case 2:
			port->iotype = UPIO_MEM16;
			break;
		case 4:
			port->iotype = big_endian ? UPIO_MEM32BE : UPIO_MEM32;
			break;
		default:
			pr_warn("[%s] unsupported reg-io-width\n", match->name);
			return -EINVAL;
		}
	}

	val = of_get_flat_dt_prop(node, "current-speed", nullptr);
	if (val)
		device->baud = fdt_cell(val);
	val = of_get_flat_dt_prop(node, "clock-frequency", nullptr);
	if (val)
		port->uartclk = fdt_cell(val);

	if (options) {
		device->baud = static_cast<u32>(simple_strtoul(options, nullptr, 0));
		earlycon_copy_options(device, options, '\0');
	}

	return earlycon_start(device, match, options);
}
