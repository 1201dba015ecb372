// Non-blocking consoles and their printer threads. Such a console has no
// global lock: contexts compete for its ownership word by compare-and-exchange,
// ranked normal < emergency < panic. A higher priority may ask the owner to
// hand over at its next safe point, and a panic may take the console by force.
#define pr_fmt(fmt) "printk: " fmt

#include <arch/irqflags.h>
#include <vorna/compiler.h>
#include <vorna/console.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <arch/processor.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/syscore_ops.h>

#include "internal.h"

bool printk_kthreads_ready;
bool printk_kthreads_running;

// The panicking CPU prints with its own buffers: the owner it took the
// console from may still be using the console's.
static printk_buffers panic_nbcon_pbufs;

// Ownership word.

static void nbcon_state_set(console *con, const nbcon_state *s)
{
	atomic_set(&con->nbcon_state, static_cast<int>(s->atom));
}

static void nbcon_state_read(console *con, nbcon_state *s)
{
	s->atom = static_cast<u32>(atomic_read(&con->nbcon_state));
}

// On failure *cur receives the word found.
static bool nbcon_state_try_cmpxchg(console *con, nbcon_state *cur, const nbcon_state *next)
{
	int old = static_cast<int>(cur->atom);
	bool ok = atomic_try_cmpxchg(&con->nbcon_state, &old, static_cast<int>(next->atom));

	cur->atom = static_cast<u32>(old);
	return ok;
}

// Console sequence: the low 32 bits, expanded against the oldest record.

u64 nbcon_seq_read(console *con)
{
	u32 ulseq = static_cast<u32>(atomic_read(&con->nbcon_seq));

	return __ulseq_to_u64seq(log_ring(), ulseq);
}

void nbcon_seq_force(console *con, u64 seq)
{
	u64 first = prb_first_valid_seq(log_ring());

	atomic_set(&con->nbcon_seq, static_cast<int>(static_cast<u32>(max(seq, first))));
	// The legacy sequence is not used by this console.
	con->seq = 0;
}

// Moves the console sequence on from the record this context printed; when
// another context moved it meanwhile, the context follows it instead.
static void nbcon_seq_try_update(nbcon_context *ctxt, u64 new_seq)
{
	console *con = ctxt->console;
	int old = static_cast<int>(static_cast<u32>(ctxt->seq));

	if (atomic_try_cmpxchg(&con->nbcon_seq, &old, static_cast<int>(static_cast<u32>(new_seq))))
		ctxt->seq = new_seq;
	else
		ctxt->seq = nbcon_seq_read(con);
}

// Acquiring.

static bool nbcon_owner_matches(const nbcon_state *cur, unsigned int cpu, int prio)
{
	// The CPU matters too: an owner of the same priority on another CPU is
	// someone else.
	return cur->prio() == static_cast<unsigned int>(prio) && cur->cpu() == cpu;
}

// 0 when acquired; -EBUSY when the owner is inside an unsafe section; -EPERM
// when refused.
static int nbcon_context_try_acquire_direct(nbcon_context *ctxt, nbcon_state *cur,
					    bool is_reacquire)
{
	unsigned int cpu = smp_processor_id();
	console *con = ctxt->console;
	nbcon_state next;

	do {
		// Another CPU's panic owns every console, except for a driver
		// restoring its hardware after a takeover that was not forced.
		if (panic_on_other_cpu() && (!is_reacquire || cur->unsafe_takeover()))
			return -EPERM;
		if (static_cast<unsigned int>(ctxt->prio) <= cur->prio() ||
		    static_cast<unsigned int>(ctxt->prio) <= cur->req_prio())
			return -EPERM;
		if (cur->unsafe())
			return -EBUSY;
		// After a forced takeover the console stays unsafe.
		WARN_ON_ONCE(cur->unsafe_takeover());

		next = *cur;
		next.set_prio(ctxt->prio);
		next.set_req_prio(NBCON_PRIO_NONE);
		next.set_unsafe(cur->unsafe_takeover());
		next.set_cpu(cpu);
	} while (!nbcon_state_try_cmpxchg(con, cur, &next));

	return 0;
}

