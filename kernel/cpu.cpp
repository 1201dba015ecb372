// Processor hot-plug: the state machine that walks a processor up through the
// numbered states (and back down on a failure), the hot-plug lock that keeps
// the online set still for those who act on each processor, the boot
// processor's set-up and "mitigations=".
#include <arch/barrier.h>
#include <arch/irqflags.h>
#include <vorna/completion.h>
#include <vorna/cpu.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/hrtimer.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/kthread.h>
#include <vorna/mutex.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/percpu_rwsem.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/relay.h>
#include <vorna/rcupdate.h>
#include <vorna/sched.h>
#include <vorna/smp.h>
#include <vorna/smpboot.h>
#include <vorna/string.h>
#include <vorna/workqueue.h>

#include "internals.h"

namespace {

// Fixed states only the table below names.
constexpr int CPUHP_RANDOM_PREPARE = 35;
constexpr int CPUHP_HRTIMERS_PREPARE = 38;
constexpr int CPUHP_SMPCFD_PREPARE = 40;
constexpr int CPUHP_RELAY_PREPARE = 41;
constexpr int CPUHP_RCUTREE_PREP = 43;
constexpr int CPUHP_TIMERS_PREPARE = 58;
constexpr int CPUHP_AP_IDLE_DEAD = 84;
constexpr int CPUHP_AP_OFFLINE = 85;
constexpr int CPUHP_AP_SCHED_STARTING = 87;
constexpr int CPUHP_AP_RCUTREE_DYING = 88;
constexpr int CPUHP_AP_SMPCFD_DYING = 138;
constexpr int CPUHP_AP_HRTIMERS_DYING = 139;
constexpr int CPUHP_AP_TICK_DYING = 140;
constexpr int CPUHP_AP_SCHED_WAIT_EMPTY = 148;
constexpr int CPUHP_AP_IRQ_AFFINITY_ONLINE = 150;
constexpr int CPUHP_AP_PERF_ONLINE = 154;
constexpr int CPUHP_AP_WATCHDOG_ONLINE = 186;
constexpr int CPUHP_AP_RANDOM_ONLINE = 188;
constexpr int CPUHP_AP_RCUTREE_ONLINE = 189;
constexpr int CPUHP_NR_STATES = CPUHP_ONLINE + 1;

// The synchronisation state of a processor that is up.
constexpr int SYNC_STATE_ONLINE = 5;

using single_fn = int (*)(unsigned int cpu);

// One state: a multi-instance state keeps cpuhp_multi_fn callbacks in the
// same slots and calls them once per instance on its list.
struct cpuhp_step {
	const char *name;	// null while the state is free
	single_fn startup;
	single_fn teardown;
	hlist_head list;
	bool cant_stop;
	bool multi_instance;
};

struct cpuhp_cpu_state {
	int state;
	int target;
	int fail;		// a state whose callback is to fail once (-1: none)
	task_struct *thread;	// "cpuhp/%u"
	bool should_run;	// a step is pending for the thread
	bool rollback;
	bool single;		// the thread runs one callback, cb_state
	bool bringup;		// direction
	hlist_node *node;	// the instance of a single call
	hlist_node *last;	// where a multi-instance step stopped failing
	int cb_state;
	int result;
	int sync_state;
	completion done_up;
	completion done_down;
};

int bringup_cpu(unsigned int cpu);
int finish_cpu(unsigned int cpu);

struct step_table {
	cpuhp_step s[CPUHP_NR_STATES];
};

constexpr step_table initial_steps()
{
	step_table t{};
	auto set = [&t](int state, const char *name, single_fn startup, single_fn teardown, bool cant_stop = false) {
		t.s[state] = { name, startup, teardown, { nullptr }, cant_stop, false };
	};

	set(CPUHP_OFFLINE, "offline", nullptr, nullptr);
	set(CPUHP_CREATE_THREADS, "threads:prepare", smpboot_create_threads, nullptr, true);
	set(CPUHP_RANDOM_PREPARE, "random:prepare", random_prepare_cpu, nullptr);
	set(CPUHP_WORKQUEUE_PREP, "workqueue:prepare", workqueue_prepare_cpu, nullptr);
	set(CPUHP_HRTIMERS_PREPARE, "hrtimers:prepare", hrtimers_prepare_cpu, nullptr);
	set(CPUHP_SMPCFD_PREPARE, "smpcfd:prepare", smpcfd_prepare_cpu, smpcfd_dead_cpu);
	set(CPUHP_RELAY_PREPARE, "relay:prepare", relay_prepare_cpu, nullptr);
	set(CPUHP_RCUTREE_PREP, "RCU/tree:prepare", rcutree_prepare_cpu, nullptr);
	set(CPUHP_TIMERS_PREPARE, "timers:prepare", nullptr, nullptr);
	set(CPUHP_BRINGUP_CPU, "cpu:bringup", bringup_cpu, finish_cpu, true);
	set(CPUHP_AP_IDLE_DEAD, "idle:dead", nullptr, nullptr);
	set(CPUHP_AP_OFFLINE, "ap:offline", nullptr, nullptr, true);
	set(CPUHP_AP_SCHED_STARTING, "sched:starting", sched_cpu_starting, nullptr);
	set(CPUHP_AP_RCUTREE_DYING, "RCU/tree:dying", nullptr, nullptr);
	set(CPUHP_AP_SMPCFD_DYING, "smpcfd:dying", nullptr, smpcfd_dying_cpu);
	set(CPUHP_AP_HRTIMERS_DYING, "hrtimers:dying", hrtimers_cpu_starting, nullptr);
	set(CPUHP_AP_TICK_DYING, "tick:dying", nullptr, nullptr);
	set(CPUHP_AP_ONLINE, "ap:online", nullptr, nullptr);
	set(CPUHP_TEARDOWN_CPU, "cpu:teardown", nullptr, nullptr, true);
	set(CPUHP_AP_SCHED_WAIT_EMPTY, "sched:waitempty", nullptr, nullptr);
	set(CPUHP_AP_SMPBOOT_THREADS, "smpboot/threads:online", smpboot_unpark_threads, smpboot_park_threads);
	set(CPUHP_AP_IRQ_AFFINITY_ONLINE, "irq/affinity:online", nullptr, nullptr);
	set(CPUHP_AP_PERF_ONLINE, "perf:online", nullptr, nullptr);
	set(CPUHP_AP_WATCHDOG_ONLINE, "lockup_detector:online", nullptr, nullptr);
	set(CPUHP_AP_WORKQUEUE_ONLINE, "workqueue:online", workqueue_online_cpu, workqueue_offline_cpu);
	set(CPUHP_AP_RANDOM_ONLINE, "random:online", random_online_cpu, nullptr);
	set(CPUHP_AP_RCUTREE_ONLINE, "RCU/tree:online", rcutree_online_cpu, nullptr);
	set(CPUHP_AP_ACTIVE, "sched:active", sched_cpu_activate, sched_cpu_deactivate);
	set(CPUHP_ONLINE, "online", nullptr, nullptr);
	return t;
}

constinit step_table cpuhp_steps = initial_steps();

DEFINE_PER_CPU(cpuhp_cpu_state, cpuhp_state) = { .state = CPUHP_OFFLINE, .target = CPUHP_OFFLINE, .fail = -1 };

// Serialises bring-ups.
DEFINE_MUTEX(cpu_add_remove_lock);
// Guards the table and the instance lists, and is held while their callbacks are issued.
DEFINE_MUTEX(cpuhp_state_mutex);

cpumask cpus_booted_once_mask;

// The hot-plug lock, with its readers' counts in the static per-CPU area so
// that it works before any allocator does.
DEFINE_PER_CPU(int, cpu_hotplug_read_count);
percpu_rw_semaphore cpu_hotplug_lock = {
	__RCU_SYNC_INITIALIZER(cpu_hotplug_lock.rss),
	&cpu_hotplug_read_count,
	{ nullptr },
	__WAIT_QUEUE_HEAD_INITIALIZER(cpu_hotplug_lock.waiters),
	ATOMIC_INIT(0),
};

void cpus_write_lock() { percpu_down_write(&cpu_hotplug_lock); }
void cpus_write_unlock() { percpu_up_write(&cpu_hotplug_lock); }

cpuhp_step *cpuhp_get_step(int state) { return &cpuhp_steps.s[state]; }

cpuhp_multi_fn as_multi(single_fn fn) { return reinterpret_cast<cpuhp_multi_fn>(fn); }

bool cpuhp_step_empty(bool bringup, const cpuhp_step *step)
{
	return bringup ? !step->startup : !step->teardown;
}

// States whose callbacks run on the processor itself.
bool cpuhp_is_ap_state(int state) { return state > CPUHP_BRINGUP_CPU && state != CPUHP_TEARDOWN_CPU; }
// Starting states: on the processor with interrupts off.
bool cpuhp_is_atomic_state(int state) { return CPUHP_AP_IDLE_DEAD <= state && state < CPUHP_AP_ONLINE; }

// One state's callback on one processor; with lastp a multi-instance walk that
// fails records where, for its roll-back, instead of undoing itself.
int cpuhp_invoke_callback(unsigned int cpu, int state, bool bringup, hlist_node *node, hlist_node **lastp)
{
	cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	cpuhp_step *step = cpuhp_get_step(state);

	if (st->fail == state) {
		st->fail = -1;
		return -EAGAIN;
	}
	if (cpuhp_step_empty(bringup, step)) {
		WARN_ON_ONCE(1);
		return 0;
	}
	single_fn cb = bringup ? step->startup : step->teardown;
	if (!step->multi_instance) {
		WARN_ON_ONCE(lastp && *lastp);
		return cb(cpu);
	}
	cpuhp_multi_fn cbm = as_multi(cb);
	if (node) {
		WARN_ON_ONCE(lastp && *lastp);
		return cbm(cpu, node);
	}

	int done = 0;
	int ret = 0;
	for (node = step->list.first; node; node = node->next) {
		if (lastp && node == *lastp)
			break;
		ret = cbm(cpu, node);
		if (ret) {
			if (lastp) {
				*lastp = node;
				return ret;
			}
			break;
		}
		done++;
	}
	if (!ret) {
		if (lastp)
			*lastp = nullptr;
		return 0;
	}
	// Undo the instances that succeeded.
	cbm = as_multi(bringup ? step->teardown : step->startup);
	if (!cbm)
		return ret;
	for (node = step->list.first; node && done--; node = node->next)
		WARN_ON_ONCE(cbm(cpu, node));
	return ret;
}

// Advances one state toward target, skipping states with nothing to do in
// that direction; false when none is left.
bool cpuhp_next_state(bool bringup, int *state_to_run, cpuhp_cpu_state *st, int target)
{
	for (;;) {
		if (bringup) {
			if (st->state >= target)
				return false;
			*state_to_run = ++st->state;
		} else {
			if (st->state <= target)
				return false;
			*state_to_run = st->state--;
		}
		if (!cpuhp_step_empty(bringup, cpuhp_get_step(*state_to_run)))
			return true;
	}
}

int __cpuhp_invoke_callback_range(bool bringup, unsigned int cpu, cpuhp_cpu_state *st, int target, bool nofail)
{
	int state;
	int err = 0;

	while (cpuhp_next_state(bringup, &state, st, target)) {
		int ret = cpuhp_invoke_callback(cpu, state, bringup, nullptr, nullptr);

		if (!ret)
			continue;
		if (!nofail)
			return ret;
		pr_warn("CPU %u %s state %s (%d) failed (%d)\n", cpu, bringup ? "UP" : "DOWN",
			cpuhp_get_step(state)->name, state, ret);
		err = -1;
	}
	return err;
}

void wait_for_ap_thread(cpuhp_cpu_state *st, bool bringup)
{
	wait_for_completion(bringup ? &st->done_up : &st->done_down);
}

void complete_ap_thread(cpuhp_cpu_state *st, bool bringup)
{
	complete(bringup ? &st->done_up : &st->done_down);
}

void update_dying(unsigned int cpu, bool bringup)
{
	if (cpumask_test_cpu(cpu, cpu_dying_mask) != !bringup)
		set_cpu_dying(cpu, !bringup);
}

// Prepares a walk to target; returns the state it starts from.
int cpuhp_set_state(unsigned int cpu, cpuhp_cpu_state *st, int target)
{
	int prev_state = st->state;
	bool bringup = st->state < target;

	st->rollback = false;
	st->last = nullptr;
	st->target = target;
	st->single = false;
	st->bringup = bringup;
	update_dying(cpu, bringup);
	return prev_state;
}

// Turns a failed walk around, back to prev_state.
void cpuhp_reset_state(unsigned int cpu, cpuhp_cpu_state *st, int prev_state)
{
	bool bringup = !st->bringup;

	st->target = prev_state;
	if (st->rollback)
		return;
	st->rollback = true;
	// The failed state itself did not happen, unless part of a
	// multi-instance state did: that part is undone first.
	if (!st->last) {
		if (st->bringup)
			st->state--;
		else
			st->state++;
	}
	st->bringup = bringup;
	update_dying(cpu, bringup);
}

// Hands the pending walk to the processor's thread and waits for it.
void __cpuhp_kick_ap(cpuhp_cpu_state *st)
{
	if (!st->single && st->state == st->target)
		return;
	st->result = 0;
	// The fields above before should_run, which the thread reads after a barrier.
	smp_mb();
	WRITE_ONCE(st->should_run, true);
	wake_up_process(st->thread);
	wait_for_ap_thread(st, st->bringup);
}

int cpuhp_kick_ap(unsigned int cpu, cpuhp_cpu_state *st, int target)
{
	int prev_state = cpuhp_set_state(cpu, st, target);

	__cpuhp_kick_ap(st);
	int ret = st->result;
	if (ret) {
		cpuhp_reset_state(cpu, st, prev_state);
		__cpuhp_kick_ap(st);
	}
	return ret;
}

int cpuhp_should_run(unsigned int cpu)
{
	return READ_ONCE(per_cpu_ptr(&cpuhp_state, cpu)->should_run);
}

// One step of the processor's own walk, in its hot-plug thread.
void cpuhp_thread_fun(unsigned int cpu)
{
	cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	int state;

	if (WARN_ON_ONCE(!READ_ONCE(st->should_run)))
		return;
	// Pairs with the barrier before should_run was set.
	smp_mb();
	bool bringup = st->bringup;

	if (st->single) {
		state = st->cb_state;
		st->should_run = false;
	} else {
		st->should_run = cpuhp_next_state(bringup, &state, st, st->target);
		if (!st->should_run)
			goto end;
	}

	WARN_ON_ONCE(!cpuhp_is_ap_state(state));
	if (cpuhp_is_atomic_state(state)) {
		local_irq_disable();
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
		local_irq_enable();
		// Starting states must not fail.
		WARN_ON_ONCE(st->result);
	} else {
		st->result = cpuhp_invoke_callback(cpu, state, bringup, st->node, &st->last);
	}
	if (st->result) {
		// A failing roll-back cannot be rolled back in turn.
		WARN_ON_ONCE(st->rollback);
		st->should_run = false;
	}
end:
	if (!st->should_run)
		complete_ap_thread(st, bringup);
}

smpboot_thread cpuhp_threads = {
	.store = &cpuhp_state.thread,
	.list = {},
	.thread_should_run = cpuhp_should_run,
	.thread_fn = cpuhp_thread_fun,
	.create = nullptr,
	.setup = nullptr,
	.cleanup = nullptr,
	.park = nullptr,
	.unpark = nullptr,
	.selfparking = true,
	.thread_comm = "cpuhp/%u",
};

// One callback of a state on a processor that runs it itself: through its
// thread once there is one, and nothing while it is offline.
int cpuhp_invoke_ap_callback(unsigned int cpu, int state, bool bringup, hlist_node *node)
{
	cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	int ret;

	if (!cpu_online(cpu))
		return 0;
	if (!st->thread)
		return cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);

