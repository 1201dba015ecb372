// The kernel log message store: every message becomes one record in the log
// ring, and the caller then decides how the record reaches the consoles.
#define pr_fmt(fmt) "printk: " fmt

#include <arch/irqflags.h>
#include <vorna/compiler.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/irq_work.h>
#include <vorna/kernel.h>
#include <vorna/kmsg_dump.h>
#include <vorna/memblock.h>
#include <vorna/panic.h>
#include <vorna/preempt.h>
#include <vorna/sched_clock.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/threads.h>

#include "internal.h"

int console_printk[4] = {
	CONSOLE_LOGLEVEL_DEFAULT,
	MESSAGE_LOGLEVEL_DEFAULT,
	CONSOLE_LOGLEVEL_MIN,
	CONSOLE_LOGLEVEL_DEFAULT,
};

bool console_no_auto_verbose;
int suppress_printk;
bool printk_time = true;

// The oldest record the destructive syslog read has not consumed yet.
u64 syslog_seq;

// The built-in ring: the log from the first message until setup_log_buf moves it.
constexpr u32 __LOG_BUF_LEN = 1u << LOG_BUF_SHIFT;
constexpr u32 PRB_STATIC_DESCS = 1u << (LOG_BUF_SHIFT - PRB_AVGBITS);
static char __log_buf[__LOG_BUF_LEN] __aligned(4);
static log_descriptor printk_rb_static_descs[PRB_STATIC_DESCS];
static log_record printk_rb_static_infos[PRB_STATIC_DESCS];
static printk_ringbuffer printk_rb_static;
static printk_ringbuffer printk_rb_dynamic;

printk_ringbuffer *prb;
u32 log_buf_len = __LOG_BUF_LEN;
static char *log_buf = __log_buf;

// The built-in ring needs a few non-zero entries; setting them up on first use
// keeps its arrays out of the loaded image.
printk_ringbuffer *log_ring()
{
	if (unlikely(!READ_ONCE(prb))) {
		prb_init(&printk_rb_static, __log_buf, LOG_BUF_SHIFT, printk_rb_static_descs,
			 LOG_BUF_SHIFT - PRB_AVGBITS, printk_rb_static_infos);
		WRITE_ONCE(prb, &printk_rb_static);
	}
	return prb;
}

// Per-CPU state. Until setup_log_buf runs, global recursion counters serve.
static bool __printk_percpu_data_ready;
static u8 printk_count_early;
static u8 printk_count_nmi_early;
static u8 printk_count[NR_CPUS];
static u8 printk_count_nmi[NR_CPUS];
static int printk_context[NR_CPUS];
static u32 printk_pending[NR_CPUS];
static irq_work wake_up_klogd_work[NR_CPUS];

bool printk_percpu_data_ready()
{
	return __printk_percpu_data_ready;
}

// At most this many nested stores per CPU and context kind, beside the outermost.
constexpr u8 PRINTK_MAX_RECURSION = 3;

static u8 *printk_recursion_counter()
{
	bool nmi = in_nmi();

	if (!printk_percpu_data_ready())
		return nmi ? &printk_count_nmi_early : &printk_count_early;
	return nmi ? &printk_count_nmi[smp_processor_id()] : &printk_count[smp_processor_id()];
}

static bool printk_enter_irqsave(u8 **recursion_ptr, unsigned long *flags)
{
	local_irq_save(*flags);
	u8 *count = printk_recursion_counter();
	if (*count > PRINTK_MAX_RECURSION) {
		local_irq_restore(*flags);
		return false;
	}
	(*count)++;
	*recursion_ptr = count;
	return true;
}

static void printk_exit_irqrestore(u8 *recursion_ptr, unsigned long flags)
{
	(*recursion_ptr)--;
	local_irq_restore(flags);
}

// The writer's identity: the task's pid, or the CPU outside task context.
static u32 printk_caller_id()
{
	if (in_task())
		return static_cast<u32>(task_pid_nr(get_current()));
	return 0x80000000u + smp_processor_id();
}

