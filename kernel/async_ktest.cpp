// Asynchronous calls on the running board: cookie order and waits for a
// cookie, the limit on outstanding calls, and domains the waits over all
// domains leave out.
#include <vorna/async.h>
#include <vorna/completion.h>
#include <vorna/delay.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/wait.h>

namespace {

constexpr unsigned long TIMEOUT = 10 * HZ;

// A call that blocks until released (or, should it wrongly run in its
// scheduler's context, until the timeout, so that the case fails rather than
// hangs).
struct call {
	completion release;
	completion started;
	async_cookie_t cookie;
	bool in_async;
	bool done;
};

void blocking_fn(void *data, async_cookie_t cookie)
{
	auto *c = static_cast<call *>(data);

	c->cookie = cookie;
	c->in_async = current_is_async();
	complete(&c->started);
	wait_for_completion_timeout(&c->release, TIMEOUT);
	WRITE_ONCE(c->done, true);
}

void init_calls(call *calls, int n)
{
	for (int i = 0; i < n; i++) {
		calls[i] = {};
		init_completion(&calls[i].release);
		init_completion(&calls[i].started);
	}
}

struct waiter {
	async_cookie_t cookie;
	call *calls;
	bool done_at_return[2];
	completion finished;
};

int wait_cookie_thread(void *arg)
{
	auto *w = static_cast<waiter *>(arg);

	async_synchronize_cookie(w->cookie);
	for (int i = 0; i < 2; i++)
		w->done_at_return[i] = READ_ONCE(w->calls[i].done);
	complete(&w->finished);
	return 0;
}

// Cookies follow one another; a wait for a cookie returns once every call
// below it finished, whatever later calls do.
void cookie_order()
{
	call c[3];
	async_cookie_t k[3];
	waiter w = {};

	init_calls(c, 3);
	for (int i = 0; i < 3; i++)
		k[i] = async_schedule(blocking_fn, &c[i]);
	KTEST_EXPECT_EQ(k[1], k[0] + 1);
	KTEST_EXPECT_EQ(k[2], k[1] + 1);
	for (int i = 0; i < 3; i++) {
		KTEST_EXPECT(wait_for_completion_timeout(&c[i].started, TIMEOUT));
		KTEST_EXPECT_EQ(c[i].cookie, k[i]);
		KTEST_EXPECT(c[i].in_async);
	}
	KTEST_EXPECT(!current_is_async());

	w.cookie = k[2];
	w.calls = c;
	init_completion(&w.finished);
	KTEST_ASSERT(!IS_ERR(kthread_run(wait_cookie_thread, &w, "ktest-async")));
	// The call waited for and a later-started one finish first; the
	// earliest still runs, so the wait goes on.
	complete(&c[2].release);
	complete(&c[1].release);
	for (unsigned long end = jiffies + TIMEOUT; !READ_ONCE(c[1].done) && time_before(jiffies, end);)
		msleep(1);
	msleep(20);
	KTEST_EXPECT(!completion_done(&w.finished));
	complete(&c[0].release);
	KTEST_EXPECT(wait_for_completion_timeout(&w.finished, TIMEOUT));
	KTEST_EXPECT(w.done_at_return[0] && w.done_at_return[1]);
	async_synchronize_full();
}

// Calls of the limit case: held at a gate until all are scheduled, but one
// run by the scheduler itself is noted and not held.
task_struct *scheduler;
bool gate_open;
DECLARE_WAIT_QUEUE_HEAD(gate);
int ran_deferred;
bool ran_here;
async_cookie_t here_cookie;

void gated_fn(void *, async_cookie_t cookie)
{
	if (get_current() == scheduler) {
		ran_here = true;
		here_cookie = cookie;
		return;
	}
	wait_event(&gate, [] { return READ_ONCE(gate_open); });
	__atomic_fetch_add(&ran_deferred, 1, __ATOMIC_RELAXED);
}

// With more than 32768 calls outstanding, a new one runs at once in its
// caller, with a cookie of its own.
void outstanding_limit()
{
	constexpr int LIMIT = 32768;
	int i, first_here = -1;
	async_cookie_t prev = 0, cookie = 0;

	async_synchronize_full();
	scheduler = get_current();
	gate_open = false;
	ran_deferred = 0;
	for (i = 0; i < LIMIT + 10; i++) {
		ran_here = false;
		cookie = async_schedule(gated_fn, nullptr);
		if (ran_here) {
			first_here = i;
			break;
		}
		prev = cookie;
	}
	// Calls 0 .. LIMIT took the count to LIMIT + 1.
	KTEST_EXPECT_EQ(first_here, LIMIT + 1);
	KTEST_EXPECT_EQ(here_cookie, cookie);
	KTEST_EXPECT_EQ(cookie, prev + 1);

	WRITE_ONCE(gate_open, true);
	wake_up_all(&gate);
	async_synchronize_full();
	KTEST_EXPECT_EQ(__atomic_load_n(&ran_deferred, __ATOMIC_RELAXED), i);
	scheduler = nullptr;
}

ASYNC_DOMAIN_EXCLUSIVE(ktest_exclusive);
ASYNC_DOMAIN(ktest_registered);

int release_later(void *arg)
{
	msleep(50);
	complete(&static_cast<call *>(arg)->release);
	return 0;
}

// A call of an unregistered domain does not hold up the wait over all
// domains; one of a registered domain does.
void exclusive_domain()
{
	call c[2];

	init_calls(c, 2);
	async_schedule_domain(blocking_fn, &c[0], &ktest_exclusive);
	KTEST_EXPECT(wait_for_completion_timeout(&c[0].started, TIMEOUT));
	async_synchronize_full();
	KTEST_EXPECT(!READ_ONCE(c[0].done));
	complete(&c[0].release);
	async_synchronize_full_domain(&ktest_exclusive);
	KTEST_EXPECT(READ_ONCE(c[0].done));

	async_schedule_domain(blocking_fn, &c[1], &ktest_registered);
	KTEST_EXPECT(wait_for_completion_timeout(&c[1].started, TIMEOUT));
	KTEST_ASSERT(!IS_ERR(kthread_run(release_later, &c[1], "ktest-async")));
	async_synchronize_full();
	KTEST_EXPECT(READ_ONCE(c[1].done));
}

}

KTEST_SUITE(async, "workqueue",
	{ "async_cookie_order", cookie_order },
	{ "async_outstanding_limit", outstanding_limit },
	{ "async_exclusive_domain", exclusive_domain },
);
