// Serial ports and early consoles.
#pragma once

#include <vorna/console.h>
#include <vorna/spinlock.h>
#include <vorna/types.h>

// How a port's registers are reached.
enum uart_iotype : int {
	UPIO_UNKNOWN = -1,
	UPIO_PORT = 0,		// I/O ports
	UPIO_HUB6 = 1,
	UPIO_MEM = 2,		// 8-bit memory-mapped
	UPIO_MEM32 = 3,		// 32-bit little-endian
	UPIO_AU = 4,
	UPIO_TSI = 5,
	UPIO_MEM32BE = 6,	// 32-bit big-endian
	UPIO_MEM16 = 7,		// 16-bit little-endian
};

// A hardware port, owned by its driver. Only the members the early console
// drives are here so far; the rest join with the serial core.
struct uart_port {
	spinlock_t lock;
	unsigned long iobase;
	volatile u8 *membase;
	u32 uartclk;
	u8 regshift;
	uart_iotype iotype;
	phys_addr_t mapbase;
};

int uart_parse_earlycon(char *p, uart_iotype *iotype, phys_addr_t *addr, char **options);

// The one early (boot) console and the drivers that can start it.
struct earlycon_device {
	console *con;
	uart_port port;
	char options[32];
	u32 baud;
};

struct earlycon_id {
	char name[16];
	char compatible[128];
	int (*setup)(earlycon_device *device, const char *options);
};

// The built-in early console drivers, in match order.
extern const earlycon_id earlycon_table[];
extern const size_t earlycon_table_size;

int setup_earlycon(char *buf);
int of_setup_earlycon(const earlycon_id *match, int node, const char *options);

int early_serial8250_setup(earlycon_device *device, const char *options);
int early_serial8250_rs2_setup(earlycon_device *device, const char *options);
