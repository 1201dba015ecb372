// Reading and writing files.
#include <arch/irqflags.h>
#include <vorna/console.h>
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/syscalls.h>
#include <vorna/uaccess.h>

// The most one call moves: the largest int, rounded down to a page.
static constexpr size_t MAX_RW_COUNT = 0x7ffff000;

// Hands the text to every enabled console that prints synchronously, as the
// console device would.
static void write_to_consoles(const char *s, unsigned int n)
{
	console_lock();
	int cookie = console_srcu_read_lock();
	for (console *con : console_list_entries()) {
		if (!(console_srcu_read_flags(con) & CON_ENABLED) || !con->write)
			continue;
		unsigned long flags;
		local_irq_save(flags);
		con->write(con, s, n);
		local_irq_restore(flags);
	}
	console_srcu_read_unlock(cookie);
	console_unlock();
}

long sys_write(unsigned int fd, const char __user *buf, size_t count)
{
	// Stand-in: no file table or console device yet; descriptors 1 and 2
	// write to the consoles, and no other descriptor is open.
	char chunk[256];
	size_t done = 0;

	if (fd != 1 && fd != 2)
		return -EBADF;
	count = min(count, MAX_RW_COUNT);
	while (done < count) {
		size_t n = min(count - done, sizeof(chunk));
		size_t copied = n - copy_from_user(chunk, buf + done, n);

		if (copied)
			write_to_consoles(chunk, static_cast<unsigned int>(copied));
		done += copied;
		// What was written stays written: a fault part way reports the count.
		if (copied < n)
			return done ? static_cast<long>(done) : -EFAULT;
	}
	return static_cast<long>(done);
}