// Takes the console that its owner handed over to this context's request.
static int nbcon_context_try_acquire_requested(nbcon_context *ctxt, nbcon_state *cur)
{
	unsigned int cpu = smp_processor_id();
	console *con = ctxt->console;
	nbcon_state next;

	if (panic_on_other_cpu())
		return -EPERM;
	// A higher priority took over the request.
	if (cur->req_prio() != static_cast<unsigned int>(ctxt->prio))
		return -EPERM;
	if (cur->prio() != NBCON_PRIO_NONE)
		return -EBUSY;

	next = *cur;
	next.set_prio(ctxt->prio);
	next.set_req_prio(NBCON_PRIO_NONE);
	next.set_unsafe(cur->unsafe_takeover());
	next.set_cpu(cpu);
	// A failed exchange means a higher priority came in.
	if (!nbcon_state_try_cmpxchg(con, cur, &next))
		return -EPERM;
	return 0;
}

// Asks the owner, inside an unsafe section, to hand over at its end, and waits
// for that up to the context's limit. -EAGAIN when the state changed before the
// request was placed.
static int nbcon_context_try_acquire_handover(nbcon_context *ctxt, nbcon_state *cur)
{
	unsigned int cpu = smp_processor_id();
	console *con = ctxt->console;
	nbcon_state next;
	int err = -EBUSY;

	if (panic_on_other_cpu())
		return -EPERM;
	// The owner cannot run while this CPU spins for it.
	if (cur->cpu() == cpu)
		return -EBUSY;
	// Waiting does not help: the console stays unsafe for good.
	if (cur->unsafe_takeover())
		return -EBUSY;
	if (ctxt->spinwait_max_us == 0)
		return -EBUSY;

	next = *cur;
	next.set_req_prio(ctxt->prio);
	if (!nbcon_state_try_cmpxchg(con, cur, &next))
		return -EAGAIN;
	*cur = next;

	for (unsigned int i = 0; i <= ctxt->spinwait_max_us; i++) {
		err = nbcon_context_try_acquire_requested(ctxt, cur);
		if (!err)
			return 0;
		if (err == -EPERM)
			break;
		udelay(1);
		nbcon_state_read(con, cur);
	}

	// Timed out or refused: withdraw the request if it is still ours.
	for (;;) {
		if (cur->req_prio() != static_cast<unsigned int>(ctxt->prio))
			return -EPERM;
		next = *cur;
		next.set_req_prio(NBCON_PRIO_NONE);
		if (nbcon_state_try_cmpxchg(con, cur, &next))
			return err;
		// The state moved: perhaps it is ours now.
		if (!nbcon_context_try_acquire_requested(ctxt, cur))
			return 0;
	}
}

// The panic's takeover of a console whose owner does not let go.
static int nbcon_context_try_acquire_hostile(nbcon_context *ctxt, nbcon_state *cur)
{
	unsigned int cpu = smp_processor_id();
	console *con = ctxt->console;
	nbcon_state next;

	if (!ctxt->allow_unsafe_takeover)
		return -EPERM;
	if (WARN_ON_ONCE(ctxt->prio != NBCON_PRIO_PANIC))
		return -EPERM;

	do {
		next = *cur;
		next.set_cpu(cpu);
		next.set_prio(ctxt->prio);
		next.set_unsafe(cur->unsafe() || cur->unsafe_takeover());
		next.set_unsafe_takeover(cur->unsafe_takeover() || cur->unsafe());
	} while (!nbcon_state_try_cmpxchg(con, cur, &next));

	return 0;
}

static bool nbcon_context_try_acquire(nbcon_context *ctxt, bool is_reacquire)
{
	console *con = ctxt->console;
	nbcon_state cur;
	int err;

	nbcon_state_read(con, &cur);
	for (;;) {
		err = nbcon_context_try_acquire_direct(ctxt, &cur, is_reacquire);
		if (err != -EBUSY)
			break;
		err = nbcon_context_try_acquire_handover(ctxt, &cur);
		if (err == -EAGAIN)
			continue;
		if (err != -EBUSY)
			break;
		err = nbcon_context_try_acquire_hostile(ctxt, &cur);
		break;
	}
	if (err)
		return false;

	ctxt->pbufs = panic_on_this_cpu() ? &panic_nbcon_pbufs : con->pbufs;
	ctxt->seq = nbcon_seq_read(con);
	return true;
}