	st->rollback = false;
	st->last = nullptr;
	st->node = node;
	st->bringup = bringup;
	st->cb_state = state;
	st->single = true;
	__cpuhp_kick_ap(st);

	ret = st->result;
	// A multi-instance state that failed part-way is undone in the thread too.
	if (ret && st->last) {
		st->rollback = true;
		st->bringup = !bringup;
		__cpuhp_kick_ap(st);
	}
	st->node = nullptr;
	st->last = nullptr;
	return ret;
}

int cpuhp_issue_call(unsigned int cpu, int state, bool bringup, hlist_node *node)
{
	cpuhp_step *step = cpuhp_get_step(state);
	int ret;

	if (cpuhp_step_empty(bringup, step))
		return 0;
	if (cpuhp_is_ap_state(state))
		ret = cpuhp_invoke_ap_callback(cpu, state, bringup, node);
	else
		ret = cpuhp_invoke_callback(cpu, state, bringup, node, nullptr);
	// Teardowns cannot be refused: nothing could undo a half-removed state.
	BUG_ON(ret && !bringup);
	return ret;
}

// Undoes a registration's start-up calls on the processors before failedcpu.
void cpuhp_rollback_install(unsigned int failedcpu, int state, hlist_node *node)
{
	unsigned int cpu;

	for_each_present_cpu(cpu) {
		if (cpu >= failedcpu)
			break;
		if (per_cpu_ptr(&cpuhp_state, cpu)->state >= state)
			cpuhp_issue_call(cpu, state, false, node);
	}
}

