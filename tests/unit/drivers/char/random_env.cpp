// What the random generator reaches beyond its own file, for its host test:
// a cycle counter the test sets, the uptime, work queues and timers that only
// record, the ready chain and the static key in their plainest form.
#include "random_env.h"

#include <vorna/cpumask.h>
#include <vorna/jump_label.h>
#include <vorna/notifier.h>
#include <vorna/timekeeping.h>
#include <vorna/timer.h>
#include <vorna/utsname.h>
#include <vorna/wait.h>
#include <vorna/workqueue.h>

namespace env {

u32 cycles;
time64_t uptime;
unsigned long reseed_delay;
int reseeds_queued;
int works_queued;
int notified;

}

// The cycle counter (Count, register 9) steps by 7 a reading.
u32 host_read_c0(unsigned int reg, unsigned int sel)
{
	if (reg != 9)
		return 0;
	u32 v = env::cycles;
	env::cycles += 7;
	return v;
}

time64_t ktime_get_seconds() { return env::uptime; }
ktime_t ktime_get_with_offset(tk_offsets) { return 0; }

bool queue_delayed_work_on(int, workqueue *, delayed_work *, unsigned long delay)
{
	env::reseed_delay = delay;
	env::reseeds_queued++;
	return true;
}

bool queue_work_on(int, workqueue *, work_item *)
{
	env::works_queued++;
	return true;
}

void timer_init_key(timer_list *timer, void (*callback)(timer_list *), unsigned int flags, const char *,
		    lock_class_key *)
{
	timer->link.pprev = nullptr;
	timer->callback = callback;
	timer->flags = flags;
}

void add_timer_on(timer_list *, int) {}
int timer_delete_sync(timer_list *) { return 0; }
int timer_delete_sync_try(timer_list *) { return 0; }
long schedule_timeout_interruptible(long timeout) { return 0; }

int raw_notifier_chain_register(raw_notifier_chain *nh, notifier_entry *nb)
{
	nb->next = nh->head;
	nh->head = nb;
	return 0;
}

int raw_notifier_call_chain(raw_notifier_chain *nh, unsigned long val, void *v)
{
	for (notifier_entry *nb = nh->head; nb; nb = nb->next)
		nb->callback(nb, val, v);
	env::notified++;
	return 0;
}

int __wake_up(wait_queue_head *, unsigned int, int, void *) { return 0; }

uts_namespace init_uts_ns;
cpumask __cpu_online_mask = { { 1 } };
atomic_t __num_online_cpus = ATOMIC_INIT(1);
cpumask __cpu_possible_mask = { { 3 } };

bool kthread_should_stop() { return false; }
void delayed_work_timer_fn(timer_list *) {}

// The readiness wait does not sleep here: the generator's state is the test's.
void init_wait_entry(wait_entry *, int) {}
long prepare_to_wait_event(wait_queue_head *, wait_entry *, unsigned int) { return 0; }
void finish_wait(wait_queue_head *, wait_entry *) {}
