// RCU sync: the readers' fast path stays off from the first writer's entry
// until one grace period after the last writer's exit.
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/rcu_sync.h>
#include <vorna/string.h>

void rcu_sync_init(rcu_sync *rsp)
{
	memset(rsp, 0, sizeof(*rsp));
	init_waitqueue_head(&rsp->gp_wait);
}

static void rcu_sync_func(rcu_head *rhp)
{
	rcu_sync *rsp = container_of(rhp, &rcu_sync::cb_head);
	unsigned long flags;
	bool requeue = false;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);
	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	spin_lock_irqsave(&rsp->gp_wait.lock, flags);
	if (rsp->gp_count) {
		// A writer came back before the callback ran: it may go on at once.
		WRITE_ONCE(rsp->gp_state, GP_PASSED);
		wake_up_all_locked(&rsp->gp_wait);
	} else if (rsp->gp_state == GP_REPLAY) {
		// An enter and exit completed meanwhile: readers wait one more grace period.
		WRITE_ONCE(rsp->gp_state, GP_EXIT);
		requeue = true;
	} else {
		WRITE_ONCE(rsp->gp_state, GP_IDLE);
	}
	spin_unlock_irqrestore(&rsp->gp_wait.lock, flags);
	// Queued after the unlock: a flavour may run the callback before call_rcu
	// returns. Only this callback moves the state out of exit, so nothing can
	// queue the head meanwhile.
	if (requeue)
		call_rcu(&rsp->cb_head, rcu_sync_func);
}

void rcu_sync_enter(rcu_sync *rsp)
{
	int gp_state;

	spin_lock_irq(&rsp->gp_wait.lock);
	gp_state = rsp->gp_state;
	if (gp_state == GP_IDLE) {
		WRITE_ONCE(rsp->gp_state, GP_ENTER);
		WARN_ON_ONCE(rsp->gp_count);
	}
	rsp->gp_count++;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (gp_state == GP_IDLE) {
		// Every reader that saw the fast path open has left it after this.
		synchronize_rcu();
		rcu_sync_func(&rsp->cb_head);
		return;
	}
	wait_event(&rsp->gp_wait, [rsp] { return READ_ONCE(rsp->gp_state) >= GP_PASSED; });
}

void rcu_sync_exit(rcu_sync *rsp)
{
	bool queue = false;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_IDLE);

	spin_lock_irq(&rsp->gp_wait.lock);
	WARN_ON_ONCE(rsp->gp_count == 0);
	if (!--rsp->gp_count) {
		if (rsp->gp_state == GP_PASSED) {
			WRITE_ONCE(rsp->gp_state, GP_EXIT);
			queue = true;
		} else if (rsp->gp_state == GP_EXIT) {
			WRITE_ONCE(rsp->gp_state, GP_REPLAY);
		}
	}
	spin_unlock_irq(&rsp->gp_wait.lock);
	// After the unlock, as in rcu_sync_func.
	if (queue)
		call_rcu(&rsp->cb_head, rcu_sync_func);
}

void rcu_sync_dtor(rcu_sync *rsp)
{
	int gp_state;

	WARN_ON_ONCE(READ_ONCE(rsp->gp_state) == GP_PASSED);

	spin_lock_irq(&rsp->gp_wait.lock);
	WARN_ON_ONCE(rsp->gp_count);
	if (rsp->gp_state == GP_REPLAY)
		WRITE_ONCE(rsp->gp_state, GP_EXIT);
	gp_state = rsp->gp_state;
	spin_unlock_irq(&rsp->gp_wait.lock);

	if (gp_state != GP_IDLE) {
		rcu_barrier();
		WARN_ON_ONCE(READ_ONCE(rsp->gp_state) != GP_IDLE);
	}
}