int cpuhp_reserve_state(int state)
{
	int first = state == CPUHP_AP_ONLINE_DYN ? CPUHP_AP_ONLINE_DYN : CPUHP_BP_PREPARE_DYN;
	int end = state == CPUHP_AP_ONLINE_DYN ? CPUHP_AP_ONLINE_DYN_END : CPUHP_BP_PREPARE_DYN_END;

	for (int i = first; i <= end; i++)
		if (!cpuhp_get_step(i)->name)
			return i;
	WARN(1, "No more dynamic states available for CPU hotplug\n");
	return -ENOSPC;
}

bool is_dynamic_request(int state) { return state == CPUHP_AP_ONLINE_DYN || state == CPUHP_BP_PREPARE_DYN; }

// Under the state mutex; a null name frees the state. Returns the state
// allocated for a dynamic request, 0 or a negative error.
int cpuhp_store_callbacks(int state, const char *name, single_fn startup, single_fn teardown, bool multi_instance)
{
	int ret = 0;

	if (name && is_dynamic_request(state)) {
		ret = cpuhp_reserve_state(state);
		if (ret < 0)
			return ret;
		state = ret;
	}
	cpuhp_step *step = cpuhp_get_step(state);
	if (name && step->name)
		return -EBUSY;
	step->startup = startup;
	step->teardown = teardown;
	step->name = name;
	step->multi_instance = multi_instance;
	INIT_HLIST_HEAD(&step->list);
	return ret;
}

