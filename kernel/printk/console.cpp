// Consoles: the list of registered output devices, the choice of which are
// enabled, and the printing of log records on the legacy consoles, which are
// driven by whoever holds the console lock.
#define pr_fmt(fmt) "printk: " fmt

#include <arch/irqflags.h>
#include <vorna/compiler.h>
#include <vorna/console.h>
#include <vorna/cpu.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/semaphore.h>
#include <vorna/smp.h>
#include <vorna/spinlock.h>
#include <vorna/sprintf.h>
#include <vorna/srcu.h>
#include <vorna/start.h>
#include <vorna/string.h>
#include <vorna/tty.h>

#include "internal.h"

hlist_head console_list = HLIST_HEAD_INIT;
static DEFINE_MUTEX(console_mutex);
DEFINE_STATIC_SRCU(console_srcu);

// The console lock: whoever holds it prints the legacy consoles.
static DEFINE_SEMAPHORE(console_sem, 1);
static bool console_locked;
static bool console_may_schedule;

bool have_legacy_console;
bool have_nbcon_console;
bool have_boot_console;
bool legacy_allow_panic_sync;

bool ignore_loglevel;
bool keep_bootcon;
int console_msg_format = MSG_FORMAT_DEFAULT;
bool console_suspend_enabled = true;

// The preferred-console table, filled by "console=" options and the platform.
constexpr int MAX_CMDLINECONSOLES = 8;

struct console_cmdline {
	char name[16];
	int index;
	char devname[32];	// a device named with a colon, until a driver binds it
	bool user_specified;	// from the command line, not from the platform
	char *options;
};

static console_cmdline console_cmdline_table[MAX_CMDLINECONSOLES];
static int preferred_console = -1;

// Shared by the legacy consoles; only the console lock holder uses them.
printk_buffers printk_shared_pbufs;

void console_list_lock()
{
	mutex_lock(&console_mutex);
}

void console_list_unlock()
{
	mutex_unlock(&console_mutex);
}

int console_srcu_read_lock()
{
	return srcu_read_lock_nmisafe(&console_srcu);
}

void console_srcu_read_unlock(int cookie)
{
	srcu_read_unlock_nmisafe(&console_srcu, cookie);
}

void console_srcu_write_flags(console *con, u16 flags)
{
	WRITE_ONCE(con->flags, flags);
}

bool console_is_registered(const console *con)
{
	return !hlist_unhashed(&con->node);
}

static console *console_first()
{
	hlist_node *first = READ_ONCE(console_list.first);

	return first ? container_of(first, &console::node) : nullptr;
}

static bool suppress_message_printing(int level)
{
	return level >= console_loglevel && !ignore_loglevel;
}

bool console_is_usable(console *con, short flags, bool use_atomic)
{
	if (!(flags & CON_ENABLED) || (flags & CON_SUSPENDED))
		return false;
	if (flags & CON_NBCON) {
		if (use_atomic ? !con->write_atomic : !con->write_thread)
			return false;
	} else if (!con->write) {
		return false;
	}
	// Drivers may need per-CPU state that an offline CPU does not have.
	if (!cpu_online(smp_processor_id()) && !(flags & CON_ANYTIME))
		return false;
	return true;
}

// Record text for consoles.

static size_t print_time(u64 ts, char *buf)
{
	unsigned long rem_nsec = static_cast<unsigned long>(ts % 1000000000);

	return static_cast<size_t>(sprintf(buf, "[%5lu.%06lu]",
					   static_cast<unsigned long>(ts / 1000000000),
					   rem_nsec / 1000));
}

static size_t info_print_prefix(const log_record *info, bool syslog, bool time, char *buf)
{
	size_t len = 0;

	if (syslog)
		len = static_cast<size_t>(sprintf(buf, "<%u>", (info->facility << 3) | info->level));
	if (time) {
		len += print_time(info->ts_nsec, buf + len);
		buf[len++] = ' ';
		buf[len] = '\0';
	}
	return len;
}