void __printk_safe_enter()
{
	printk_context[smp_processor_id()]++;
}

void __printk_safe_exit()
{
	printk_context[smp_processor_id()]--;
}

void __printk_deferred_enter()
{
	__printk_safe_enter();
}

void __printk_deferred_exit()
{
	__printk_safe_exit();
}

static int printk_force_console;

void printk_force_console_enter()
{
	__atomic_fetch_add(&printk_force_console, 1, __ATOMIC_RELAXED);
}

void printk_force_console_exit()
{
	__atomic_fetch_sub(&printk_force_console, 1, __ATOMIC_RELAXED);
}

bool is_printk_force_console()
{
	return __atomic_load_n(&printk_force_console, __ATOMIC_RELAXED) != 0;
}

// The CPU that owns the printk CPU synchronisation, -1 when free.
static int printk_cpu_sync_owner = -1;
static unsigned int printk_cpu_sync_nested;

int __printk_cpu_sync_try_get()
{
	int cpu = static_cast<int>(smp_processor_id());
	int old = -1;

	if (__atomic_compare_exchange_n(&printk_cpu_sync_owner, &old, cpu, false,
					__ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
		return 1;
	if (old == cpu) {
		printk_cpu_sync_nested++;
		return 1;
	}
	return 0;
}

void __printk_cpu_sync_wait()
{
	while (__atomic_load_n(&printk_cpu_sync_owner, __ATOMIC_RELAXED) != -1)
		barrier();
}

void __printk_cpu_sync_put()
{
	if (printk_cpu_sync_nested) {
		printk_cpu_sync_nested--;
		return;
	}
	__atomic_store_n(&printk_cpu_sync_owner, -1, __ATOMIC_RELEASE);
}

bool is_printk_cpu_sync_owner()
{
	return __atomic_load_n(&printk_cpu_sync_owner, __ATOMIC_RELAXED) ==
	       static_cast<int>(smp_processor_id());
}

bool is_printk_legacy_deferred()
{
	return printk_context[smp_processor_id()] || in_nmi() || is_printk_cpu_sync_owner();
}

u16 printk_parse_prefix(const char *text, int *level, u8 *flags)
{
	u16 prefix_len = 0;

	while (text[0] == KERN_SOH_ASCII) {
		char c = text[1];

		if (c >= '0' && c <= '7') {
			if (level && *level == LOGLEVEL_DEFAULT)
				*level = c - '0';
		} else if (c == 'c') {
			if (flags)
				*flags |= LOG_CONT;
		} else {
			break;
		}
		prefix_len += 2;
		text += 2;
	}
	return prefix_len;
}

u16 printk_sprint(char *text, u16 size, int facility, u8 *flags, const char *fmt, va_list args)
{
	u16 text_len = static_cast<u16>(vscnprintf(text, size, fmt, args));

	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		*flags |= LOG_NEWLINE;
	}
	// Kernel messages keep their level in the record, not in the text.
	if (facility == 0) {
		u16 prefix_len = printk_parse_prefix(text, nullptr, nullptr);
		if (prefix_len) {
			text_len -= prefix_len;
			memmove(text, text + prefix_len, text_len);
		}
	}
	return text_len;
}

static const char trunc_msg[] = "<truncated>";
constexpr u16 TRUNC_MSG_LEN = sizeof(trunc_msg) - 1;

// A record that could not be reserved whole gets at most a quarter of the log,
// with room for the truncation marker when that leaves enough.
static void truncate_msg(u16 *text_len, u16 *trunc_msg_len)
{
	u32 max_text_len = log_buf_len / 4;

	if (*text_len > max_text_len)
		*text_len = static_cast<u16>(max_text_len);
	*trunc_msg_len = TRUNC_MSG_LEN;
	if (*text_len >= *trunc_msg_len)
		*text_len -= *trunc_msg_len;
	else
		*trunc_msg_len = 0;
}

int vprintk_store(int facility, int level, const dev_printk_info *dev_info, const char *fmt,
		  va_list args)
{
	printk_ringbuffer *rb = log_ring();
	log_reservation e;
	log_record_view r;
	u16 trunc_msg_len = 0;
	char prefix_buf[8];
	u8 *recursion_ptr;
	unsigned long irqflags;
	u8 flags = 0;
	u16 text_len;
	u16 reserve_size;
	int ret = 0;
	va_list args2;

	if (!printk_enter_irqsave(&recursion_ptr, &irqflags))
		return 0;

	u64 ts_nsec = local_clock();
	u32 caller_id = printk_caller_id();

	// A first pass into a small buffer gives the length and the level markers.
	va_copy(args2, args);
	int len = vsnprintf(prefix_buf, sizeof(prefix_buf), fmt, args2);
	va_end(args2);
	reserve_size = static_cast<u16>(min(static_cast<unsigned int>(max(len, 0)) + 1,
					    PRINTKRB_RECORD_MAX));

	if (facility == 0)
		printk_parse_prefix(prefix_buf, &level, &flags);
	if (level == LOGLEVEL_DEFAULT)
		level = default_message_loglevel;
	if (dev_info)
		flags |= LOG_NEWLINE;
	if (is_printk_force_console())
		flags |= LOG_FORCE_CON;

	if (flags & LOG_CONT) {
		prb_rec_init_wr(&r, reserve_size);
		if (prb_reserve_in_last(&e, rb, &r, caller_id, PRINTKRB_RECORD_MAX)) {
			text_len = printk_sprint(&r.text_buf[r.info->text_len], reserve_size, facility,
						 &flags, fmt, args);
			r.info->text_len += text_len;
			if (flags & LOG_FORCE_CON)
				r.info->flags |= LOG_FORCE_CON;
			if (flags & LOG_NEWLINE) {
				r.info->flags |= LOG_NEWLINE;
				prb_final_commit(&e);
			} else {
				prb_commit(&e);
			}
			ret = text_len;
			goto out;
		}
	}

	prb_rec_init_wr(&r, reserve_size);
	if (!prb_reserve(&e, rb, &r)) {
		truncate_msg(&reserve_size, &trunc_msg_len);
		prb_rec_init_wr(&r, reserve_size + trunc_msg_len);
		if (!prb_reserve(&e, rb, &r))
			goto out;
	}

	text_len = printk_sprint(r.text_buf, reserve_size, facility, &flags, fmt, args);
	if (trunc_msg_len)
		memcpy(&r.text_buf[text_len], trunc_msg, trunc_msg_len);
	r.info->text_len = text_len + trunc_msg_len;
	r.info->facility = static_cast<u8>(facility);
	r.info->level = static_cast<u8>(level & 7);
	r.info->flags = flags & 0x1f;
	r.info->ts_nsec = ts_nsec;
	r.info->caller_id = caller_id;
	if (dev_info)
		memcpy(&r.info->dev_info, dev_info, sizeof(r.info->dev_info));

	// A record without its newline stays open for a continuation.
	if (flags & LOG_NEWLINE)
		prb_final_commit(&e);
	else
		prb_commit(&e);
	ret = text_len + trunc_msg_len;
out:
	printk_exit_irqrestore(recursion_ptr, irqflags);
	return ret;
}

void printk_get_console_flush_type(console_flush_type *ft)
{
	*ft = {};

	switch (nbcon_get_default_prio()) {
	case NBCON_PRIO_NORMAL:
		if (have_nbcon_console && !have_boot_console) {
			if (printk_kthreads_running)
				ft->nbcon_offload = true;
			else
				ft->nbcon_atomic = true;
		}
		if (have_legacy_console || have_boot_console) {
			if (!is_printk_legacy_deferred())
				ft->legacy_direct = true;
			else
				ft->legacy_offload = true;
		}
		break;
	case NBCON_PRIO_EMERGENCY:
		if (have_nbcon_console && !have_boot_console)
			ft->nbcon_atomic = true;
		if (have_legacy_console || have_boot_console) {
			if (!is_printk_legacy_deferred())
				ft->legacy_direct = true;
			else
				ft->legacy_offload = true;
		}
		break;
	case NBCON_PRIO_PANIC:
		if (have_nbcon_console && !have_boot_console)
			ft->nbcon_atomic = true;
		if (have_legacy_console || have_boot_console) {
			if (!is_printk_legacy_deferred())
				ft->legacy_direct = true;
			// Legacy consoles would stall the atomic ones unless allowed.
			if (ft->nbcon_atomic && !legacy_allow_panic_sync)
				ft->legacy_direct = false;
		}
		break;
	default:
		WARN_ON_ONCE(1);
		break;
	}
}

int vprintk_emit(int facility, int level, const dev_printk_info *dev_info, const char *fmt,
		 va_list args)
{
	console_flush_type ft;
	int printed_len;

	if (unlikely(suppress_printk))
		return 0;
	// Keep the panicking CPU's output readable, unless it asked for backtraces.
	if (unlikely(panic_on_other_cpu()) && !panic_triggering_all_cpu_backtrace)
		return 0;

	printk_get_console_flush_type(&ft);

	if (level == LOGLEVEL_SCHED) {
		level = LOGLEVEL_DEFAULT;
		ft.legacy_offload |= ft.legacy_direct;
		ft.legacy_direct = false;
	}

	printed_len = vprintk_store(facility, level, dev_info, fmt, args);

	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();
	if (ft.nbcon_offload)
		nbcon_kthreads_wake();
	if (ft.legacy_direct) {
		preempt_disable();
		if (console_trylock_spinning())
			console_unlock();
		preempt_enable();
	}

	if (ft.legacy_offload)
		defer_console_output();
	else
		wake_up_klogd();

	return printed_len;
}

int vprintk_default(const char *fmt, va_list args)
{
	return vprintk_emit(0, LOGLEVEL_DEFAULT, nullptr, fmt, args);
}

int vprintk(const char *fmt, va_list args)
{
	return vprintk_default(fmt, args);
}

int _printk(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int r = vprintk(fmt, args);
	va_end(args);
	return r;
}

int _printk_deferred(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int r = vprintk_emit(0, LOGLEVEL_SCHED, nullptr, fmt, args);
	va_end(args);
	return r;
}

void printk_trigger_flush()
{
	console_flush_type ft;

	printk_get_console_flush_type(&ft);
	if (ft.nbcon_atomic)
		nbcon_atomic_flush_pending();
	if (ft.nbcon_offload)
		nbcon_kthreads_wake();
	if (ft.legacy_direct) {
		if (console_trylock())
			console_unlock();
	}
	if (ft.legacy_offload)
		defer_console_output();
}

// Bits of the per-CPU pending word.
constexpr u32 PRINTK_PENDING_WAKEUP = 0x01;
constexpr u32 PRINTK_PENDING_OUTPUT = 0x02;

// Tasks that sleep until the log grows come with the syslog call and /dev/kmsg;
// until then nobody waits.
static bool log_wait_has_sleeper()
{
	return false;
}

static void wake_up_klogd_work_func(irq_work *)
{
	u32 pending = __atomic_exchange_n(&printk_pending[smp_processor_id()], 0u,
					  __ATOMIC_RELAXED);

	if (pending & PRINTK_PENDING_OUTPUT) {
		if (console_trylock())
			console_unlock();
	}
	// PRINTK_PENDING_WAKEUP: no log reader can be waiting yet (log_wait_has_sleeper).
}

void __wake_up_klogd(int val)
{
	u32 bits = static_cast<u32>(val);

	if (!printk_percpu_data_ready())
		return;

	preempt_disable();
	if (bits == PRINTK_PENDING_WAKEUP && !log_wait_has_sleeper())
		bits = 0;
	if (bits) {
		unsigned int cpu = smp_processor_id();
		unsigned long flags;

		local_irq_save(flags);
		printk_pending[cpu] |= bits;
		local_irq_restore(flags);
		irq_work_queue(&wake_up_klogd_work[cpu]);
	}
	preempt_enable();
}

void wake_up_klogd()
{
	__wake_up_klogd(PRINTK_PENDING_WAKEUP);
}

void defer_console_output()
{
	// Readers are woken too: the records are new to them as well.
	__wake_up_klogd(PRINTK_PENDING_WAKEUP | PRINTK_PENDING_OUTPUT);
}

// Log buffer set-up.

constexpr u64 LOG_BUF_LEN_MAX = 1ull << 31;
constexpr u32 LOG_ALIGN = 4;
static u32 new_log_buf_len;

static unsigned int ilog2_u32(u32 v)
{
	return 31 - static_cast<unsigned int>(__builtin_clz(v));
}

static u64 roundup_pow_of_two_u64(u64 v)
{
	u64 p = 1;

	while (p < v)
		p <<= 1;
	return p;
}

void log_buf_len_update(u64 size)
{
	if (size > LOG_BUF_LEN_MAX) {
		size = LOG_BUF_LEN_MAX;
		pr_err("log_buf over 2G is not supported.\n");
	}
	if (size)
		size = roundup_pow_of_two_u64(size);
	if (size > log_buf_len)
		new_log_buf_len = static_cast<u32>(size);
}

// Parses a size with an optional K, M or G suffix.
static u64 parse_size(const char *s)
{
	u64 v = 0;

	while (*s >= '0' && *s <= '9')
		v = v * 10 + static_cast<u64>(*s++ - '0');
	switch (*s) {
	case 'G': case 'g':
		v <<= 10;
		[[fallthrough]];
	case 'M': case 'm':
		v <<= 10;
		[[fallthrough]];
	case 'K': case 'k':
		v <<= 10;
		break;
	default:
		break;
	}
	return v;
}

int __init log_buf_len_setup(char *str)
{
	if (!str)
		return -EINVAL;
	log_buf_len_update(parse_size(str));
	return 0;
}
early_param("log_buf_len", log_buf_len_setup);

// More CPUs log more at boot: grow the log by a page per extra CPU when that is
// significant.
static void __init log_buf_add_cpu()
{
	constexpr u32 cpu_extra_contrib = 4096;
	u32 cpu_extra = (NR_CPUS - 1) * cpu_extra_contrib;

	if (NR_CPUS == 1 || cpu_extra <= __LOG_BUF_LEN / 2)
		return;
	pr_info("log_buf_len individual max cpu contribution: %d bytes\n", cpu_extra_contrib);
	pr_info("log_buf_len total cpu_extra contributions: %d bytes\n", cpu_extra);
	pr_info("log_buf_len min size: %d bytes\n", __LOG_BUF_LEN);
	log_buf_len_update(cpu_extra + __LOG_BUF_LEN);
}

void print_log_buf_usage_stats()
{
	u32 descs_count = log_buf_len >> PRB_AVGBITS;
	size_t meta_data_size = descs_count * (sizeof(log_descriptor) + sizeof(log_record));

	pr_info("log buffer data + meta data: %u + %zu = %zu bytes\n", log_buf_len, meta_data_size,
		log_buf_len + meta_data_size);
}

static char setup_text_buf[PRINTKRB_RECORD_MAX] __initdata;

// Copies one record into the new ring; returns the text space it took there.
static unsigned int __init add_to_rb(printk_ringbuffer *rb, log_record_view *r)
{
	log_reservation e;
	log_record_view dest_r;

	prb_rec_init_wr(&dest_r, r->info->text_len);
	if (!prb_reserve(&e, rb, &dest_r))
		return 0;

	memcpy(dest_r.text_buf, r->text_buf, r->info->text_len);
	dest_r.info->text_len = r->info->text_len;
	dest_r.info->facility = r->info->facility;
	dest_r.info->level = r->info->level;
	dest_r.info->flags = r->info->flags;
	dest_r.info->ts_nsec = r->info->ts_nsec;
	dest_r.info->caller_id = r->info->caller_id;
	memcpy(&dest_r.info->dev_info, &r->info->dev_info, sizeof(dest_r.info->dev_info));

	prb_final_commit(&e);
	return prb_record_text_space(&e);
}

// Copies the records from `seq` on; returns the sequence number after the last.
static u64 __init copy_records(printk_ringbuffer *from, u64 seq, u32 *free)
{
	log_record info;
	log_record_view r;

	prb_rec_init_rd(&r, &info, setup_text_buf, sizeof(setup_text_buf));
	while (prb_read_valid(from, seq, &r)) {
		unsigned int text_size = add_to_rb(&printk_rb_dynamic, &r);

		*free = text_size > *free ? 0 : *free - text_size;
		seq = r.info->seq + 1;
	}
	return seq;
}

void __init setup_log_buf(int early)
{
	log_descriptor *new_descs;
	log_record *new_infos;
	char *new_log_buf;
	size_t new_descs_size, new_infos_size;
	u32 new_descs_count, free;
	unsigned long flags;
	u64 seq;

	log_ring();
	if (!early && !__printk_percpu_data_ready) {
		for (unsigned int cpu = 0; cpu < NR_CPUS; cpu++)
			wake_up_klogd_work[cpu].func = wake_up_klogd_work_func;
		__printk_percpu_data_ready = true;
	}

	// Only the built-in buffer is ever replaced.
	if (log_buf != __log_buf)
		return;

	if (!early && !new_log_buf_len)
		log_buf_add_cpu();

	if (!new_log_buf_len) {
		print_log_buf_usage_stats();
		return;
	}

	new_descs_count = new_log_buf_len >> PRB_AVGBITS;
	if (new_descs_count == 0) {
		pr_err("new_log_buf_len: %lu too small\n", static_cast<unsigned long>(new_log_buf_len));
		goto out;
	}

	new_log_buf = static_cast<char *>(memblock_alloc(new_log_buf_len, LOG_ALIGN));
	if (!new_log_buf) {
		pr_err("log_buf_len: %lu text bytes not available\n",
		       static_cast<unsigned long>(new_log_buf_len));
		goto out;
	}

	new_descs_size = new_descs_count * sizeof(log_descriptor);
	new_descs = static_cast<log_descriptor *>(memblock_alloc(new_descs_size, LOG_ALIGN));
	if (!new_descs) {
		pr_err("log_buf_len: %zu desc bytes not available\n", new_descs_size);
		goto err_free_log_buf;
	}

	new_infos_size = new_descs_count * sizeof(log_record);
	new_infos = static_cast<log_record *>(memblock_alloc(new_infos_size, LOG_ALIGN));
	if (!new_infos) {
		pr_err("log_buf_len: %zu info bytes not available\n", new_infos_size);
		goto err_free_descs;
	}

	prb_init(&printk_rb_dynamic, new_log_buf, ilog2_u32(new_log_buf_len), new_descs,
		 ilog2_u32(new_descs_count), new_infos);

	free = __LOG_BUF_LEN;
	local_irq_save(flags);
	log_buf_len = new_log_buf_len;
	log_buf = new_log_buf;
	new_log_buf_len = 0;
	seq = copy_records(&printk_rb_static, 0, &free);
	WRITE_ONCE(prb, &printk_rb_dynamic);
	local_irq_restore(flags);

	// Records that arrived between the copy and the switch.
	seq = copy_records(&printk_rb_static, seq, &free);
	if (seq != prb_next_seq(&printk_rb_static))
		pr_err("dropped %llu messages\n",
		       static_cast<unsigned long long>(prb_next_seq(&printk_rb_static) - seq));

	print_log_buf_usage_stats();
	pr_info("early log buf free: %u(%u%%)\n", free, static_cast<u32>(u64(free) * 100 / __LOG_BUF_LEN));
	return;

err_free_descs:
	memblock_free(new_descs, new_descs_size);
err_free_log_buf:
	memblock_free(new_log_buf, new_log_buf_len);
out:
	print_log_buf_usage_stats();
}

void kmsg_dump_desc(kmsg_dump_reason reason, const char *desc)
{
	// Stand-in: no log dumpers can register yet, so there is nobody to call.
}