bool cpuhp_cb_check(int state) { return state <= CPUHP_OFFLINE || state >= CPUHP_ONLINE; }

int cpuhp_up_callbacks(unsigned int cpu, cpuhp_cpu_state *st, int target)
{
	int prev_state = st->state;
	int ret = __cpuhp_invoke_callback_range(true, cpu, st, target, false);

	if (ret) {
		cpuhp_reset_state(cpu, st, prev_state);
		if (st->state <= CPUHP_BRINGUP_CPU)
			WARN_ON(__cpuhp_invoke_callback_range(false, cpu, st, prev_state, false));
	}
	return ret;
}

int bringup_cpu(unsigned int cpu)
{
	cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	int ret = __cpu_up(cpu, idle_thread_get(cpu));

	// A processor that never started never reports from its idle loop.
	if (ret)
		return ret;
	wait_for_ap_thread(st, true);
	if (WARN_ON_ONCE(!cpu_online(cpu)))
		return -ECANCELED;
	kthread_unpark(st->thread);
	if (st->target <= CPUHP_AP_ONLINE_IDLE)
		return 0;
	return cpuhp_kick_ap(cpu, st, st->target);
}

int finish_cpu(unsigned int)
{
	// Idle tasks run on the kernel's own address space and never borrow
	// another, so there is no reference to drop.
	return 0;
}