// Every line gets the prefix and a newline. Whole lines are dropped when the
// output would not fit; a first line that alone does not fit is cut.
static size_t record_print_text(const log_record *info, const char *text, size_t text_len,
				char *out, size_t out_size)
{
	char prefix[PRINTK_PREFIX_MAX];
	size_t prefix_len = info_print_prefix(info, console_msg_format & MSG_FORMAT_SYSLOG,
					      printk_time, prefix);
	size_t len = 0;

	for (;;) {
		const char *nl = static_cast<const char *>(memchr(text, '\n', text_len));
		size_t line_len = nl ? static_cast<size_t>(nl - text) : text_len;

		// The prefix, the line, its newline and the terminating zero.
		if (len + prefix_len + line_len + 2 > out_size) {
			if (len || prefix_len + 2 > out_size)
				break;
			line_len = out_size - prefix_len - 2;
			nl = nullptr;
		}
		memcpy(out + len, prefix, prefix_len);
		len += prefix_len;
		memcpy(out + len, text, line_len);
		len += line_len;
		out[len++] = '\n';
		if (!nl)
			break;
		text_len -= line_len + 1;
		text = nl + 1;
	}
	out[len] = '\0';
	return len;
}

size_t info_print_ext_header(char *buf, size_t size, const log_record *info)
{
	return static_cast<size_t>(scnprintf(buf, size, "%u,%llu,%llu,%c%s;",
		(info->facility << 3) | info->level,
		static_cast<unsigned long long>(info->seq),
		static_cast<unsigned long long>(info->ts_nsec / 1000),
		(info->flags & LOG_CONT) ? 'c' : '-', ""));
}

// Appends text with every byte that is not printable ASCII, and the backslash,
// written as \xNN.
static char *append_escaped(char *p, char *end, const char *s, size_t n)
{
	for (size_t i = 0; i < n && p < end; i++) {
		unsigned char c = static_cast<unsigned char>(s[i]);

		if (c < ' ' || c > 0x7e || c == '\\')
			p += scnprintf(p, static_cast<size_t>(end - p) + 1, "\\x%02x", c);
		else
			*p++ = static_cast<char>(c);
	}
	return p;
}

static char *append_str(char *p, char *end, const char *s)
{
	while (*s && p < end)
		*p++ = *s++;
	return p;
}

size_t msg_print_ext_body(char *buf, size_t size, const char *text, size_t text_len,
			  const dev_printk_info *dev_info)
{
	if (!size)
		return 0;

	// Keep room for the terminating zero.
	char *p = buf, *end = buf + size - 1;

	p = append_escaped(p, end, text, text_len);
	p = append_str(p, end, "\n");

	if (dev_info && dev_info->subsystem[0]) {
		p = append_str(p, end, " SUBSYSTEM=");
		p = append_escaped(p, end, dev_info->subsystem,
				   strnlen(dev_info->subsystem, sizeof(dev_info->subsystem)));
		p = append_str(p, end, "\n");
	}
	if (dev_info && dev_info->device[0]) {
		p = append_str(p, end, " DEVICE=");
		p = append_escaped(p, end, dev_info->device,
				   strnlen(dev_info->device, sizeof(dev_info->device)));
		p = append_str(p, end, "\n");
	}
	*p = '\0';
	return static_cast<size_t>(p - buf);
}

bool printk_get_next_message(printk_message *pmsg, u64 seq, bool is_extended, bool may_suppress)
{
	printk_buffers *pbufs = pmsg->pbufs;
	char *scratchbuf = pbufs->scratchbuf;
	char *outbuf = pbufs->outbuf;
	log_record info;
	log_record_view r;
	size_t len = 0;

	prb_rec_init_rd(&r, &info, scratchbuf, sizeof(pbufs->scratchbuf));
	if (!prb_read_valid(log_ring(), seq, &r))
		return false;

	pmsg->seq = info.seq;
	pmsg->dropped = static_cast<unsigned long>(info.seq - seq);

	size_t text_len = min(static_cast<size_t>(info.text_len), sizeof(pbufs->scratchbuf));
	if ((info.flags & LOG_FORCE_CON) || !may_suppress || !suppress_message_printing(info.level)) {
		if (is_extended) {
			len = info_print_ext_header(outbuf, sizeof(pbufs->outbuf), &info);
			len += msg_print_ext_body(outbuf + len, sizeof(pbufs->outbuf) - len, scratchbuf,
						  text_len, &info.dev_info);
		} else {
			len = record_print_text(&info, scratchbuf, text_len, outbuf,
						sizeof(pbufs->outbuf));
		}
	}
	pmsg->outbuf_len = static_cast<unsigned int>(len);
	return true;
}

