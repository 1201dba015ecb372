// The 8250/16550 early console: polled output, no interrupts, no FIFO.
#include <arch/io.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/serial_core.h>

// Register numbers, before scaling by the port's register shift.
constexpr unsigned int UART_TX = 0;
constexpr unsigned int UART_DLL = 0;	// with the divisor latch open
constexpr unsigned int UART_IER = 1;
constexpr unsigned int UART_DLM = 1;	// with the divisor latch open
constexpr unsigned int UART_FCR = 2;
constexpr unsigned int UART_LCR = 3;
constexpr unsigned int UART_MCR = 4;
constexpr unsigned int UART_LSR = 5;

constexpr u8 UART_IER_UUE = 0x40;	// unit enable on XScale ports; all interrupt bits clear
constexpr u8 UART_LCR_WLEN8 = 0x03;	// 8 data bits, no parity, 1 stop bit
constexpr u8 UART_LCR_DLAB = 0x80;
constexpr u8 UART_MCR_DTR = 0x01;
constexpr u8 UART_MCR_RTS = 0x02;
constexpr u8 UART_LSR_BOTH_EMPTY = 0x60;	// holding register and shift register empty

static unsigned int serial8250_early_in(uart_port *port, unsigned int offset)
{
	unsigned int v;

	offset <<= port->regshift;
	switch (port->iotype) {
	case UPIO_PORT:
		v = inb(port->iobase + offset);
		break;
	case UPIO_MEM:
		v = readb(port->membase + offset);
		break;
	case UPIO_MEM16:
		v = __builtin_bswap16(readw(port->membase + offset));
		break;
	case UPIO_MEM32:
		v = readl_le(port->membase + offset);
		break;
	case UPIO_MEM32BE:
		v = readl(port->membase + offset);
		break;
	default:
		return 0;
	}
	// The next access must see the device after this read, not before it.
	mb();
	return v;
}

static void serial8250_early_out(uart_port *port, unsigned int offset, unsigned int value)
{
	offset <<= port->regshift;
	switch (port->iotype) {
	case UPIO_PORT:
		outb(static_cast<u8>(value), port->iobase + offset);
		break;
	case UPIO_MEM:
		writeb(static_cast<u8>(value), port->membase + offset);
		break;
	case UPIO_MEM16:
		writew(__builtin_bswap16(static_cast<u16>(value)), port->membase + offset);
		break;
	case UPIO_MEM32:
		writel_le(value, port->membase + offset);
		break;
	case UPIO_MEM32BE:
		writel(value, port->membase + offset);
		break;
	default:
		return;
	}
	mb();
}

static void serial_putc(uart_port *port, unsigned char c)
{
	serial8250_early_out(port, UART_TX, c);
	// Wait until the character has left: the next one, or a reset, must not overrun it.
	while ((serial8250_early_in(port, UART_LSR) & UART_LSR_BOTH_EMPTY) != UART_LSR_BOTH_EMPTY)
		;
}

static void early_serial8250_write(console *con, const char *s, unsigned int count)
{
	auto *device = static_cast<earlycon_device *>(con->data);
	uart_port *port = &device->port;

	for (unsigned int i = 0; i < count; i++) {
		if (s[i] == '\n')
			serial_putc(port, '\r');
		serial_putc(port, static_cast<unsigned char>(s[i]));
	}
}

static void __init init_port(earlycon_device *device)
{
	uart_port *port = &device->port;

	serial8250_early_out(port, UART_LCR, UART_LCR_WLEN8);
	unsigned int ier = serial8250_early_in(port, UART_IER);
	serial8250_early_out(port, UART_IER, ier & UART_IER_UUE);
	serial8250_early_out(port, UART_FCR, 0);
	serial8250_early_out(port, UART_MCR, UART_MCR_DTR | UART_MCR_RTS);

	if (port->uartclk) {
		// Nearest divisor; 64 bits so that no rate can wrap the divisor base to zero.
		// A rate the clock cannot make gets the nearest one the 16-bit latch
		// holds: 0 would stop the baud generator, and a cut-off high byte would
		// leave some unrelated rate.
		u64 base = 16ull * device->baud;
		u64 nearest = (port->uartclk + base / 2) / base;
		u32 divisor = static_cast<u32>(clamp(nearest, u64(1), u64(0xffff)));
		unsigned int lcr = serial8250_early_in(port, UART_LCR);
		serial8250_early_out(port, UART_LCR, lcr | UART_LCR_DLAB);
		serial8250_early_out(port, UART_DLL, divisor & 0xff);
		serial8250_early_out(port, UART_DLM, (divisor >> 8) & 0xff);
		serial8250_early_out(port, UART_LCR, lcr & ~UART_LCR_DLAB);
	}
}

int __init early_serial8250_setup(earlycon_device *device, const char *options)
{
	uart_port *port = &device->port;

	if (!port->membase && !port->iobase)
		return -ENODEV;

	if (device->baud) {
		init_port(device);
	} else {
		// No rate given: the boot stage left the port running; only silence it.
		unsigned int ier = serial8250_early_in(port, UART_IER);
		serial8250_early_out(port, UART_IER, ier & UART_IER_UUE);
	}

	device->con->write = early_serial8250_write;
	device->con->read = nullptr;
	return 0;
}

int __init early_serial8250_rs2_setup(earlycon_device *device, const char *options)
{
	// Registers four bytes apart.
	device->port.regshift = 2;
	return early_serial8250_setup(device, options);
}
