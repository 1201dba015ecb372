// Notifier chains: subscribers to an event, called in priority order.
#pragma once

#include <vorna/mutex.h>
#include <vorna/rwsem.h>
#include <vorna/spinlock.h>
#include <vorna/srcu.h>
#include <vorna/types.h>

struct notifier_entry;
using notifier_fn_t = int (*)(notifier_entry *nb, unsigned long action, void *data);

// One subscription, owned (usually embedded) by the subscriber.
struct notifier_entry {
	notifier_fn_t callback;
	notifier_entry *next;
	int priority;		// higher values are called first
};

// The caller serialises.
struct raw_notifier_chain {
	notifier_entry *head;
};

// Writers take the spin lock; walkers run under RCU and must not sleep.
struct atomic_notifier_chain {
	spinlock_t lock;
	notifier_entry *head;
};

// Callbacks may sleep.
struct blocking_notifier_chain {
	rw_semaphore rwsem;
	notifier_entry *head;
};

// Writers take the mutex; walkers run in a sleepable RCU section of the chain's own.
struct srcu_notifier_chain {
	mutex lock;
	srcu_struct srcu;
	notifier_entry *head;
};

#define RAW_NOTIFIER_HEAD(name) raw_notifier_chain name = { nullptr }
#define ATOMIC_NOTIFIER_HEAD(name) atomic_notifier_chain name = { { __RAW_SPIN_LOCK_UNLOCKED }, nullptr }
#define BLOCKING_NOTIFIER_HEAD(name) \
	blocking_notifier_chain name = { __RWSEM_INITIALIZER(name.rwsem), nullptr }

static inline void RAW_INIT_NOTIFIER_HEAD(raw_notifier_chain *nh) { nh->head = nullptr; }

static inline void ATOMIC_INIT_NOTIFIER_HEAD(atomic_notifier_chain *nh)
{
	spin_lock_init(&nh->lock);
	nh->head = nullptr;
}

static inline void BLOCKING_INIT_NOTIFIER_HEAD(blocking_notifier_chain *nh)
{
	init_rwsem(&nh->rwsem);
	nh->head = nullptr;
}

// Results of a callback and of a walk.
constexpr int NOTIFY_DONE = 0;		// the event did not concern the subscriber
constexpr int NOTIFY_OK = 1;
constexpr int NOTIFY_STOP_MASK = 0x8000;	// ends the walk
constexpr int NOTIFY_BAD = NOTIFY_STOP_MASK | 0x0002;	// refuse
constexpr int NOTIFY_STOP = NOTIFY_OK | NOTIFY_STOP_MASK;	// handled; call no one else

// An error number travels as a refusal that the chain's owner can turn back.
static inline int notifier_from_errno(int err)
{
	if (err)
		return NOTIFY_STOP_MASK | (NOTIFY_OK - err);
	return NOTIFY_OK;
}

static inline int notifier_to_errno(int ret)
{
	ret &= ~NOTIFY_STOP_MASK;
	return ret > NOTIFY_OK ? NOTIFY_OK - ret : 0;
}

[[nodiscard]] int raw_notifier_chain_register(raw_notifier_chain *nh, notifier_entry *nb);
[[nodiscard]] int atomic_notifier_chain_register(atomic_notifier_chain *nh, notifier_entry *nb);
[[nodiscard]] int atomic_notifier_chain_register_unique_prio(atomic_notifier_chain *nh, notifier_entry *nb);
[[nodiscard]] int blocking_notifier_chain_register(blocking_notifier_chain *nh, notifier_entry *nb);
[[nodiscard]] int blocking_notifier_chain_register_unique_prio(blocking_notifier_chain *nh,
						 notifier_entry *nb);
[[nodiscard]] int srcu_notifier_chain_register(srcu_notifier_chain *nh, notifier_entry *nb);

int raw_notifier_chain_unregister(raw_notifier_chain *nh, notifier_entry *nb);
int atomic_notifier_chain_unregister(atomic_notifier_chain *nh, notifier_entry *nb);
int blocking_notifier_chain_unregister(blocking_notifier_chain *nh, notifier_entry *nb);
int srcu_notifier_chain_unregister(srcu_notifier_chain *nh, notifier_entry *nb);

void srcu_init_notifier_head(srcu_notifier_chain *nh);

int raw_notifier_call_chain(raw_notifier_chain *nh, unsigned long val, void *v);
int atomic_notifier_call_chain(atomic_notifier_chain *nh, unsigned long val, void *v);
int blocking_notifier_call_chain(blocking_notifier_chain *nh, unsigned long val, void *v);
int srcu_notifier_call_chain(srcu_notifier_chain *nh, unsigned long val, void *v);
int raw_notifier_call_chain_robust(raw_notifier_chain *nh, unsigned long val_up,
				   unsigned long val_down, void *v);
int blocking_notifier_call_chain_robust(blocking_notifier_chain *nh, unsigned long val_up,
					unsigned long val_down, void *v);
bool atomic_notifier_call_chain_is_empty(atomic_notifier_chain *nh);

// The die chain: told about oopses, traps and breakpoints.
struct pt_regs;

struct die_args {
	pt_regs *regs;
	const char *str;
	long err;
	int trapnr;
	int signr;
};

[[nodiscard]] int register_die_notifier(notifier_entry *nb);
int unregister_die_notifier(notifier_entry *nb);
int notify_die(int val, const char *str, pt_regs *regs, long err, int trap, int sig);