__printf(2, 3) static void console_prepend_message(printk_message *pmsg, const char *fmt, ...)
{
	printk_buffers *pbufs = pmsg->pbufs;
	const size_t outbuf_sz = sizeof(pbufs->outbuf);
	char *outbuf = pbufs->outbuf;
	va_list args;

	va_start(args, fmt);
	size_t len = static_cast<size_t>(vscnprintf(pbufs->scratchbuf, sizeof(pbufs->scratchbuf),
						    fmt, args));
	va_end(args);

	// The notice must leave room for at least a prefix of the record.
	if (WARN_ON_ONCE(len + PRINTK_PREFIX_MAX >= outbuf_sz))
		return;

	if (pmsg->outbuf_len + len >= outbuf_sz) {
		pmsg->outbuf_len = static_cast<unsigned int>(outbuf_sz - (len + 1));
		outbuf[pmsg->outbuf_len] = '\0';
	}
	memmove(outbuf + len, outbuf, pmsg->outbuf_len + 1);
	memcpy(outbuf, pbufs->scratchbuf, len);
	pmsg->outbuf_len += static_cast<unsigned int>(len);
}

void console_prepend_dropped(printk_message *pmsg, unsigned long dropped)
{
	console_prepend_message(pmsg, "** %lu printk messages dropped **\n", dropped);
}

void console_prepend_replay(printk_message *pmsg)
{
	console_prepend_message(pmsg, "** replaying previous printk message **\n");
}

// The spinning hand-over: a CPU that logs while another prints takes over the
// printing, so that one CPU does not print forever for everyone.
static DEFINE_RAW_SPINLOCK(console_owner_lock);
static task_struct *console_owner;
static bool console_waiter;

void console_lock_spinning_enable()
{
	// No hand-over during a panic: the panicking CPU must keep printing.
	if (panic_in_progress())
		return;
	raw_spin_lock(&console_owner_lock);
	console_owner = get_current();
	raw_spin_unlock(&console_owner_lock);
}

// True when the lock was handed over: the caller no longer holds it and has
// left its SRCU read section.
bool console_lock_spinning_disable_and_check(int cookie)
{
	if (panic_in_progress())
		return false;

	raw_spin_lock(&console_owner_lock);
	bool waiter = READ_ONCE(console_waiter);
	console_owner = nullptr;
	raw_spin_unlock(&console_owner_lock);

	if (!waiter)
		return false;

	WRITE_ONCE(console_waiter, false);
	console_srcu_read_unlock(cookie);
	return true;
}

bool console_trylock_spinning()
{
	unsigned long flags;
	bool spin = false;

	if (console_trylock())
		return true;
	if (panic_in_progress())
		return false;

	printk_safe_enter_irqsave(flags);
	raw_spin_lock(&console_owner_lock);
	task_struct *owner = console_owner;
	if (!READ_ONCE(console_waiter) && owner && owner != get_current()) {
		WRITE_ONCE(console_waiter, true);
		spin = true;
	}
	raw_spin_unlock(&console_owner_lock);

	if (!spin) {
		printk_safe_exit_irqrestore(flags);
		return false;
	}
	while (READ_ONCE(console_waiter))
		barrier();
	printk_safe_exit_irqrestore(flags);

	// The owner passed the lock on; this context must not sleep while printing.
	console_may_schedule = false;
	return true;
}

// The console lock.

void console_lock()
{
	while (panic_on_other_cpu())
		msleep(1000);
	down(&console_sem);
	console_locked = true;
	console_may_schedule = true;
}

int console_trylock()
{
	unsigned long flags;

	if (panic_on_other_cpu())
		return 0;
	printk_safe_enter_irqsave(flags);
	int busy = down_trylock(&console_sem);
	printk_safe_exit_irqrestore(flags);
	if (busy)
		return 0;
	console_locked = true;
	console_may_schedule = false;
	return 1;
}

int is_console_locked()
{
	return console_locked;
}

static void __console_unlock()
{
	unsigned long flags;

	console_locked = false;
	printk_safe_enter_irqsave(flags);
	up(&console_sem);
	printk_safe_exit_irqrestore(flags);
}

void console_conditional_schedule()
{
	if (console_may_schedule)
		cond_resched();
}

// Prints the next record on a legacy console. False when there was none.
static bool console_emit_next_record(console *con, bool *handover, int cookie)
{
	printk_message pmsg = { &printk_shared_pbufs, 0, 0, 0 };
	unsigned long flags;

	*handover = false;
	if (!printk_get_next_message(&pmsg, con->seq, con->flags & CON_EXTENDED, true))
		return false;

	con->dropped += pmsg.dropped;

	// Suppressed by its level: handled all the same.
	if (pmsg.outbuf_len == 0) {
		con->seq = pmsg.seq + 1;
		return true;
	}

	if (con->dropped && !(con->flags & CON_EXTENDED)) {
		console_prepend_dropped(&pmsg, con->dropped);
		con->dropped = 0;
	}

	// A message logged by the driver itself is deferred instead of recursing.
	printk_safe_enter_irqsave(flags);
	console_lock_spinning_enable();
	con->write(con, pmsg.pbufs->outbuf, pmsg.outbuf_len);
	con->seq = pmsg.seq + 1;
	*handover = console_lock_spinning_disable_and_check(cookie);
	printk_safe_exit_irqrestore(flags);
	return true;
}

