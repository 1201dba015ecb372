// Notifier chains, and the die chain.
#include <vorna/errno.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/rcupdate.h>
#include <vorna/start.h>

namespace {

// Insert in priority order, behind entries of the same priority.
int notifier_chain_register(notifier_entry **nl, notifier_entry *n, bool unique_priority)
{
	while (*nl) {
		if (unlikely(*nl == n)) {
			WARN(1, "notifier callback %ps already registered",
			     reinterpret_cast<void *>(n->callback));
			return -EEXIST;
		}
		if (n->priority > (*nl)->priority)
			break;
		if (n->priority == (*nl)->priority && unique_priority)
			return -EBUSY;
		nl = &(*nl)->next;
	}
	n->next = *nl;
	rcu_assign_pointer(*nl, n);
	return 0;
}

int notifier_chain_unregister(notifier_entry **nl, notifier_entry *n)
{
	while (*nl) {
		if (*nl == n) {
			rcu_assign_pointer(*nl, n->next);
			return 0;
		}
		nl = &(*nl)->next;
	}
	return -ENOENT;
}

// Call at most nr_to_call entries (-1: all); stop at a result with the stop bit.
int notifier_call_chain(notifier_entry **nl, unsigned long val, void *v, int nr_to_call,
			int *nr_calls)
{
	int ret = NOTIFY_DONE;
	notifier_entry *nb = rcu_dereference_raw(*nl);

	while (nb && nr_to_call) {
		// Read the link first: the callback may unregister its own entry.
		notifier_entry *next_nb = rcu_dereference_raw(nb->next);

		ret = nb->callback(nb, val, v);
		if (nr_calls)
			(*nr_calls)++;
		if (ret & NOTIFY_STOP_MASK)
			break;
		nb = next_nb;
		nr_to_call--;
	}
	return ret;
}

// On a refusal, tell the entries notified before it with val_down.
int notifier_call_chain_robust(notifier_entry **nl, unsigned long val_up,
			       unsigned long val_down, void *v)
{
	int ret, nr = 0;

	ret = notifier_call_chain(nl, val_up, v, -1, &nr);
	if (ret & NOTIFY_STOP_MASK)
		notifier_call_chain(nl, val_down, v, nr - 1, nullptr);
	return ret;
}

int atomic_register(atomic_notifier_chain *nh, notifier_entry *n, bool unique_priority)
{
	unsigned long flags;

	spin_lock_irqsave(&nh->lock, flags);
	int ret = notifier_chain_register(&nh->head, n, unique_priority);
	spin_unlock_irqrestore(&nh->lock, flags);
	return ret;
}

int blocking_register(blocking_notifier_chain *nh, notifier_entry *n, bool unique_priority)
{
	// Nothing else runs yet, and the semaphore may not be usable this early.
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_register(&nh->head, n, unique_priority);

	down_write(&nh->rwsem);
	int ret = notifier_chain_register(&nh->head, n, unique_priority);
	up_write(&nh->rwsem);
	return ret;
}

ATOMIC_NOTIFIER_HEAD(die_chain);

}

int raw_notifier_chain_register(raw_notifier_chain *nh, notifier_entry *n)
{
	return notifier_chain_register(&nh->head, n, false);
}

int raw_notifier_chain_unregister(raw_notifier_chain *nh, notifier_entry *n)
{
	return notifier_chain_unregister(&nh->head, n);
}

int raw_notifier_call_chain(raw_notifier_chain *nh, unsigned long val, void *v)
{
	return notifier_call_chain(&nh->head, val, v, -1, nullptr);
}

int raw_notifier_call_chain_robust(raw_notifier_chain *nh, unsigned long val_up,
				   unsigned long val_down, void *v)
{
	return notifier_call_chain_robust(&nh->head, val_up, val_down, v);
}

int atomic_notifier_chain_register(atomic_notifier_chain *nh, notifier_entry *n)
{
	return atomic_register(nh, n, false);
}

int atomic_notifier_chain_register_unique_prio(atomic_notifier_chain *nh, notifier_entry *n)
{
	return atomic_register(nh, n, true);
}