static void nbcon_context_release(nbcon_context *ctxt)
{
	unsigned int cpu = smp_processor_id();
	console *con = ctxt->console;
	nbcon_state cur, next;

	nbcon_state_read(con, &cur);
	do {
		if (!nbcon_owner_matches(&cur, cpu, ctxt->prio))
			break;
		next = cur;
		next.set_prio(NBCON_PRIO_NONE);
		// A console taken over by force stays unsafe.
		next.set_unsafe(cur.unsafe_takeover());
	} while (!nbcon_state_try_cmpxchg(con, &cur, &next));

	ctxt->pbufs = nullptr;
}

// False when ownership is gone; an owner outside an unsafe section with a
// waiter hands over here.
static bool nbcon_context_can_proceed(nbcon_context *ctxt, const nbcon_state *cur)
{
	unsigned int cpu = smp_processor_id();

	if (!nbcon_owner_matches(cur, cpu, ctxt->prio))
		return false;
	if (cur->req_prio() == NBCON_PRIO_NONE)
		return true;
	// The hand-over happens at the end of the section.
	if (cur->unsafe())
		return true;

	WARN_ON_ONCE(cur->req_prio() <= cur->prio());
	nbcon_context_release(ctxt);
	return false;
}

bool nbcon_can_proceed(nbcon_write_context *wctxt)
{
	nbcon_context *ctxt = &wctxt->ctxt;
	nbcon_state cur;

	nbcon_state_read(ctxt->console, &cur);
	return nbcon_context_can_proceed(ctxt, &cur);
}

static bool __nbcon_context_update_unsafe(nbcon_context *ctxt, bool unsafe)
{
	console *con = ctxt->console;
	nbcon_state cur, next;

	nbcon_state_read(con, &cur);
	do {
		// After a forced takeover the section never ends.
		if (!unsafe && cur.unsafe_takeover())
			return nbcon_context_can_proceed(ctxt, &cur);
		if (!nbcon_context_can_proceed(ctxt, &cur))
			return false;
		next = cur;
		next.set_unsafe(unsafe);
	} while (!nbcon_state_try_cmpxchg(con, &cur, &next));

	return nbcon_context_can_proceed(ctxt, &next);
}

static bool nbcon_context_enter_unsafe(nbcon_context *ctxt)
{
	return __nbcon_context_update_unsafe(ctxt, true);
}

static bool nbcon_context_exit_unsafe(nbcon_context *ctxt)
{
	return __nbcon_context_update_unsafe(ctxt, false);
}

static void nbcon_write_context_set_buf(nbcon_write_context *wctxt, char *buf, unsigned int len)
{
	nbcon_state cur;

	nbcon_state_read(wctxt->ctxt.console, &cur);
	wctxt->unsafe_takeover = cur.unsafe_takeover();
	wctxt->outbuf = buf;
	wctxt->len = len;
}

bool nbcon_enter_unsafe(nbcon_write_context *wctxt)
{
	bool ok = nbcon_context_enter_unsafe(&wctxt->ctxt);

	if (!ok)
		nbcon_write_context_set_buf(wctxt, nullptr, 0);
	return ok;
}

bool nbcon_exit_unsafe(nbcon_write_context *wctxt)
{
	bool ok = nbcon_context_exit_unsafe(&wctxt->ctxt);

	if (!ok)
		nbcon_write_context_set_buf(wctxt, nullptr, 0);
	return ok;
}

void nbcon_reacquire_nobuf(nbcon_write_context *wctxt)
{
	while (!nbcon_context_try_acquire(&wctxt->ctxt, true))
		cpu_relax();
	// The record counts as not printed: the caller gives it up.
	nbcon_write_context_set_buf(wctxt, nullptr, 0);
}

