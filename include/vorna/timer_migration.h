// The timer-migration hierarchy: idle processors leave their global wheel
// timers to an awake one. Times are monotonic nanoseconds; KTIME_MAX is none.
#pragma once

#include <vorna/types.h>

// The local wheel base goes idle with nextevt as its first global event; the
// result is by when this processor must wake for hierarchy work.
u64 tmigr_cpu_deactivate(u64 nextevt);
// The next-event search ran again on a base that is already idle.
u64 tmigr_cpu_new_timer(u64 nextevt);
// Leaving idle, or undoing a deactivation that did not lead to idle.
void tmigr_cpu_activate();
// The next-event search on a processor that stays awake.
u64 tmigr_quick_check(u64 nextevt);
// Every tick: whether remote expiry work is due here.
bool tmigr_requires_handle_remote();
// The TIMER soft interrupt's remote expiry.
void tmigr_handle_remote();
