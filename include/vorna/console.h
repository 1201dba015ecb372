// Consoles: output devices that receive the kernel log.
#pragma once

#include <vorna/atomic.h>
#include <vorna/compiler.h>
#include <vorna/irq_work.h>
#include <vorna/list.h>
#include <vorna/rcuwait.h>
#include <vorna/types.h>

struct console;
struct printk_buffers;
struct task_struct;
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

// Priorities of the owners of a non-blocking console.
enum nbcon_prio : int {
	NBCON_PRIO_NONE = 0,
	NBCON_PRIO_NORMAL,
	NBCON_PRIO_EMERGENCY,
	NBCON_PRIO_PANIC,
	NBCON_PRIO_MAX,
};

// Ownership of a non-blocking console: one word, changed only by
// compare-and-exchange. From the most significant bit: prio (2 bits), req_prio
// (2), unsafe, unsafe_takeover, the owner's cpu (24), 2 unused.
struct nbcon_state {
	u32 atom;

	static constexpr u32 PRIO_SHIFT = 30;
	static constexpr u32 REQ_PRIO_SHIFT = 28;
	static constexpr u32 UNSAFE = 1u << 27;
	static constexpr u32 UNSAFE_TAKEOVER = 1u << 26;
	static constexpr u32 CPU_SHIFT = 2;
	static constexpr u32 CPU_MASK = 0xffffff;

	unsigned int prio() const { return atom >> PRIO_SHIFT; }
	unsigned int req_prio() const { return (atom >> REQ_PRIO_SHIFT) & 3; }
	bool unsafe() const { return atom & UNSAFE; }
	bool unsafe_takeover() const { return atom & UNSAFE_TAKEOVER; }
	unsigned int cpu() const { return (atom >> CPU_SHIFT) & CPU_MASK; }

	void set_prio(unsigned int p) { atom = (atom & ~(3u << PRIO_SHIFT)) | ((p & 3) << PRIO_SHIFT); }
	void set_req_prio(unsigned int p)
	{
		atom = (atom & ~(3u << REQ_PRIO_SHIFT)) | ((p & 3) << REQ_PRIO_SHIFT);
	}
	void set_unsafe(bool v) { atom = v ? (atom | UNSAFE) : (atom & ~UNSAFE); }
	void set_unsafe_takeover(bool v)
	{
		atom = v ? (atom | UNSAFE_TAKEOVER) : (atom & ~UNSAFE_TAKEOVER);
	}
	void set_cpu(unsigned int c)
	{
		atom = (atom & ~(CPU_MASK << CPU_SHIFT)) | ((c & CPU_MASK) << CPU_SHIFT);
	}
};
static_assert(sizeof(nbcon_state) == sizeof(u32));

// A context competing for a non-blocking console.
struct nbcon_context {
	console *console;
	unsigned int spinwait_max_us;	// 0: do not wait for a hand-over
	nbcon_prio prio;
	unsigned int allow_unsafe_takeover : 1;
	unsigned int backlog : 1;	// more records remained after the last one printed
	printk_buffers *pbufs;
	u64 seq;			// the record being printed
};

// What the printing callbacks get. A null outbuf after the callback means the
// driver lost ownership.
struct nbcon_write_context {
	nbcon_context ctxt;
	char *outbuf;
	unsigned int len;
	bool unsafe_takeover;		// taken over by force: re-initialise the hardware
};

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
	atomic_t nbcon_state;		// an nbcon_state word
	atomic_t nbcon_seq;		// low 32 bits of the next record to print
	nbcon_context nbcon_device_ctxt;	// the driver's own ownership, see nbcon_device_try_acquire
	atomic_t nbcon_prev_seq;	// low 32 bits of the record last started; -1: none
	printk_buffers *pbufs;
	task_struct *kthread;		// the printer thread
	rcuwait nbcon_wait;		// where the printer thread sleeps
	irq_work nbcon_wake_work;	// wakes the printer thread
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

// For drivers of non-blocking consoles: their register accesses are unsafe
// sections; false when ownership was lost (the write context's outbuf is then
// cleared and the driver must not touch the device).
bool nbcon_enter_unsafe(nbcon_write_context *wctxt);
bool nbcon_exit_unsafe(nbcon_write_context *wctxt);
bool nbcon_can_proceed(nbcon_write_context *wctxt);
void nbcon_reacquire_nobuf(nbcon_write_context *wctxt);
// The driver's own use of the device, outside printing.
bool nbcon_device_try_acquire(console *con);
void nbcon_device_release(console *con);

// Emergency sections: this CPU's records are flushed by the caller at once.
void nbcon_cpu_emergency_enter();
void nbcon_cpu_emergency_exit();
// Flushes the non-blocking consoles, taking them over by force if need be.
void nbcon_atomic_flush_unsafe();