// Printing one record. False when ownership was lost (the new owner prints the
// record) or there was no record (ctxt->backlog clear).
static bool nbcon_emit_next_record(nbcon_write_context *wctxt, bool use_atomic)
{
	nbcon_context *ctxt = &wctxt->ctxt;
	console *con = ctxt->console;
	short flags = console_srcu_read_flags(con);
	bool is_extended = flags & CON_EXTENDED;
	printk_message pmsg = { ctxt->pbufs, 0, 0, 0 };
	nbcon_state cur;

	if (WARN_ON_ONCE((use_atomic && !con->write_atomic) || !(flags & CON_NBCON))) {
		nbcon_context_release(ctxt);
		return false;
	}

	if (!nbcon_context_enter_unsafe(ctxt))
		return false;

	ctxt->backlog = printk_get_next_message(&pmsg, ctxt->seq, is_extended, true);
	if (!ctxt->backlog)
		return nbcon_context_exit_unsafe(ctxt);

	unsigned long con_dropped = READ_ONCE(con->dropped);
	unsigned long dropped = con_dropped + pmsg.dropped;
	bool suppressed = pmsg.outbuf_len == 0;

	if (!suppressed && dropped && !is_extended)
		console_prepend_dropped(&pmsg, dropped);

	// A record some owner started before: this context took it over.
	int prev = atomic_read(&con->nbcon_prev_seq);
	if (static_cast<u32>(prev) == static_cast<u32>(pmsg.seq)) {
		if (!suppressed)
			console_prepend_replay(&pmsg);
	} else {
		// Only the owner may record it: a value read after losing the
		// console may be the new owner's.
		nbcon_state_read(con, &cur);
		if (!nbcon_context_can_proceed(ctxt, &cur))
			return false;
		atomic_try_cmpxchg(&con->nbcon_prev_seq, &prev,
				   static_cast<int>(static_cast<u32>(pmsg.seq)));
	}

	if (!nbcon_context_exit_unsafe(ctxt))
		return false;

	if (!suppressed) {
		nbcon_write_context_set_buf(wctxt, pmsg.pbufs->outbuf, pmsg.outbuf_len);
		if (use_atomic)
			con->write_atomic(con, wctxt);
		else
			con->write_thread(con, wctxt);

		// The driver lost the console and took it back to restore the
		// hardware: the record was not printed.
		if (!wctxt->outbuf) {
			nbcon_context_release(ctxt);
			return false;
		}
		// The dropped notice went out with the record.
		dropped = 0;
	}

	// Updated inside a section, so that only a panic can race with it, and win.
	if (!nbcon_context_enter_unsafe(ctxt))
		return false;
	if (dropped != con_dropped)
		WRITE_ONCE(con->dropped, static_cast<u32>(dropped));
	nbcon_seq_try_update(ctxt, pmsg.seq + 1);
	return nbcon_context_exit_unsafe(ctxt);
}

// One record with acquire and release around it; in thread mode under the
// driver's device lock. True when a record was printed and more may follow.
static bool nbcon_emit_one(nbcon_write_context *wctxt, bool use_atomic)
{
	nbcon_context *ctxt = &wctxt->ctxt;
	console *con = ctxt->console;
	unsigned long flags = 0;
	bool ret = false;

	if (!use_atomic && con->device_lock)
		con->device_lock(con, &flags);

	if (nbcon_context_try_acquire(ctxt, false)) {
		// On failure the console has a new owner, who prints the rest.
		if (nbcon_emit_next_record(wctxt, use_atomic)) {
			nbcon_context_release(ctxt);
			ret = ctxt->backlog;
		}
	}

	if (!use_atomic && con->device_unlock)
		con->device_unlock(con, flags);
	return ret;
}

bool nbcon_legacy_emit_next_record(console *con, bool *handover, int cookie, bool use_atomic)
{
	nbcon_write_context wctxt = {};
	nbcon_context *ctxt = &wctxt.ctxt;
	bool progress;

	ctxt->console = con;
	ctxt->prio = nbcon_get_default_prio();

	if (use_atomic) {
		unsigned long flags;

		// The caller may not sleep: print atomically, and let a CPU that
		// logs meanwhile take over the console lock.
		printk_safe_enter_irqsave(flags);
		console_lock_spinning_enable();
		progress = nbcon_emit_one(&wctxt, true);
		*handover = console_lock_spinning_disable_and_check(cookie);
		printk_safe_exit_irqrestore(flags);
	} else {
		*handover = false;
		progress = nbcon_emit_one(&wctxt, false);
	}
	return progress;
}

// Atomic flushing.