// Prints records on all usable consoles, one record per console per round,
// until no console makes progress. False when there is no usable console, the
// lock was handed over (*handover) or another CPU panics; *next_seq is the
// highest position a console reached.
static bool console_flush_all(bool do_cond_resched, u64 *next_seq, bool *handover)
{
	console_flush_type ft;
	bool any_usable = false;
	bool any_progress;
	int cookie;

	*next_seq = 0;
	*handover = false;
	printk_get_console_flush_type(&ft);

	do {
		any_progress = false;
		cookie = console_srcu_read_lock();
		for (console *con : console_list_entries()) {
			short flags = console_srcu_read_flags(con);
			bool progress;
			u64 printk_seq;

			// Non-blocking consoles printed elsewhere.
			if ((flags & CON_NBCON) && (ft.nbcon_atomic || ft.nbcon_offload))
				continue;
			if (!console_is_usable(con, flags, !do_cond_resched))
				continue;
			any_usable = true;

			if (flags & CON_NBCON) {
				progress = nbcon_legacy_emit_next_record(con, handover, cookie,
									 !do_cond_resched);
				printk_seq = nbcon_seq_read(con);
			} else {
				progress = console_emit_next_record(con, handover, cookie);
				printk_seq = con->seq;
			}
			// The SRCU section went with the lock.
			if (*handover)
				return false;

			if (printk_seq > *next_seq)
				*next_seq = printk_seq;
			if (!progress)
				continue;
			any_progress = true;

			if (panic_on_other_cpu())
				goto abandon;
			if (do_cond_resched)
				cond_resched();
		}
		console_srcu_read_unlock(cookie);
	} while (any_progress);

	return any_usable;

abandon:
	console_srcu_read_unlock(cookie);
	return false;
}

void console_unlock()
{
	console_flush_type ft;
	bool handover;
	bool flushed;
	u64 next_seq;

	printk_get_console_flush_type(&ft);
	if (!ft.legacy_direct) {
		__console_unlock();
		return;
	}

	// A record stored after the flush but before the release would be left
	// behind by its writer, who found the lock taken: look again.
	do {
		flushed = console_flush_all(console_may_schedule, &next_seq, &handover);
		if (!handover)
			__console_unlock();
		if (!flushed)
			break;
	} while (prb_read_valid(log_ring(), next_seq, nullptr) && console_trylock());
}

// Registration.

static void set_user_specified(console_cmdline *c, bool user_specified)
{
	// A platform default never downgrades a choice made on the command line.
	if (user_specified)
		c->user_specified = true;
}

static void copy_name(char *dst, const char *src, size_t size)
{
	size_t n = strnlen(src, size - 1);

	memcpy(dst, src, n);
	dst[n] = '\0';
}

static int __add_preferred_console(const char *name, int idx, const char *devname, char *options,
				   bool user_specified)
{
	console_cmdline *c;
	int i;

	if (!name && !devname)
		return -EINVAL;
	if (name && idx < 0)
		return -EINVAL;

	for (i = 0, c = console_cmdline_table;
	     i < MAX_CMDLINECONSOLES && (c->name[0] || c->devname[0]); i++, c++) {
		if ((name && !strcmp(c->name, name) && c->index == idx) ||
		    (devname && !strcmp(c->devname, devname))) {
			preferred_console = i;
			set_user_specified(c, user_specified);
			return 0;
		}
	}
	if (i == MAX_CMDLINECONSOLES)
		return -E2BIG;

	preferred_console = i;
	if (name)
		copy_name(c->name, name, sizeof(c->name));
	if (devname)
		copy_name(c->devname, devname, sizeof(c->devname));
	c->options = options;
	set_user_specified(c, user_specified);
	c->index = idx;
	return 0;
}

int add_preferred_console(const char *name, short idx, char *options)
{
	return __add_preferred_console(name, idx, nullptr, options, false);
}

