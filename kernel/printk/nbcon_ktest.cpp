// A non-blocking test console on the live kernel log: atomic printing in
// emergency sections, and its printer thread, which must not run while a boot
// console is registered. The board's only console is its boot console: the
// suite takes it away for a while to let the thread run, passing what the
// test console prints on to it meanwhile.
#include <vorna/console.h>
#include <vorna/delay.h>
#include <vorna/ktest.h>
#include <vorna/printk.h>
#include <vorna/sched_task.h>
#include <vorna/spinlock.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

#include "internal.h"

namespace {

constexpr unsigned int OUT_SIZE = 4096;

struct test_output {
	char text[OUT_SIZE];
	unsigned int len;
	unsigned int atomic_writes;
	unsigned int thread_writes;
	bool thread_write_in_emergency;
};

test_output out;
DEFINE_RAW_SPINLOCK(out_lock);
// The boot console while it is unregistered: the test console's output goes on to it.
console *forward_to;
DEFINE_SPINLOCK(device_lock_ktest);

void record(nbcon_write_context *wctxt, bool atomic)
{
	unsigned long flags;

	// The driver's register accesses: an unsafe section.
	if (!nbcon_enter_unsafe(wctxt))
		return;
	raw_spin_lock_irqsave(&out_lock, flags);
	unsigned int n = min(wctxt->len, OUT_SIZE - 1 - out.len);
	memcpy(out.text + out.len, wctxt->outbuf, n);
	out.len += n;
	out.text[out.len] = '\0';
	if (forward_to)
		forward_to->write(forward_to, wctxt->outbuf, wctxt->len);
	if (atomic)
		out.atomic_writes++;
	else
		out.thread_writes++;
	raw_spin_unlock_irqrestore(&out_lock, flags);
	nbcon_exit_unsafe(wctxt);
}

void ktnb_write_atomic(console *con, nbcon_write_context *wctxt)
{
	record(wctxt, true);
}

void ktnb_write_thread(console *con, nbcon_write_context *wctxt)
{
	record(wctxt, false);
}

void ktnb_device_lock(console *con, unsigned long *flags)
{
	spin_lock_irqsave(&device_lock_ktest, *flags);
}

void ktnb_device_unlock(console *con, unsigned long flags)
{
	spin_unlock_irqrestore(&device_lock_ktest, flags);
}

console ktnb = {
	.name = "ktnb",
	.flags = CON_NBCON | CON_ENABLED | CON_ANYTIME,
	.index = 0,
	.write_atomic = ktnb_write_atomic,
	.write_thread = ktnb_write_thread,
	.device_lock = ktnb_device_lock,
	.device_unlock = ktnb_device_unlock,
};

void reset_output()
{
	unsigned long flags;

	raw_spin_lock_irqsave(&out_lock, flags);
	out.len = 0;
	out.text[0] = '\0';
	out.atomic_writes = 0;
	out.thread_writes = 0;
	raw_spin_unlock_irqrestore(&out_lock, flags);
}

bool output_has(const char *s)
{
	unsigned long flags;

	raw_spin_lock_irqsave(&out_lock, flags);
	bool found = strstr(out.text, s) != nullptr;
	raw_spin_unlock_irqrestore(&out_lock, flags);
	return found;
}

// Positions of the markers "<tag> 0" .. "<tag> n-1" rising: all there, in order.
bool markers_in_order(const char *tag, int n)
{
	const char *pos = out.text;
	char marker[32];

	for (int i = 0; i < n; i++) {
		snprintf(marker, sizeof(marker), "%s %d\n", tag, i);
		const char *at = strstr(pos, marker);
		if (!at)
			return false;
		pos = at + strlen(marker);
	}
	return true;
}

console *registered_boot_console()
{
	console *found = nullptr;

	console_list_lock();
	for (console *c : console_list_entries()) {
		if (c->flags & CON_BOOT)
			found = c;
	}
	console_list_unlock();
	return found;
}

// Each record is printed before printk returns, through write_atomic.
void check_emergency_prints_atomically()
{
	reset_output();
	nbcon_cpu_emergency_enter();
	KTEST_EXPECT_EQ(nbcon_get_default_prio(), NBCON_PRIO_EMERGENCY);
	for (int i = 0; i < 8; i++) {
		char marker[32];

		pr_info("ktnb emergency %d\n", i);
		snprintf(marker, sizeof(marker), "ktnb emergency %d\n", i);
		KTEST_EXPECT(output_has(marker));
	}
	nbcon_cpu_emergency_exit();
	KTEST_EXPECT_EQ(nbcon_get_default_prio(), NBCON_PRIO_NORMAL);
	KTEST_EXPECT(markers_in_order("ktnb emergency", 8));
	KTEST_EXPECT(out.atomic_writes >= 8u);
}

bool wait_for(const char *s)
{
	for (int i = 0; i < 400 && !output_has(s); i++)
		msleep(10);
	return output_has(s);
}

// Waits until the console has printed everything and nobody owns it.
bool wait_idle()
{
	for (int i = 0; i < 400; i++) {
		nbcon_state cur = { static_cast<u32>(atomic_read(&ktnb.nbcon_state)) };

		if (nbcon_seq_read(&ktnb) >= prb_next_seq(log_ring()) && cur.prio() == NBCON_PRIO_NONE)
			return true;
		msleep(10);
	}
	return false;
}

void register_ktnb()
{
	// Unregistration clears the enabled flag.
	ktnb.flags = CON_NBCON | CON_ENABLED | CON_ANYTIME;
	reset_output();
	register_console(&ktnb);
}

// Puts the boot console back. A boot console starts at the oldest record a
// syslog reader has not consumed: it would print the whole log again. Under
// the console lock nothing prints during the registration, and the console
// then starts where the test console stopped.
void restore_boot_console(console *boot, u16 saved_flags)
{
	console_lock();
	u64 next = prb_next_seq(log_ring());
	boot->flags = saved_flags & ~CON_PRINTBUFFER;
	register_console(boot);
	boot->seq = next;
	console_srcu_write_flags(boot, boot->flags | (saved_flags & CON_PRINTBUFFER));
	forward_to = nullptr;
	console_unlock();
}

void nbcon_console_prints_every_record()
{
	console *boot = registered_boot_console();

	register_ktnb();
	KTEST_ASSERT(console_is_registered(&ktnb));
	KTEST_EXPECT(ktnb.pbufs != nullptr);

	if (boot) {
		// A boot console prints under the console lock; a printer thread
		// would race with it. The console is printed from that loop.
		KTEST_EXPECT(ktnb.kthread == nullptr);
		KTEST_EXPECT(!printk_kthreads_running);
		for (int i = 0; i < 4; i++)
			pr_info("ktnb boot %d\n", i);
		KTEST_EXPECT(wait_for("ktnb boot 3\n"));
		KTEST_EXPECT(markers_in_order("ktnb boot", 4));
		KTEST_EXPECT(ktnb.kthread == nullptr);
	}

	// The last boot console going starts the thread. Its registration must
	// not take the console lock (see restore_boot_console).
	u16 boot_flags = boot ? boot->flags : 0;
	if (boot && boot->setup)
		boot = nullptr;
	if (boot) {
		forward_to = boot;
		KTEST_EXPECT_EQ(unregister_console(boot), 0);
	}

	KTEST_EXPECT(printk_kthreads_running);
	if (ktnb.kthread) {
		KTEST_EXPECT(!strcmp(ktnb.kthread->comm, "pr/ktnb0"));

		// Outside an emergency the thread prints, in order.
		reset_output();
		for (int i = 0; i < 16; i++)
			pr_info("ktnb thread %d\n", i);
		KTEST_EXPECT(wait_for("ktnb thread 15\n"));
		KTEST_EXPECT(markers_in_order("ktnb thread", 16));
		KTEST_EXPECT(out.thread_writes >= 1u);

		// On one CPU the thread must not be caught inside its unsafe section.
		KTEST_EXPECT(wait_idle());
		check_emergency_prints_atomically();
	} else {
		KTEST_EXPECT(ktnb.kthread != nullptr);
	}

	// Back to the boot console before any failure is reported.
	int unregistered = unregister_console(&ktnb);
	if (boot)
		restore_boot_console(boot, boot_flags);
	KTEST_EXPECT_EQ(unregistered, 0);
	KTEST_EXPECT(ktnb.kthread == nullptr);
	KTEST_EXPECT(ktnb.pbufs == nullptr);
}

// The driver's own use of the device keeps printing out until it lets go;
// then release prints what came meanwhile.
void device_acquire_holds_off_printing()
{
	register_ktnb();
	KTEST_ASSERT(console_is_registered(&ktnb));
	KTEST_EXPECT(wait_idle());

	KTEST_ASSERT(nbcon_device_try_acquire(&ktnb));
	// Emergency printing waits for the hand-over only on another CPU;
	// here it gives up at once and leaves the record to the owner.
	nbcon_cpu_emergency_enter();
	pr_info("ktnb held\n");
	nbcon_cpu_emergency_exit();
	KTEST_EXPECT(!output_has("ktnb held\n"));
	nbcon_device_release(&ktnb);
	KTEST_EXPECT(wait_for("ktnb held\n"));

	KTEST_EXPECT_EQ(unregister_console(&ktnb), 0);
}

} // namespace

KTEST_SUITE(nbcon, "services",
	{ "nbcon_console_prints_every_record", nbcon_console_prints_every_record },
	{ "nbcon_device_acquire_holds_off_printing", device_acquire_holds_off_printing });