// Prints records up to stop_seq. 0 when done; -EPERM when the console could
// not be had; -EAGAIN when ownership was lost; -ENOENT when records before
// stop_seq are not finalized yet (never waited for).
static int __nbcon_atomic_flush_pending_con(console *con, u64 stop_seq, bool allow_unsafe_takeover)
{
	nbcon_write_context wctxt = {};
	nbcon_context *ctxt = &wctxt.ctxt;
	int err = 0;

	ctxt->console = con;
	ctxt->spinwait_max_us = 2000;
	ctxt->prio = nbcon_get_default_prio();
	ctxt->allow_unsafe_takeover = allow_unsafe_takeover;

	if (!nbcon_context_try_acquire(ctxt, false))
		return -EPERM;

	while (nbcon_seq_read(con) < stop_seq) {
		if (!nbcon_emit_next_record(&wctxt, true))
			return -EAGAIN;
		if (!ctxt->backlog) {
			if (nbcon_seq_read(con) < stop_seq)
				err = -ENOENT;
			break;
		}
	}

	nbcon_context_release(ctxt);
	return err;
}

static void nbcon_atomic_flush_pending_con(console *con, u64 stop_seq, bool allow_unsafe_takeover)
{
	console_flush_type ft;
	unsigned long flags;
	int err;

	for (;;) {
		local_irq_save(flags);
		err = __nbcon_atomic_flush_pending_con(con, stop_seq, allow_unsafe_takeover);
		local_irq_restore(flags);
		if (err)
			return;

		// A record stored while this context owned the console found it
		// busy and left it to us, unless a printer thread takes it.
		if (!prb_read_valid(log_ring(), nbcon_seq_read(con), nullptr))
			return;
		printk_get_console_flush_type(&ft);
		if (ft.nbcon_offload)
			return;
		stop_seq = prb_next_reserve_seq(log_ring());
	}
}

static void __nbcon_atomic_flush_pending(u64 stop_seq, bool allow_unsafe_takeover)
{
	int cookie = console_srcu_read_lock();

	for (console *con : console_list_entries()) {
		short flags = console_srcu_read_flags(con);

		if (!(flags & CON_NBCON))
			continue;
		if (!console_is_usable(con, flags, true))
			continue;
		if (nbcon_seq_read(con) >= stop_seq)
			continue;
		nbcon_atomic_flush_pending_con(con, stop_seq, allow_unsafe_takeover);
	}
	console_srcu_read_unlock(cookie);
}

void nbcon_atomic_flush_pending()
{
	__nbcon_atomic_flush_pending(prb_next_reserve_seq(log_ring()), false);
}

void nbcon_atomic_flush_unsafe()
{
	__nbcon_atomic_flush_pending(prb_next_reserve_seq(log_ring()), true);
}

// Emergency sections.

static DEFINE_PER_CPU(unsigned int, nbcon_pcpu_emergency_nesting);
static unsigned int early_nbcon_pcpu_emergency_nesting;

static unsigned int *nbcon_get_cpu_emergency_nesting()
{
	if (!printk_percpu_data_ready())
		return &early_nbcon_pcpu_emergency_nesting;
	return this_cpu_ptr(&nbcon_pcpu_emergency_nesting);
}

nbcon_prio nbcon_get_default_prio()
{
	if (panic_on_this_cpu())
		return NBCON_PRIO_PANIC;
	if (*nbcon_get_cpu_emergency_nesting())
		return NBCON_PRIO_EMERGENCY;
	return NBCON_PRIO_NORMAL;
}

void nbcon_cpu_emergency_enter()
{
	// The count is this CPU's: stay on it until the exit.
	preempt_disable();
	(*nbcon_get_cpu_emergency_nesting())++;
}

void nbcon_cpu_emergency_exit()
{
	unsigned int *nesting = nbcon_get_cpu_emergency_nesting();

	if (!WARN_ON_ONCE(*nesting == 0))
		(*nesting)--;
	preempt_enable();
}

// Printer threads.

static bool nbcon_kthread_should_wakeup(console *con)
{
	if (kthread_should_stop())
		return true;

	int cookie = console_srcu_read_lock();
	bool ret = console_is_usable(con, console_srcu_read_flags(con), false) &&
		   prb_read_valid(log_ring(), nbcon_seq_read(con), nullptr);
	console_srcu_read_unlock(cookie);
	return ret;
}