int match_devname_and_update_preferred_console(const char *devname, const char *name,
					       const short idx)
{
	int res = -ENOENT;

	if (!devname || !devname[0] || !name || !name[0] || idx < 0)
		return -EINVAL;

	console_list_lock();
	for (int i = 0; i < MAX_CMDLINECONSOLES; i++) {
		console_cmdline *c = &console_cmdline_table[i];

		if (!c->name[0] && !c->devname[0])
			break;
		if (!strcmp(devname, c->devname)) {
			pr_info("associate the preferred console \"%s\" with \"%s%d\"\n", devname, name,
				idx);
			copy_name(c->name, name, sizeof(c->name));
			c->index = idx;
			res = 0;
			break;
		}
	}
	console_list_unlock();
	return res;
}

// "console=": name[index][,options], a device name containing a colon, a bare
// serial port number, or nothing/"null" for no console.
int __init console_setup(char *str)
{
	char buf[sizeof(console_cmdline_table[0].devname)];
	char *options;
	int idx = -1;

	if (!str[0] || !strcmp(str, "null")) {
		__add_preferred_console("ttynull", 0, nullptr, nullptr, true);
		return 1;
	}

	options = strchr(str, ',');
	if (options)
		*options++ = '\0';

	if (strchr(str, ':')) {
		copy_name(buf, str, sizeof(buf));
		__add_preferred_console(nullptr, -1, buf, options, true);
		return 1;
	}

	if (str[0] >= '0' && str[0] <= '9') {
		memcpy(buf, "ttyS", 4);
		copy_name(buf + 4, str, sizeof(buf) - 4);
	} else {
		copy_name(buf, str, sizeof(buf));
	}

	// The index starts at the first digit, and the name ends there.
	char *s = buf;
	while (*s && !(*s >= '0' && *s <= '9'))
		s++;
	idx = 0;
	for (char *d = s; *d >= '0' && *d <= '9'; d++)
		idx = idx * 10 + (*d - '0');
	*s = '\0';

	__add_preferred_console(buf, idx, nullptr, options, true);
	return 1;
}
__setup("console=", console_setup);

static int __init keep_bootcon_setup(char *)
{
	keep_bootcon = true;
	pr_info("debug: skip boot console de-registration.\n");
	return 0;
}
early_param("keep_bootcon", keep_bootcon_setup);

static int __init ignore_loglevel_setup(char *)
{
	ignore_loglevel = true;
	pr_info("debug: ignoring loglevel setting.\n");
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup);

static int __init console_msg_format_setup(char *str)
{
	if (!strcmp(str, "syslog"))
		console_msg_format = MSG_FORMAT_SYSLOG;
	if (!strcmp(str, "default"))
		console_msg_format = MSG_FORMAT_DEFAULT;
	return 1;
}
__setup("console_msg_format=", console_msg_format_setup);

static int __init console_suspend_disable(char *)
{
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable);

static int console_call_setup(console *newcon, char *options)
{
	if (!newcon->setup)
		return 0;
	console_lock();
	int err = newcon->setup(newcon, options);
	console_unlock();
	return err;
}

// Without any preferred console, the first console is enabled; a real one
// (with a terminal behind it) becomes the console device.
static void try_enable_default_console(console *newcon)
{
	if (newcon->index < 0)
		newcon->index = 0;
	if (console_call_setup(newcon, nullptr) != 0)
		return;
	newcon->flags |= CON_ENABLED;
	if (newcon->device)
		newcon->flags |= CON_CONSDEV;
}

// Matches the console against the slots of one kind (command line or platform).
static int try_enable_preferred_console(console *newcon, bool user_specified)
{
	for (int i = 0; i < MAX_CMDLINECONSOLES; i++) {
		console_cmdline *c = &console_cmdline_table[i];

		if (!c->name[0] && !c->devname[0])
			break;
		if (c->user_specified != user_specified)
			continue;

		if (!newcon->match || newcon->match(newcon, c->name, c->index, c->options) != 0) {
			// A slot named by device waits for its driver to bind it.
			if (c->devname[0] && !c->name[0])
				continue;
			if (strcmp(c->name, newcon->name) != 0)
				continue;
			if (newcon->index >= 0 && newcon->index != c->index)
				continue;
			if (newcon->index < 0)
				newcon->index = static_cast<s16>(c->index);
			int err = console_call_setup(newcon, c->options);
			if (err)
				return err;
		}
		newcon->flags |= CON_ENABLED;
		if (i == preferred_console)
			newcon->flags |= CON_CONSDEV;
		return 0;
	}

	// Enabled by default and not claimed by a platform slot: accepted as it is.
	if (!user_specified && (newcon->flags & CON_ENABLED))
		return 0;
	return -ENOENT;
}

