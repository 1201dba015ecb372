// The Malta board: which core card and system controller it carries, the
// controllers' register windows, and the serial console settings the boot
// monitor hands over.
#pragma once

#include <vorna/types.h>

// Board revision register: core-card id in bits 10..15, system-controller id in 24..31.
constexpr phys_addr_t MALTA_REVISION_REG = 0x1fc00010;

static inline int malta_revision_corid(u32 rev) { return (rev >> 10) & 0x3f; }
static inline int malta_revision_sconid(u32 rev) { return (rev >> 24) & 0xff; }

// The emulation core card, and what it turns into once its controller is known.
constexpr int MALTA_CORID_CORE_EMUL = 6;
constexpr int MALTA_CORID_CORE_EMUL_BON = -1;
constexpr int MALTA_CORID_CORE_EMUL_MSC = -2;

// System-controller identities.
constexpr int MALTA_SCON_GT64120 = -2;
constexpr int MALTA_SCON_BONITO = -3;
constexpr int MALTA_SCON_SOCIT = -5;	// MSC01 on the core card
constexpr int MALTA_SCON_ROCIT = -6;	// second MSC01 core-card controller, with a memory-map register
constexpr int MALTA_SCON_SOCITSC = 1;	// MSC01 integrated with the system controller
constexpr int MALTA_SCON_SOCITSCP = 2;

// Controller register windows (physical).
constexpr phys_addr_t BONITO_REGS_PHYS = 0x1fe00000;
constexpr phys_addr_t BONITO_PCICFG_PHYS = 0x1fe80000;
constexpr phys_addr_t BONITO_PCIIO_PHYS = 0x1fd00000;
constexpr phys_addr_t GT64120_REGS_PHYS = 0x1be00000;
constexpr phys_addr_t MSC01_PCI_REGS_PHYS = 0x1bd00000;
constexpr phys_addr_t MSC01_PCI_REGS_SC_PHYS = 0x1ff10000;

// Identification words of a Bonito64 found on an emulation core card.
constexpr u32 BONITO_ID_A = 0x0001df53;
constexpr u32 BONITO_ID_B = 0x0003df53;

extern int board_core_id;
extern int board_scon_id;

// Mapped uncached by prom_init; null when the board does not carry that controller.
extern volatile void *bonito_regs;
extern volatile void *bonito_pcicfg_regs;
extern volatile void *gt64120_regs;
extern volatile void *msc01_pci_regs;

int malta_scon();
void mips_nmi_setup();
void mips_ejtag_setup();

// Serial console settings from the monitor's "modetty0" variable.
struct malta_tty_settings {
	int baud;
	char parity;
	char bits;
	char flow;
};

constexpr int MALTA_CONSOLE_WORD_SIZE = 40;

// Parses "modetty0" (null when the monitor did not set it) into settings that
// are always usable: unknown parity, data bits or a zero rate fall back to
// 38400 baud, no parity, 8 bits; the flow control is always RTS/CTS.
void malta_parse_modetty(const char *modetty, malta_tty_settings *tty);
// Formats the early console option text for the first serial port.
int malta_earlycon_options(char *buf, size_t size, const malta_tty_settings *tty);
// Formats the " console=ttyS0,..." word for the firmware command line.
int malta_console_word(char *buf, size_t size, const malta_tty_settings *tty);
// Appends a word to a command line buffer of `size` bytes, whole or not at all.
bool malta_cmdline_append(char *cmdline, size_t size, const char *word);

// The PCI clock the jumpers select, in MHz. Unless it is 33 MHz or the command
// line (of size bytes) already has "pci_clock=" at its start or after a blank,
// warns and appends " pci_clock=N", whole or not at all.
int malta_pci_clock_setup(char *cmdline, size_t size, u32 jumpers);

// The PCI host bridge set-up of plat_mem_setup.
void mips_pcibios_init();

// The built-in flattened device tree, linked into the image.
extern const char malta_fdt_blob[];
extern const char malta_fdt_blob_end[];

// Physical memory size found by the device-tree shim, in bytes.
extern unsigned long phys_memsize;

// What the device-tree shim reads from the monitor and the board; tests supply
// their own.
struct malta_dt_board {
	const char *(*getenv)(const char *name);	// monitor variable, null when unset
	const char *cmdline;				// the firmware command line
	int scon;					// malta_scon()
	u32 (*read_memmap)();		// the memory-map register; read for MALTA_SCON_ROCIT only
	bool (*gic_usable)();		// true when the tree keeps its GIC (may switch it on)
};

// The tree to use: the patched copy in buf, or fdt unchanged when it is not a
// Malta tree. A broken tree or a failed edit of the memory description panics.
void *malta_dt_shim_board(void *fdt, void *buf, int bufsize, const malta_dt_board *board);
void *malta_dt_shim(void *fdt);
