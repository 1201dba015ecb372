// The timer-migration hierarchy.
#include <vorna/timer_migration.h>

u64 tmigr_cpu_deactivate(u64 nextevt)
{
	// Stand-in: no hierarchy yet; nobody else expires this processor's global
	// timers, so it wakes for the first of them itself.
	return nextevt;
}

u64 tmigr_cpu_new_timer(u64 nextevt)
{
	// Stand-in: no hierarchy yet; the idle processor wakes for its own first
	// global timer.
	return nextevt;
}

void tmigr_cpu_activate()
{
	// Stand-in: no hierarchy yet, so there is no group to mark active.
}

u64 tmigr_quick_check(u64 nextevt)
{
	// Stand-in: no hierarchy yet; every processor is alone and must wake for
	// its own first global event.
	return nextevt;
}

bool tmigr_requires_handle_remote()
{
	// Stand-in: no hierarchy yet, so no processor expires another's timers.
	return false;
}

void tmigr_handle_remote()
{
	// Stand-in: no hierarchy yet; every processor runs its own global base.
}