int atomic_notifier_chain_unregister(atomic_notifier_chain *nh, notifier_entry *n)
{
	unsigned long flags;

	spin_lock_irqsave(&nh->lock, flags);
	int ret = notifier_chain_unregister(&nh->head, n);
	spin_unlock_irqrestore(&nh->lock, flags);
	// Walkers may still hold the entry; the caller may free it on return.
	synchronize_rcu();
	return ret;
}

int atomic_notifier_call_chain(atomic_notifier_chain *nh, unsigned long val, void *v)
{
	rcu_read_lock();
	int ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	rcu_read_unlock();
	return ret;
}

bool atomic_notifier_call_chain_is_empty(atomic_notifier_chain *nh)
{
	return !rcu_access_pointer(nh->head);
}

int blocking_notifier_chain_register(blocking_notifier_chain *nh, notifier_entry *n)
{
	return blocking_register(nh, n, false);
}

int blocking_notifier_chain_register_unique_prio(blocking_notifier_chain *nh, notifier_entry *n)
{
	return blocking_register(nh, n, true);
}

int blocking_notifier_chain_unregister(blocking_notifier_chain *nh, notifier_entry *n)
{
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_unregister(&nh->head, n);

	down_write(&nh->rwsem);
	int ret = notifier_chain_unregister(&nh->head, n);
	up_write(&nh->rwsem);
	return ret;
}

int blocking_notifier_call_chain(blocking_notifier_chain *nh, unsigned long val, void *v)
{
	int ret = NOTIFY_DONE;

	// An empty chain is common and must not cost the semaphore.
	if (rcu_access_pointer(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
		up_read(&nh->rwsem);
	}
	return ret;
}

int blocking_notifier_call_chain_robust(blocking_notifier_chain *nh, unsigned long val_up,
					unsigned long val_down, void *v)
{
	int ret = NOTIFY_DONE;

	if (rcu_access_pointer(nh->head)) {
		down_read(&nh->rwsem);
		ret = notifier_call_chain_robust(&nh->head, val_up, val_down, v);
		up_read(&nh->rwsem);
	}
	return ret;
}

int srcu_notifier_chain_register(srcu_notifier_chain *nh, notifier_entry *n)
{
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_register(&nh->head, n, false);

	mutex_lock(&nh->lock);
	int ret = notifier_chain_register(&nh->head, n, false);
	mutex_unlock(&nh->lock);
	return ret;
}

int srcu_notifier_chain_unregister(srcu_notifier_chain *nh, notifier_entry *n)
{
	if (unlikely(system_state == SYSTEM_BOOTING))
		return notifier_chain_unregister(&nh->head, n);

	mutex_lock(&nh->lock);
	int ret = notifier_chain_unregister(&nh->head, n);
	mutex_unlock(&nh->lock);
	synchronize_srcu(&nh->srcu);
	return ret;
}

int srcu_notifier_call_chain(srcu_notifier_chain *nh, unsigned long val, void *v)
{
	int idx = srcu_read_lock_nmisafe(&nh->srcu);
	int ret = notifier_call_chain(&nh->head, val, v, -1, nullptr);
	srcu_read_unlock_nmisafe(&nh->srcu, idx);
	return ret;
}

void srcu_init_notifier_head(srcu_notifier_chain *nh)
{
	__mutex_init(&nh->lock);
	if (init_srcu_struct(&nh->srcu) < 0)
		BUG();
	nh->head = nullptr;
}

int register_die_notifier(notifier_entry *nb)
{
	return atomic_notifier_chain_register(&die_chain, nb);
}

int unregister_die_notifier(notifier_entry *nb)
{
	return atomic_notifier_chain_unregister(&die_chain, nb);
}

int notify_die(int val, const char *str, pt_regs *regs, long err, int trap, int sig)
{
	die_args args = {
		.regs = regs,
		.str = str,
		.err = err,
		.trapnr = trap,
		.signr = sig,
	};

	return atomic_notifier_call_chain(&die_chain, val, &args);
}