// Add/remove mutex held.
int _cpu_up(unsigned int cpu, int target)
{
	cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	int ret = 0;

	cpus_write_lock();
	if (!cpu_present(cpu)) {
		ret = -EINVAL;
		goto out;
	}
	if (st->state >= target)
		goto out;
	if (st->state == CPUHP_OFFLINE) {
		task_struct *idle = idle_thread_get(cpu);

		if (IS_ERR(idle)) {
			ret = PTR_ERR(idle);
			goto out;
		}
	}
	cpuhp_set_state(cpu, st, target);
	// Past "cpu:bringup" the processor's own thread walks it, and rolls it
	// back itself on a failure.
	if (st->state > CPUHP_BRINGUP_CPU) {
		ret = cpuhp_kick_ap(cpu, st, st->target);
		goto out;
	}
	ret = cpuhp_up_callbacks(cpu, st, min(target, CPUHP_BRINGUP_CPU));
out:
	cpus_write_unlock();
	return ret;
}

}

// The mitigation mode and what it switches.
int cpu_mitigations = CPU_MITIGATIONS_AUTO;
bool attack_vectors[NR_CPU_ATTACK_VECTORS] = { true, true, false, false };
int smt_mitigations = SMT_MITIGATIONS_AUTO;

void cpus_read_lock()
{
	percpu_down_read(&cpu_hotplug_lock);
}

