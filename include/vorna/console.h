// Consoles: output devices that receive the kernel log.
#pragma once

#include <vorna/list.h>
#include <vorna/types.h>

struct tty_driver;

// Console flags.
constexpr u16 CON_PRINTBUFFER = 0x001;	// replay the log on registration
constexpr u16 CON_CONSDEV = 0x002;	// the preferred console, behind /dev/console
constexpr u16 CON_ENABLED = 0x004;
constexpr u16 CON_BOOT = 0x008;		// early console, used until a real one registers
constexpr u16 CON_ANYTIME = 0x010;	// may print on a processor not yet online
constexpr u16 CON_BRL = 0x020;		// braille console: never receives log output
constexpr u16 CON_EXTENDED = 0x040;	// receives the machine-readable record form
constexpr u16 CON_SUSPENDED = 0x080;
constexpr u16 CON_NBCON = 0x100;	// non-blocking console

// Registered by the driver and owned by it; the console list only links it.
struct console {
	char name[16];
	void (*write)(console *co, const char *s, unsigned int count);
	int (*read)(console *co, char *s, unsigned int count);
	tty_driver *(*device)(console *co, int *index);
	void (*unblank)();
	int (*setup)(console *co, char *options);
	int (*exit)(console *co);
	int (*match)(console *co, char *name, int idx, char *options);
	u16 flags;
	s16 index;
	int cflag;
	u32 ispeed;
	u32 ospeed;
	u64 seq;
	u32 dropped;
	void *data;
	hlist_node node;
};

void console_init();
void register_console(console *newcon);
int unregister_console(console *con);
int add_preferred_console(const char *name, short idx, char *options);
void console_lock();
int console_trylock();
void console_unlock();
