// What the pieces of the kernel log share: the message store, the consoles and
// the non-blocking console printers.
#pragma once

#include <vorna/console.h>
#include <vorna/printk.h>
#include <vorna/printk_ringbuffer.h>
#include <vorna/types.h>

// The log ring in use: the built-in ring until setup_log_buf moves it. It is
// set up by the first message; log_ring() makes sure of that.
extern printk_ringbuffer *prb;
printk_ringbuffer *log_ring();
extern u32 log_buf_len;

// Record flags (the five flag bits of a log_record).
constexpr u8 LOG_FORCE_CON = 1;	// print on consoles whatever the level
constexpr u8 LOG_NEWLINE = 2;	// complete: ended with a newline or carried device info
constexpr u8 LOG_CONT = 8;	// continues the previous record of the same caller

// One record's text including the terminator the formatter writes.
constexpr unsigned int PRINTKRB_RECORD_MAX = 1024;
constexpr unsigned int PRINTK_MESSAGE_MAX = 2048;
constexpr unsigned int PRINTK_PREFIX_MAX = 32;

extern bool printk_time;
extern bool ignore_loglevel;
extern bool keep_bootcon;
extern u64 syslog_seq;

// Boot options.
int console_setup(char *str);
int log_buf_len_setup(char *str);

constexpr int MSG_FORMAT_DEFAULT = 0;
constexpr int MSG_FORMAT_SYSLOG = 1 << 0;
extern int console_msg_format;

// How the records stored just now reach the consoles.
struct console_flush_type {
	bool nbcon_atomic;	// flush non-blocking consoles from this context
	bool nbcon_offload;	// wake their printer threads
	bool legacy_direct;	// print legacy consoles under the console lock now
	bool legacy_offload;	// print them from interrupt work
};
void printk_get_console_flush_type(console_flush_type *ft);

bool is_printk_legacy_deferred();
bool printk_percpu_data_ready();

// Bracket code that must not drive the consoles (the console drivers themselves).
#define printk_safe_enter_irqsave(flags) \
	do { local_irq_save(flags); __printk_safe_enter(); } while (0)
#define printk_safe_exit_irqrestore(flags) \
	do { __printk_safe_exit(); local_irq_restore(flags); } while (0)

// Printing buffers: the formatted output and a scratch area.
struct printk_buffers {
	char outbuf[PRINTK_MESSAGE_MAX];
	char scratchbuf[PRINTKRB_RECORD_MAX];
};

// A record made ready for a console.
struct printk_message {
	printk_buffers *pbufs;
	unsigned int outbuf_len;
	u64 seq;
	unsigned long dropped;
};

bool printk_get_next_message(printk_message *pmsg, u64 seq, bool is_extended, bool may_suppress);
void console_prepend_dropped(printk_message *pmsg, unsigned long dropped);
void console_prepend_replay(printk_message *pmsg);
size_t info_print_ext_header(char *buf, size_t size, const log_record *info);
size_t msg_print_ext_body(char *buf, size_t size, const char *text, size_t text_len,
			  const dev_printk_info *dev_info);

// Consoles.
extern bool have_legacy_console;
extern bool have_nbcon_console;
extern bool have_boot_console;
extern bool legacy_allow_panic_sync;

bool console_trylock_spinning();
bool console_is_usable(console *con, short flags, bool use_atomic);

// Non-blocking consoles and their printer threads.
extern bool printk_kthreads_ready;
extern bool printk_kthreads_running;

bool nbcon_alloc(console *con);
void nbcon_free(console *con);
u64 nbcon_seq_read(console *con);
void nbcon_seq_force(console *con, u64 seq);
nbcon_prio nbcon_get_default_prio();
void nbcon_atomic_flush_pending();
void nbcon_kthreads_wake();
bool nbcon_legacy_emit_next_record(console *con, bool *handover, int cookie, bool use_atomic);
void printk_kthreads_check_locked();
bool nbcon_kthread_create(console *con);
void nbcon_kthread_stop(console *con);

// Shared with the non-blocking consoles' legacy-loop printing.
extern printk_buffers printk_shared_pbufs;
void console_lock_spinning_enable();
bool console_lock_spinning_disable_and_check(int cookie);
int unregister_console_locked(console *con);
