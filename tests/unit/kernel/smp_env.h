// What cross-processor calls and interrupt work ask of their neighbours, for
// their host tests: two processors, the board's call interrupts, the idle
// wake-ups, the scheduler's wake-up entries, the tick state and a work queue,
// all recorded. A test plays processor 1 by switching the thread record's
// processor number, or from a host thread of its own.
#pragma once

#include <vorna/cpumask.h>
#include <vorna/types.h>

struct lockless_list_node;

// Call interrupts sent: one count per target processor; masks sent at once.
extern int env_single_ipis[2];
extern int env_mask_ipis;
extern u32 env_last_ipi_mask;
// Whether the scheduler agrees that a call interrupt is needed.
extern bool env_prep_ipi;
// Task wake-up entries handed to the scheduler, and the first of them.
extern int env_ttwu_calls;
extern lockless_list_node *env_ttwu_entry;
// Processors poked out of idle, and soft-interrupt runs after a flush.
extern int env_idle_wakes[2];
extern int env_softirq_runs;
// The tick is stopped on this processor (lazy interrupt work then raises).
extern bool env_tick_stopped;
extern int env_work_raises;
// Work items run by a separate worker thread, instead of inline.
extern bool env_work_on_thread;

// Runs as processor cpu until the scope ends.
void env_set_cpu(unsigned int cpu);
void env_set_online(u32 mask);
void env_reset();