// Where a new console starts printing: a replaying or boot console at the
// oldest record the syslog reader has not consumed.
static u64 get_init_console_seq(console *newcon, bool bootcon_registered)
{
	if (newcon->flags & (CON_PRINTBUFFER | CON_BOOT))
		return READ_ONCE(syslog_seq);

	u64 init_seq = prb_next_seq(log_ring());

	// The boot consoles are about to go: make sure they printed everything, or
	// start where the slowest of them stopped, so nothing is seen on neither.
	if (bootcon_registered && !keep_bootcon) {
		u64 next_seq;
		bool handover;

		console_lock();
		if (!console_flush_all(true, &next_seq, &handover)) {
			if (handover)
				console_lock();
			init_seq = prb_next_seq(log_ring());
			int cookie = console_srcu_read_lock();
			for (console *con : console_list_entries()) {
				short flags = console_srcu_read_flags(con);

				if (!(flags & CON_BOOT) || !(flags & CON_ENABLED))
					continue;
				u64 seq = (flags & CON_NBCON) ? nbcon_seq_read(con) : con->seq;
				if (seq < init_seq)
					init_seq = seq;
			}
			console_srcu_read_unlock(cookie);
		}
		console_unlock();
	}
	return init_seq;
}


void register_console(console *newcon)
{
	bool use_device_lock = (newcon->flags & CON_NBCON) && newcon->write_atomic;
	bool bootcon_registered = false;
	bool realcon_registered = false;
	unsigned long flags = 0;
	u64 init_seq;
	int err;

	console_list_lock();

	for (console *con : console_list_entries()) {
		if (con == newcon) {
			WARN(true, "console '%s%d' already registered\n", con->name, con->index);
			goto unlock;
		}
		if (con->flags & CON_BOOT)
			bootcon_registered = true;
		else
			realcon_registered = true;
	}

	if ((newcon->flags & CON_BOOT) && realcon_registered) {
		pr_info("Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
		goto unlock;
	}

	if ((newcon->flags & CON_NBCON) && !nbcon_alloc(newcon))
		goto unlock;

	if (preferred_console < 0) {
		console *head = console_first();

		if (!head || !head->device || (head->flags & CON_BOOT))
			try_enable_default_console(newcon);
	}

	err = try_enable_preferred_console(newcon, true);
	if (err == -ENOENT)
		err = try_enable_preferred_console(newcon, false);

	if (err || (newcon->flags & CON_BRL)) {
		if (newcon->flags & CON_NBCON)
			nbcon_free(newcon);
		goto unlock;
	}

	// A real console device usually drives the same hardware as the boot
	// console: do not print the log on it a second time.
	if (bootcon_registered && (newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV)
		newcon->flags &= ~CON_PRINTBUFFER;

	newcon->dropped = 0;
	init_seq = get_init_console_seq(newcon, bootcon_registered);

	if (newcon->flags & CON_NBCON) {
		have_nbcon_console = true;
		if (use_device_lock)
			newcon->device_lock(newcon, &flags);
		nbcon_seq_force(newcon, init_seq);
		if (use_device_lock)
			newcon->device_unlock(newcon, flags);
	} else {
		have_legacy_console = true;
		newcon->seq = init_seq;
	}
	if (newcon->flags & CON_BOOT)
		have_boot_console = true;

	if (use_device_lock)
		newcon->device_lock(newcon, &flags);
	if (hlist_empty(&console_list)) {
		newcon->flags |= CON_CONSDEV;
		hlist_add_head_rcu(&newcon->node, &console_list);
	} else if (newcon->flags & CON_CONSDEV) {
		console *head = console_first();

		console_srcu_write_flags(head, head->flags & ~CON_CONSDEV);
		hlist_add_head_rcu(&newcon->node, &console_list);
	} else {
		hlist_add_behind_rcu(&newcon->node, console_list.first);
	}
	if (use_device_lock)
		newcon->device_unlock(newcon, flags);

	console_sysfs_notify();

	pr_info("%s%sconsole [%s%d] enabled\n", (newcon->flags & CON_NBCON) ? "" : "legacy ",
		(newcon->flags & CON_BOOT) ? "boot" : "", newcon->name, newcon->index);

	if (bootcon_registered && (newcon->flags & (CON_CONSDEV | CON_BOOT)) == CON_CONSDEV &&
	    !keep_bootcon) {
		for (console *con : console_list_entries()) {
			if (con->flags & CON_BOOT)
				unregister_console_locked(con);
		}
	}

	printk_kthreads_check_locked();
unlock:
	console_list_unlock();
}

int unregister_console_locked(console *con)
{
	bool use_device_lock = (con->flags & CON_NBCON) && con->write_atomic;
	unsigned long flags = 0;
	int res = 0;

	pr_info("%s%sconsole [%s%d] disabled\n", (con->flags & CON_NBCON) ? "" : "legacy ",
		(con->flags & CON_BOOT) ? "boot" : "", con->name, con->index);

	if (console_is_usable(con, static_cast<short>(con->flags), true))
		__pr_flush(con, 1000, true);

	console_srcu_write_flags(con, con->flags & ~CON_ENABLED);

	if (!console_is_registered(con))
		return -ENODEV;

	if (use_device_lock)
		con->device_lock(con, &flags);
	hlist_del_init_rcu(&con->node);
	if (use_device_lock)
		con->device_unlock(con, flags);

	// The next console takes over as console device.
	if (!hlist_empty(&console_list) && (con->flags & CON_CONSDEV)) {
		console *head = console_first();

		console_srcu_write_flags(head, head->flags | CON_CONSDEV);
	}

	// Walkers may still stand on it.
	synchronize_srcu(&console_srcu);

	bool found_legacy = false, found_nbcon = false, found_boot = false;
	for (console *c : console_list_entries()) {
		if (c->flags & CON_BOOT)
			found_boot = true;
		if (c->flags & CON_NBCON)
			found_nbcon = true;
		else
			found_legacy = true;
	}
	have_boot_console = found_boot;
	have_legacy_console = found_legacy;
	have_nbcon_console = found_nbcon;

	if (con->flags & CON_NBCON)
		nbcon_free(con);

	console_sysfs_notify();

	if (con->exit)
		res = con->exit(con);

	printk_kthreads_check_locked();
	return res;
}

int unregister_console(console *con)
{
	console_list_lock();
	int res = unregister_console_locked(con);
	console_list_unlock();
	return res;
}

void console_force_preferred_locked(console *con)
{
	if (!console_is_registered(con))
		return;

	console *cur_pref_con = console_first();
	if (cur_pref_con == con)
		return;

	// The console device is what /dev/console opens.
	WARN_ON(!con->device);

	hlist_del_init_rcu(&con->node);
	hlist_add_head_rcu(&con->node, &console_list);
	console_srcu_write_flags(cur_pref_con, cur_pref_con->flags & ~CON_CONSDEV);
	console_srcu_write_flags(con, con->flags | CON_CONSDEV);
}

tty_driver *console_device(int *index)
{
	tty_driver *driver = nullptr;

	console_lock();
	int cookie = console_srcu_read_lock();
	for (console *c : console_list_entries()) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_srcu_read_unlock(cookie);
	console_unlock();
	return driver;
}

static bool console_can_unblank(const console *c)
{
	short flags = console_srcu_read_flags(c);

	return (flags & CON_ENABLED) && !(flags & CON_SUSPENDED) && c->unblank;
}

void console_unblank()
{
	bool found_unblank = false;
	int cookie = console_srcu_read_lock();

	for (console *c : console_list_entries()) {
		if (console_can_unblank(c)) {
			found_unblank = true;
			break;
		}
	}
	console_srcu_read_unlock(cookie);
	if (!found_unblank)
		return;

	// During an oops the lock holder may be the code that crashed.
	if (oops_in_progress) {
		if (!console_trylock())
			return;
	} else {
		console_lock();
	}

	console_may_schedule = false;
	cookie = console_srcu_read_lock();
	for (console *c : console_list_entries()) {
		if (console_can_unblank(c))
			c->unblank();
	}
	console_srcu_read_unlock(cookie);
	console_unlock();

	if (!oops_in_progress)
		pr_flush(1000, true);
}

void console_suspend(console *con)
{
	__pr_flush(con, 1000, true);
	console_list_lock();
	console_srcu_write_flags(con, con->flags & ~CON_ENABLED);
	console_list_unlock();
	// No walker may print on it once this returns.
	synchronize_srcu(&console_srcu);
}

void console_resume(console *con)
{
	console_flush_type ft;

	console_list_lock();
	console_srcu_write_flags(con, con->flags | CON_ENABLED);
	console_list_unlock();

	printk_get_console_flush_type(&ft);
	if ((con->flags & CON_NBCON) && ft.nbcon_offload)
		nbcon_kthreads_wake();
	else if (ft.legacy_offload)
		defer_console_output();
	else if (ft.legacy_direct && console_trylock())
		console_unlock();

	__pr_flush(con, 1000, true);
}

bool __pr_flush(console *con, int timeout_ms, bool reset_on_progress)
{
	unsigned long timeout_jiffies = msecs_to_jiffies(static_cast<unsigned int>(timeout_ms));
	unsigned long remaining_jiffies = timeout_jiffies;
	console_flush_type ft;
	u64 last_diff = 0;
	u64 diff;

	// Waiting needs the scheduler.
	if (system_state < SYSTEM_SCHEDULING)
		return false;

	u64 seq = prb_next_reserve_seq(log_ring());

	printk_get_console_flush_type(&ft);
	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();
	if (ft.legacy_direct) {
		console_lock();
		console_unlock();
	}

	for (;;) {
		diff = 0;

		// Holding the lock keeps the positions still while they are added up.
		console_lock();
		int cookie = console_srcu_read_lock();
		for (console *c : console_list_entries()) {
			if (con && con != c)
				continue;
			short flags = console_srcu_read_flags(c);
			if (!console_is_usable(c, flags, true) && !console_is_usable(c, flags, false))
				continue;
			u64 printk_seq = (flags & CON_NBCON) ? nbcon_seq_read(c) : c->seq;
			if (printk_seq < seq)
				diff += seq - printk_seq;
		}
		console_srcu_read_unlock(cookie);

		if (diff != last_diff && reset_on_progress)
			remaining_jiffies = timeout_jiffies;
		console_unlock();

		if (diff == 0 || remaining_jiffies == 0)
			break;

		unsigned long begin = jiffies;
		msleep(1);
		// A sleep takes at least one tick; counting one keeps the wait bounded.
		unsigned long slept = max(jiffies - begin, 1ul);
		remaining_jiffies -= min(slept, remaining_jiffies);
		last_diff = diff;
	}
	return diff == 0;
}

bool pr_flush(int timeout_ms, bool reset_on_progress)
{
	return __pr_flush(nullptr, timeout_ms, reset_on_progress);
}

static void __console_rewind_all()
{
	u64 seq = prb_first_valid_seq(log_ring());
	int cookie = console_srcu_read_lock();

	for (console *c : console_list_entries()) {
		if (console_srcu_read_flags(c) & CON_NBCON)
			nbcon_seq_force(c, seq);
		else
			c->seq = seq;
	}
	console_srcu_read_unlock(cookie);
}

void console_flush_on_panic(int mode)
{
	console_flush_type ft;
	bool handover;
	u64 next_seq;

	console_may_schedule = false;
	if (mode == CONSOLE_REPLAY_ALL)
		__console_rewind_all();

	printk_get_console_flush_type(&ft);
	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();

	// Ignores the console lock: its holder may never release it now.
	if (legacy_allow_panic_sync)
		console_flush_all(false, &next_seq, &handover);
}

void console_try_replay_all()
{
	console_flush_type ft;

	if (!console_trylock())
		return;
	__console_rewind_all();
	printk_get_console_flush_type(&ft);
	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();
	if (ft.nbcon_offload)
		nbcon_kthreads_wake();
	if (ft.legacy_offload)
		defer_console_output();
	console_unlock();
}

void printk_legacy_allow_panic_sync()
{
	console_flush_type ft;

	legacy_allow_panic_sync = true;
	printk_get_console_flush_type(&ft);
	if (ft.legacy_direct && console_trylock())
		console_unlock();
}

void __init console_init()
{
	for (initcall_t *call = __con_initcall_start; call < __con_initcall_end; call++)
		(*call)();
}

extern char __init_begin[], __init_end[];

static bool in_init_memory(const void *p)
{
	auto a = reinterpret_cast<uintptr_t>(p);

	return a >= reinterpret_cast<uintptr_t>(__init_begin) &&
	       a < reinterpret_cast<uintptr_t>(__init_end);
}

// Boot consoles living in boot-only memory must go before that memory does.
static int __init printk_late_init()
{
	console_list_lock();
	for (console *con : console_list_entries()) {
		if (!(con->flags & CON_BOOT))
			continue;
		if (in_init_memory(con) || in_init_memory(reinterpret_cast<void *>(con->write)) ||
		    in_init_memory(reinterpret_cast<void *>(con->read)) ||
		    in_init_memory(reinterpret_cast<void *>(con->device)) ||
		    in_init_memory(reinterpret_cast<void *>(con->unblank)) ||
		    in_init_memory(con->data)) {
			pr_warn("bootconsole [%s%d] uses init memory and must be disabled even before the real one is ready\n",
				con->name, con->index);
			unregister_console_locked(con);
		}
	}
	console_list_unlock();
	return 0;
}
late_initcall(printk_late_init);