static int nbcon_kthread_func(void *data)
{
	console *con = static_cast<console *>(data);
	nbcon_write_context wctxt = {};
	nbcon_context *ctxt = &wctxt.ctxt;

	ctxt->console = con;
	ctxt->prio = NBCON_PRIO_NORMAL;

	for (;;) {
		// The slot is published before the condition is tested, so that
		// a waker that stores a record and then finds it empty is seen.
		prepare_to_rcuwait(&con->nbcon_wait);
		for (;;) {
			set_current_state(TS_INTERRUPTIBLE);
			if (nbcon_kthread_should_wakeup(con))
				break;
			schedule();
		}
		finish_rcuwait(&con->nbcon_wait);

		bool backlog;
		do {
			if (kthread_should_stop())
				return 0;
			backlog = false;
			int cookie = console_srcu_read_lock();
			if (console_is_usable(con, console_srcu_read_flags(con), false))
				backlog = nbcon_emit_one(&wctxt, false);
			console_srcu_read_unlock(cookie);
			cond_resched();
		} while (backlog);
	}
}

// Wakes from interrupt work, which keeps the logging path clear of the
// scheduler's locks.
static void nbcon_irq_work(irq_work *work)
{
	console *con = container_of(work, &console::nbcon_wake_work);

	rcuwait_wake_up(&con->nbcon_wait);
}

void nbcon_kthreads_wake()
{
	if (!READ_ONCE(printk_kthreads_running))
		return;

	// Orders the record just stored before the look at the sleepers.
	smp_mb();
	int cookie = console_srcu_read_lock();
	for (console *con : console_list_entries()) {
		if (!(console_srcu_read_flags(con) & CON_NBCON))
			continue;
		if (READ_ONCE(con->nbcon_wait.task))
			irq_work_queue(&con->nbcon_wake_work);
	}
	console_srcu_read_unlock(cookie);
}

bool nbcon_kthread_create(console *con)
{
	if (con->kthread)
		return true;

	task_struct *kt = kthread_run(nbcon_kthread_func, con, "pr/%s%d", con->name, con->index);
	if (IS_ERR(kt)) {
		pr_err("%s%sconsole [%s%d] failed to start printing thread\n",
		       (con->flags & CON_NBCON) ? "" : "legacy ",
		       (con->flags & CON_BOOT) ? "boot" : "", con->name, con->index);
		return false;
	}
	con->kthread = kt;
	// Printing must keep up with the CPUs that log.
	sched_set_normal(kt, -20);
	return true;
}

void nbcon_kthread_stop(console *con)
{
	if (!con->kthread)
		return;
	kthread_stop(con->kthread);
	con->kthread = nullptr;
}

// Called under the console list lock after every registration change.
void printk_kthreads_check_locked()
{
	if (!printk_kthreads_ready)
		return;

	// A boot console prints under the console lock, and a thread would
	// race with it for the same hardware.
	if (have_boot_console || !have_nbcon_console) {
		WRITE_ONCE(printk_kthreads_running, false);
		return;
	}
	if (printk_kthreads_running)
		return;

	// Unregistering a console runs this check again: let the outer walk
	// finish alone, since the nested one may unlink the next node.
	static bool walking;
	if (walking)
		return;
	walking = true;

	hlist_node *pos = console_list.first;
	while (pos) {
		console *con = container_of(pos, &console::node);

		pos = pos->next;
		if (!(con->flags & CON_NBCON))
			continue;
		if (!nbcon_kthread_create(con))
			unregister_console_locked(con);
	}
	walking = false;
	// Every console whose thread failed may be gone.
	WRITE_ONCE(printk_kthreads_running, have_nbcon_console);
}

// The threads may have been stopped in the middle of a backlog: print the
// rest atomically.
static void printk_kthreads_shutdown(void *)
{
	console_list_lock();
	if (printk_kthreads_running) {
		WRITE_ONCE(printk_kthreads_running, false);
		for (console *con : console_list_entries()) {
			if (con->flags & CON_NBCON)
				nbcon_kthread_stop(con);
		}
		nbcon_atomic_flush_pending();
	}
	console_list_unlock();
}

