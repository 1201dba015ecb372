// Consoles: output devices that receive the kernel log.
#pragma once

#include <vorna/compiler.h>
#include <vorna/list.h>
#include <vorna/types.h>

struct tty_driver;
struct nbcon_write_context;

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
	hlist_node node;		// in console_list; walked under SRCU

	// Non-blocking consoles.
	void (*write_atomic)(console *con, nbcon_write_context *wctxt);
	void (*write_thread)(console *con, nbcon_write_context *wctxt);
	void (*device_lock)(console *con, unsigned long *flags);
	void (*device_unlock)(console *con, unsigned long flags);
};

// Registered consoles, the console device (preferred console) first. Changed
// under console_list_lock, walked in an SRCU read section.
extern hlist_head console_list;

static inline auto console_list_entries()
{
	return hlist_entries<&console::node>(&console_list);
}

void console_list_lock();
void console_list_unlock();
int console_srcu_read_lock();
void console_srcu_read_unlock(int cookie);

// Flags of a registered console change with single stores, so that SRCU walkers
// read them without the list lock.
static inline short console_srcu_read_flags(const console *con)
{
	return static_cast<short>(READ_ONCE(con->flags));
}
void console_srcu_write_flags(console *con, u16 flags);
bool console_is_registered(const console *con);

void console_init();
void register_console(console *newcon);
int unregister_console(console *con);
int add_preferred_console(const char *name, short idx, char *options);
int match_devname_and_update_preferred_console(const char *devname, const char *name,
					       const short idx);
void console_force_preferred_locked(console *con);
tty_driver *console_device(int *index);

void console_lock();
int console_trylock();
void console_unlock();
int is_console_locked();
void console_conditional_schedule();
void console_unblank();
void console_suspend(console *con);
void console_resume(console *con);

// Wait until the consoles have printed everything reserved so far.
bool pr_flush(int timeout_ms, bool reset_on_progress);
bool __pr_flush(console *con, int timeout_ms, bool reset_on_progress);

constexpr int CONSOLE_FLUSH_PENDING = 0;
constexpr int CONSOLE_REPLAY_ALL = 1;
void console_flush_on_panic(int mode);
void console_try_replay_all();
void printk_legacy_allow_panic_sync();

// Emergency sections: this CPU's records are flushed by the caller at once.
void nbcon_cpu_emergency_enter();
void nbcon_cpu_emergency_exit();
// Flushes the non-blocking consoles, taking them over by force if need be.
void nbcon_atomic_flush_unsafe();