void cpus_read_unlock()
{
	percpu_up_read(&cpu_hotplug_lock);
}

void lockdep_assert_cpus_held()
{
	// No owner is recorded: somebody must hold it, shared or exclusive.
	WARN_ON_ONCE(!atomic_read(&cpu_hotplug_lock.block) && !percpu_is_read_locked(&cpu_hotplug_lock));
}

int cpu_up(unsigned int cpu, int target)
{
	if (!cpu_possible(cpu)) {
		pr_err("can't online cpu %d because it is not configured as may-hotadd at boot time\n", cpu);
		return -EINVAL;
	}
	mutex_lock(&cpu_add_remove_lock);
	int ret = _cpu_up(cpu, target);
	mutex_unlock(&cpu_add_remove_lock);
	return ret;
}

int add_cpu(unsigned int cpu)
{
	// No processor devices in the driver model: the bring-up is asked for directly.
	return cpu_up(cpu, CPUHP_ONLINE);
}

void bringup_nonboot_cpus(unsigned int max_cpus)
{
	unsigned int ncpus = max_cpus;
	unsigned int cpu;

	if (!max_cpus)
		return;
	for_each_present_cpu(cpu) {
		cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

		// The boot processor is already up and counts as one.
		if (cpu_up(cpu, CPUHP_ONLINE) && st->state <= CPUHP_BRINGUP_CPU)
			WARN_ON(__cpuhp_invoke_callback_range(false, cpu, st, CPUHP_OFFLINE, false));
		if (!--ncpus)
			break;
	}
}

void notify_cpu_starting(unsigned int cpu)
{
	cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);
	int target = min(st->target, CPUHP_AP_ONLINE);

	rcutree_report_cpu_starting(cpu);
	cpumask_set_cpu(cpu, &cpus_booted_once_mask);
	// Starting states must not fail; a failure is only reported.
	(void)__cpuhp_invoke_callback_range(true, cpu, st, target, true);
}

void cpuhp_online_idle(int state)
{
	cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);

	// The boot processor's idle task comes here with "online".
	if (state != CPUHP_AP_ONLINE_IDLE)
		return;
	WRITE_ONCE(st->sync_state, SYNC_STATE_ONLINE);
	stop_machine_unpark(smp_processor_id());
	st->state = CPUHP_AP_ONLINE_IDLE;
	complete_ap_thread(st, true);
}

