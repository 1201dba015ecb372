// Brackets a failure report: while one is printed, console drivers bypass
// their locks, which a crashed holder may never release.
#include <vorna/console.h>
#include <vorna/panic.h>
#include <vorna/printk.h>

void bust_spinlocks(int yes)
{
	if (yes) {
		++oops_in_progress;
		return;
	}
	console_unblank();
	// Only the end of the outermost report lets the log reader catch up.
	if (--oops_in_progress == 0)
		wake_up_klogd();
}