static const syscore_ops printk_syscore_ops = {
	.suspend = nullptr,
	.resume = nullptr,
	.shutdown = printk_kthreads_shutdown,
};

static syscore printk_syscore = {
	.node = LIST_HEAD_INIT(printk_syscore.node),
	.ops = &printk_syscore_ops,
	.data = nullptr,
};

static int __init printk_set_kthreads_ready()
{
	register_syscore(&printk_syscore);

	console_list_lock();
	printk_kthreads_ready = true;
	printk_kthreads_check_locked();
	console_list_unlock();
	return 0;
}
subsys_initcall(printk_set_kthreads_ready);

// Registration.

bool nbcon_alloc(console *con)
{
	if (WARN_ON(!con->write_thread))
		return false;

	rcuwait_init(&con->nbcon_wait);
	init_irq_work(&con->nbcon_wake_work, nbcon_irq_work);
	atomic_set(&con->nbcon_prev_seq, -1);
	nbcon_state zero = { 0 };
	nbcon_state_set(con, &zero);
	// As far ahead of the oldest record as the word reaches: nothing prints
	// until registration sets the real start.
	atomic_set(&con->nbcon_seq,
		   static_cast<int>(static_cast<u32>(prb_first_valid_seq(log_ring())) + 0x80000000u));

	if (con->flags & CON_BOOT) {
		con->pbufs = &printk_shared_pbufs;
		return true;
	}

	con->pbufs = static_cast<printk_buffers *>(kmalloc(sizeof(*con->pbufs), GFP_KERNEL));
	if (!con->pbufs) {
		pr_err("%s%sconsole [%s%d] failed to allocate printing buffer\n",
		       (con->flags & CON_NBCON) ? "" : "legacy ",
		       (con->flags & CON_BOOT) ? "boot" : "", con->name, con->index);
		return false;
	}

	if (printk_kthreads_ready && !have_boot_console) {
		if (!nbcon_kthread_create(con)) {
			kfree(con->pbufs);
			con->pbufs = nullptr;
			return false;
		}
		WRITE_ONCE(printk_kthreads_running, true);
	}
	return true;
}

void nbcon_free(console *con)
{
	nbcon_kthread_stop(con);
	if (!have_nbcon_console)
		WRITE_ONCE(printk_kthreads_running, false);

	nbcon_state zero = { 0 };
	nbcon_state_set(con, &zero);
	if (!(con->flags & CON_BOOT))
		kfree(con->pbufs);
	con->pbufs = nullptr;
}

// The driver's own use of the device.

bool nbcon_device_try_acquire(console *con)
{
	nbcon_context *ctxt = &con->nbcon_device_ctxt;

	*ctxt = {};
	ctxt->console = con;
	ctxt->prio = NBCON_PRIO_NORMAL;

	if (!nbcon_context_try_acquire(ctxt, false))
		return false;
	return nbcon_context_enter_unsafe(ctxt);
}

void nbcon_device_release(console *con)
{
	nbcon_context *ctxt = &con->nbcon_device_ctxt;
	console_flush_type ft;

	if (!nbcon_context_exit_unsafe(ctxt))
		return;
	nbcon_context_release(ctxt);

	// Records logged while the driver held the console found it busy.
	int cookie = console_srcu_read_lock();
	printk_get_console_flush_type(&ft);
	if (console_is_usable(con, console_srcu_read_flags(con), true) &&
	    prb_read_valid(log_ring(), nbcon_seq_read(con), nullptr)) {
		// A record that found the console busy woke no thread: wake it
		// now, or nobody prints the record until the next one comes.
		if (ft.nbcon_offload) {
			nbcon_kthreads_wake();
		} else if (ft.nbcon_atomic) {
			unsigned long flags;

			local_irq_save(flags);
			__nbcon_atomic_flush_pending_con(con, prb_next_reserve_seq(log_ring()), false);
			local_irq_restore(flags);
		} else if (ft.legacy_direct) {
			if (console_trylock())
				console_unlock();
		} else if (ft.legacy_offload) {
			defer_console_output();
		}
	}
	console_srcu_read_unlock(cookie);
}