void cpuhp_threads_init()
{
	unsigned int cpu;

	for_each_possible_cpu(cpu) {
		cpuhp_cpu_state *st = per_cpu_ptr(&cpuhp_state, cpu);

		init_completion(&st->done_up);
		init_completion(&st->done_down);
	}
	BUG_ON(smpboot_register_percpu_thread(&cpuhp_threads));
	kthread_unpark(this_cpu_ptr(&cpuhp_state)->thread);
}

int cpuhp_set_fail(unsigned int cpu, int state)
{
	if (state < -1 || state >= CPUHP_NR_STATES)
		return -EINVAL;
	if (state != -1) {
		cpuhp_step *step = cpuhp_get_step(state);

		// Only a state with a callback can fail, and starting states must not.
		if (cpuhp_is_atomic_state(state) || (!step->startup && !step->teardown))
			return -EINVAL;
	}
	WRITE_ONCE(per_cpu_ptr(&cpuhp_state, cpu)->fail, state);
	return 0;
}

int cpuhp_cpu_state_of(unsigned int cpu)
{
	return READ_ONCE(per_cpu_ptr(&cpuhp_state, cpu)->state);
}

const char *cpuhp_state_name(int state)
{
	return state >= 0 && state < CPUHP_NR_STATES ? cpuhp_get_step(state)->name : nullptr;
}

int __cpuhp_setup_state_cpuslocked(int state, const char *name, bool invoke, int (*startup)(unsigned int cpu),
				   int (*teardown)(unsigned int cpu), bool multi_instance)
{
	unsigned int cpu;
	int ret;

	lockdep_assert_cpus_held();
	if (cpuhp_cb_check(state) || !name)
		return -EINVAL;

	mutex_lock(&cpuhp_state_mutex);
	ret = cpuhp_store_callbacks(state, name, startup, teardown, multi_instance);
	bool dynstate = is_dynamic_request(state);
	if (ret > 0 && dynstate) {
		state = ret;
		ret = 0;
	}
	if (ret || !invoke || !startup)
		goto out;

	for_each_present_cpu(cpu) {
		if (per_cpu_ptr(&cpuhp_state, cpu)->state < state)
			continue;
		ret = cpuhp_issue_call(cpu, state, true, nullptr);
		if (ret) {
			if (teardown)
				cpuhp_rollback_install(cpu, state, nullptr);
			cpuhp_store_callbacks(state, nullptr, nullptr, nullptr, false);
			goto out;
		}
	}
out:
	mutex_unlock(&cpuhp_state_mutex);
	if (!ret && dynstate)
		return state;
	return ret;
}

int __cpuhp_setup_state(int state, const char *name, bool invoke, int (*startup)(unsigned int cpu),
			int (*teardown)(unsigned int cpu), bool multi_instance)
{
	// Held so that no processor passes the state between its registration
	// and the start-up calls: each runs exactly once.
	cpus_read_lock();
	int ret = __cpuhp_setup_state_cpuslocked(state, name, invoke, startup, teardown, multi_instance);
	cpus_read_unlock();
	return ret;
}

void __cpuhp_remove_state_cpuslocked(int state, bool invoke)
{
	unsigned int cpu;

	BUG_ON(cpuhp_cb_check(state));
	lockdep_assert_cpus_held();

	mutex_lock(&cpuhp_state_mutex);
	cpuhp_step *step = cpuhp_get_step(state);
	if (step->multi_instance) {
		WARN(!hlist_empty(&step->list), "Error: Removing state %d which has instances left.\n", state);
	} else if (invoke && step->teardown) {
		for_each_present_cpu(cpu)
			if (per_cpu_ptr(&cpuhp_state, cpu)->state >= state)
				cpuhp_issue_call(cpu, state, false, nullptr);
	}
	cpuhp_store_callbacks(state, nullptr, nullptr, nullptr, false);
	mutex_unlock(&cpuhp_state_mutex);
}

