// Run-once blocks. The done flags are read and set only under the global lock
// (or mutex), so CPUs racing into one block run it once.
#include <vorna/kernel.h>
#include <vorna/mutex.h>
#include <vorna/once.h>
#include <vorna/panic.h>
#include <vorna/slab.h>
#include <vorna/spinlock.h>
#include <vorna/workqueue.h>

struct once_work {
	work_item work;
	static_key *key;
	module *mod;
};

#ifndef VORNA_HOSTED
static_assert(sizeof(once_work) == 24);
#endif

static DEFINE_SPINLOCK(once_lock);
static DEFINE_MUTEX(once_mutex);

// Patching jump sites may sleep, so the key is disabled later from a worker.
static void once_deferred(work_item *w)
{
	once_work *work = container_of(w, &once_work::work);

	if (!static_key_enabled(work->key))
		panic("once_deferred: static key %p already disabled", static_cast<void *>(work->key));
	static_key_disable(work->key);
	module_put(work->mod);
	kfree(work);
}

// Without memory the key stays enabled; later passes then only find done set.
static void once_disable_jump(static_key *key, module *mod)
{
	once_work *w = static_cast<once_work *>(kmalloc(sizeof(*w), GFP_ATOMIC));

	if (!w)
		return;

	INIT_WORK(&w->work, once_deferred);
	w->key = key;
	w->mod = mod;
	// Keeps the module, and with it the key, until the key is patched.
	__module_get(mod);
	queue_work_on(WORK_CPU_UNBOUND, system_unbound_wq, &w->work);
}

bool __do_once_start(bool *done, unsigned long *flags)
{
	spin_lock_irqsave(&once_lock, *flags);
	if (*done) {
		spin_unlock_irqrestore(&once_lock, *flags);
		return false;
	}
	// Held on return: the caller runs the block under the lock.
	return true;
}

void __do_once_done(bool *done, static_key *once_key, unsigned long *flags, module *mod)
{
	*done = true;
	spin_unlock_irqrestore(&once_lock, *flags);
	once_disable_jump(once_key, mod);
}

bool __do_once_sleepable_start(bool *done)
{
	mutex_lock(&once_mutex);
	if (*done) {
		mutex_unlock(&once_mutex);
		return false;
	}
	return true;
}

void __do_once_sleepable_done(bool *done, static_key *once_key, module *mod)
{
	*done = true;
	mutex_unlock(&once_mutex);
	once_disable_jump(once_key, mod);
}