void __cpuhp_remove_state(int state, bool invoke)
{
	cpus_read_lock();
	__cpuhp_remove_state_cpuslocked(state, invoke);
	cpus_read_unlock();
}

int __cpuhp_state_add_instance_cpuslocked(int state, hlist_node *node, bool invoke)
{
	cpuhp_step *step = cpuhp_get_step(state);
	unsigned int cpu;
	int ret = 0;

	lockdep_assert_cpus_held();
	if (!step->multi_instance)
		return -EINVAL;

	mutex_lock(&cpuhp_state_mutex);
	if (invoke && step->startup) {
		for_each_present_cpu(cpu) {
			if (per_cpu_ptr(&cpuhp_state, cpu)->state < state)
				continue;
			ret = cpuhp_issue_call(cpu, state, true, node);
			if (ret) {
				if (step->teardown)
					cpuhp_rollback_install(cpu, state, node);
				goto unlock;
			}
		}
	}
	hlist_add_head(node, &step->list);
unlock:
	mutex_unlock(&cpuhp_state_mutex);
	return ret;
}

int __cpuhp_state_add_instance(int state, hlist_node *node, bool invoke)
{
	cpus_read_lock();
	int ret = __cpuhp_state_add_instance_cpuslocked(state, node, invoke);
	cpus_read_unlock();
	return ret;
}

int __cpuhp_state_remove_instance(int state, hlist_node *node, bool invoke)
{
	cpuhp_step *step = cpuhp_get_step(state);
	unsigned int cpu;

	if (!step->multi_instance)
		return -EINVAL;

	cpus_read_lock();
	mutex_lock(&cpuhp_state_mutex);
	if (invoke && step->teardown) {
		for_each_present_cpu(cpu)
			if (per_cpu_ptr(&cpuhp_state, cpu)->state >= state)
				cpuhp_issue_call(cpu, state, false, node);
	}
	hlist_del(node);
	mutex_unlock(&cpuhp_state_mutex);
	cpus_read_unlock();
	return 0;
}

void boot_cpu_init()
{
	unsigned int cpu = smp_processor_id();

	set_cpu_online(cpu, true);
	set_cpu_active(cpu, true);
	set_cpu_present(cpu, true);
	set_cpu_possible(cpu, true);
	__boot_cpu_id = cpu;
}

void boot_cpu_hotplug_init()
{
	cpuhp_cpu_state *st = this_cpu_ptr(&cpuhp_state);

	cpumask_set_cpu(smp_processor_id(), &cpus_booted_once_mask);
	st->sync_state = SYNC_STATE_ONLINE;
	st->state = CPUHP_ONLINE;
	st->target = CPUHP_ONLINE;
}

unsigned int __boot_cpu_id;

bool cpu_mitigations_off()
{
	return cpu_mitigations == CPU_MITIGATIONS_OFF;
}

bool cpu_mitigations_auto_nosmt()
{
	return cpu_mitigations == CPU_MITIGATIONS_AUTO_NOSMT;
}

int mitigations_parse_cmdline(char *arg)
{
	static const struct {
		const char *word;
		int mode;
	} modes[] = {
		{ "auto,nosmt", CPU_MITIGATIONS_AUTO_NOSMT },
		{ "auto", CPU_MITIGATIONS_AUTO },
		{ "off", CPU_MITIGATIONS_OFF },
	};
	size_t len = 0;

	for (const auto &m : modes) {
		size_t n = strlen(m.word);

		if (strncmp(arg, m.word, n))
			continue;
		len = n;
		cpu_mitigations = m.mode;
		if (m.mode == CPU_MITIGATIONS_OFF) {
			for (bool &v : attack_vectors)
				v = false;
			smt_mitigations = SMT_MITIGATIONS_OFF;
		} else if (m.mode == CPU_MITIGATIONS_AUTO_NOSMT) {
			smt_mitigations = SMT_MITIGATIONS_ON;
		}
		break;
	}
	if (arg[len])
		pr_crit("Unsupported mitigations=%s, system may still be vulnerable\n", arg);
	return 0;
}
early_param("mitigations", mitigations_parse_cmdline);
