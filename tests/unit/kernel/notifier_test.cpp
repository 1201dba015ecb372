// Notifier chains: order, stop bits, registration rules and the robust walk.
// Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/notifier.h>
#include <vorna/start.h>
#include <warn_record.h>

// The chains as after start-up, from the first test on: this test's own state
// takes the place of the support's, which starts out booting.
int system_state = SYSTEM_RUNNING;

namespace {

// A subscriber that records its calls in one shared trace.
struct sub {
	notifier_entry nb;
	int id;
	int result;			// what the callback returns
	unsigned long refuse_on;	// event on which it returns NOTIFY_BAD instead (0: none)
	bool unregister_self;		// from a raw chain, inside its callback
};

struct call {
	int id;
	unsigned long event;
};

call trace[32];
int ntrace;
raw_notifier_chain *self_chain;

int record(notifier_entry *nb, unsigned long event, void *)
{
	sub *s = container_of(nb, &sub::nb);

	if (ntrace < 32)
		trace[ntrace++] = {s->id, event};
	if (s->unregister_self) {
		EXPECT_EQ(raw_notifier_chain_unregister(self_chain, nb), 0);
	}
	if (s->refuse_on && event == s->refuse_on)
		return NOTIFY_BAD;
	return s->result;
}

sub make(int id, int priority, int result = NOTIFY_OK)
{
	sub s = {};
	s.nb.callback = record;
	s.nb.priority = priority;
	s.id = id;
	s.result = result;
	return s;
}

// The trace as "id/event" pairs, e.g. "2/1 1/1".
const char *trace_text()
{
	static char buf[256];
	unsigned int n = 0;

	for (int i = 0; i < ntrace && n + 12 < sizeof(buf); i++) {
		if (i)
			buf[n++] = ' ';
		buf[n++] = static_cast<char>('0' + trace[i].id);
		buf[n++] = '/';
		buf[n++] = static_cast<char>('0' + trace[i].event);
	}
	buf[n] = 0;
	ntrace = 0;
	return buf;
}

TEST(Notifier, HigherPriorityFirstEqualInRegistrationOrder)
{
	RAW_NOTIFIER_HEAD(chain);
	sub a = make(1, 0), b = make(2, 10), c = make(3, 0), d = make(4, -5), e = make(5, 10);

	sub *all[] = {&a, &b, &c, &d, &e};
	for (sub *s : all)
		ASSERT_EQ(raw_notifier_chain_register(&chain, &s->nb), 0);
	ntrace = 0;
	EXPECT_EQ(raw_notifier_call_chain(&chain, 1, nullptr), NOTIFY_OK);
	EXPECT_STREQ(trace_text(), "2/1 5/1 1/1 3/1 4/1");
}

TEST(Notifier, EveryKindKeepsOrder)
{
	ATOMIC_NOTIFIER_HEAD(atomic);
	BLOCKING_NOTIFIER_HEAD(blocking);
	srcu_notifier_chain srcu;
	sub a[3] = {make(1, 0), make(2, 10), make(3, 0)};
	sub b[3] = {make(1, 0), make(2, 10), make(3, 0)};
	sub c[3] = {make(1, 0), make(2, 10), make(3, 0)};

	srcu_init_notifier_head(&srcu);
	for (int i = 0; i < 3; i++) {
		ASSERT_EQ(atomic_notifier_chain_register(&atomic, &a[i].nb), 0);
		ASSERT_EQ(blocking_notifier_chain_register(&blocking, &b[i].nb), 0);
		ASSERT_EQ(srcu_notifier_chain_register(&srcu, &c[i].nb), 0);
	}
	ntrace = 0;
	EXPECT_EQ(atomic_notifier_call_chain(&atomic, 1, nullptr), NOTIFY_OK);
	EXPECT_STREQ(trace_text(), "2/1 1/1 3/1");
	EXPECT_EQ(blocking_notifier_call_chain(&blocking, 2, nullptr), NOTIFY_OK);
	EXPECT_STREQ(trace_text(), "2/2 1/2 3/2");
	EXPECT_EQ(srcu_notifier_call_chain(&srcu, 3, nullptr), NOTIFY_OK);
	EXPECT_STREQ(trace_text(), "2/3 1/3 3/3");

	EXPECT_EQ(srcu_notifier_chain_unregister(&srcu, &c[1].nb), 0);
	EXPECT_EQ(srcu_notifier_chain_unregister(&srcu, &c[1].nb), -ENOENT);
	srcu_notifier_call_chain(&srcu, 3, nullptr);
	EXPECT_STREQ(trace_text(), "1/3 3/3");
}

TEST(Notifier, RegisteringTwiceWarnsOnceAndChangesNothing)
{
	ATOMIC_NOTIFIER_HEAD(chain);
	sub a = make(1, 0), b = make(2, 0);

	EXPECT_EQ(atomic_notifier_chain_register(&chain, &a.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_register(&chain, &b.nb), 0);
	warn_count = 0;
	EXPECT_EQ(atomic_notifier_chain_register(&chain, &a.nb), -EEXIST);
	EXPECT_EQ(warn_count, 1u);
	// The callback's name, or its address where there is no symbol table.
	const char head[] = "notifier callback ", tail[] = " already registered";
	unsigned int n = 0;
	while (warn_text[n])
		n++;
	ASSERT_GT(n, sizeof(head) + sizeof(tail) - 2);
	for (unsigned int i = 0; i < sizeof(head) - 1; i++)
		EXPECT_EQ(warn_text[i], head[i]) << i;
	for (unsigned int i = 0; i < sizeof(tail) - 1; i++)
		EXPECT_EQ(warn_text[n - (sizeof(tail) - 1) + i], tail[i]) << i;
	ntrace = 0;
	atomic_notifier_call_chain(&chain, 1, nullptr);
	EXPECT_STREQ(trace_text(), "1/1 2/1");
}

TEST(Notifier, UniquePriority)
{
	ATOMIC_NOTIFIER_HEAD(atomic);
	BLOCKING_NOTIFIER_HEAD(blocking);
	sub a = make(1, 5), b = make(2, 5), c = make(3, 6);
	sub x = make(1, 5), y = make(2, 5);

	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&atomic, &a.nb), 0);
	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&atomic, &b.nb), -EBUSY);
	EXPECT_EQ(atomic_notifier_chain_register_unique_prio(&atomic, &c.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_register_unique_prio(&blocking, &x.nb), 0);
	EXPECT_EQ(blocking_notifier_chain_register_unique_prio(&blocking, &y.nb), -EBUSY);
	ntrace = 0;
	atomic_notifier_call_chain(&atomic, 1, nullptr);
	blocking_notifier_call_chain(&blocking, 2, nullptr);
	EXPECT_STREQ(trace_text(), "3/1 1/1 1/2");
}

TEST(Notifier, UnregisterUnknownIsENOENT)
{
	RAW_NOTIFIER_HEAD(raw);
	ATOMIC_NOTIFIER_HEAD(atomic);
	BLOCKING_NOTIFIER_HEAD(blocking);
	sub a = make(1, 0), b = make(2, 0), c = make(3, 0);

	EXPECT_EQ(raw_notifier_chain_unregister(&raw, &a.nb), -ENOENT);
	EXPECT_EQ(atomic_notifier_chain_unregister(&atomic, &a.nb), -ENOENT);
	EXPECT_EQ(blocking_notifier_chain_unregister(&blocking, &a.nb), -ENOENT);

	sub *all[] = {&a, &b, &c};
	for (sub *s : all)
		EXPECT_EQ(raw_notifier_chain_register(&raw, &s->nb), 0);
	EXPECT_EQ(raw_notifier_chain_unregister(&raw, &b.nb), 0);
	EXPECT_EQ(raw_notifier_chain_unregister(&raw, &b.nb), -ENOENT);
	EXPECT_EQ(raw_notifier_chain_unregister(&raw, &c.nb), 0);	// the tail
	ntrace = 0;
	raw_notifier_call_chain(&raw, 1, nullptr);
	EXPECT_STREQ(trace_text(), "1/1");

	EXPECT_EQ(atomic_notifier_chain_register(&atomic, &b.nb), 0);
	EXPECT_FALSE(atomic_notifier_call_chain_is_empty(&atomic));
	EXPECT_EQ(atomic_notifier_chain_unregister(&atomic, &b.nb), 0);
	EXPECT_TRUE(atomic_notifier_call_chain_is_empty(&atomic));
}

TEST(Notifier, StopBitEndsTheWalk)
{
	struct {
		int results[3];
		int ret;
		const char *called;
	} cases[] = {
		{{NOTIFY_OK, NOTIFY_STOP, NOTIFY_OK}, NOTIFY_STOP, "1/1 2/1"},
		{{NOTIFY_BAD, NOTIFY_OK, NOTIFY_OK}, NOTIFY_BAD, "1/1"},
		{{NOTIFY_OK, NOTIFY_OK, NOTIFY_DONE}, NOTIFY_DONE, "1/1 2/1 3/1"},	// the last result
		{{NOTIFY_DONE, notifier_from_errno(-ENOMEM), NOTIFY_OK},
		 notifier_from_errno(-ENOMEM), "1/1 2/1"},
	};

	for (auto &t : cases) {
		BLOCKING_NOTIFIER_HEAD(chain);
		sub s[3] = {make(1, 3, t.results[0]), make(2, 2, t.results[1]),
			    make(3, 1, t.results[2])};
		for (sub &e : s)
			EXPECT_EQ(blocking_notifier_chain_register(&chain, &e.nb), 0);
		ntrace = 0;
		EXPECT_EQ(blocking_notifier_call_chain(&chain, 1, nullptr), t.ret);
		EXPECT_STREQ(trace_text(), t.called);
	}

	BLOCKING_NOTIFIER_HEAD(empty);
	EXPECT_EQ(blocking_notifier_call_chain(&empty, 1, nullptr), NOTIFY_DONE);
	EXPECT_EQ(blocking_notifier_call_chain_robust(&empty, 1, 2, nullptr), NOTIFY_DONE);
}

TEST(Notifier, CallbackMayUnregisterItself)
{
	RAW_NOTIFIER_HEAD(chain);
	sub a = make(1, 3), b = make(2, 2), c = make(3, 1);

	b.unregister_self = true;
	self_chain = &chain;
	sub *all[] = {&a, &b, &c};
	for (sub *s : all)
		EXPECT_EQ(raw_notifier_chain_register(&chain, &s->nb), 0);
	ntrace = 0;
	raw_notifier_call_chain(&chain, 1, nullptr);
	EXPECT_STREQ(trace_text(), "1/1 2/1 3/1");
	raw_notifier_call_chain(&chain, 1, nullptr);
	EXPECT_STREQ(trace_text(), "1/1 3/1");
}

TEST(Notifier, RobustWalkRollsBackThoseBeforeTheRefusal)
{
	RAW_NOTIFIER_HEAD(raw);
	BLOCKING_NOTIFIER_HEAD(blocking);
	sub r[4] = {make(1, 4), make(2, 3), make(3, 2), make(4, 1)};
	sub b[4] = {make(1, 4), make(2, 3), make(3, 2), make(4, 1)};

	r[2].refuse_on = 1;
	b[2].refuse_on = 1;
	b[2].result = NOTIFY_OK;
	for (int i = 0; i < 4; i++) {
		EXPECT_EQ(raw_notifier_chain_register(&raw, &r[i].nb), 0);
		EXPECT_EQ(blocking_notifier_chain_register(&blocking, &b[i].nb), 0);
	}
	ntrace = 0;
	EXPECT_EQ(raw_notifier_call_chain_robust(&raw, 1, 2, nullptr), NOTIFY_BAD);
	EXPECT_STREQ(trace_text(), "1/1 2/1 3/1 1/2 2/2");
	EXPECT_EQ(blocking_notifier_call_chain_robust(&blocking, 1, 2, nullptr), NOTIFY_BAD);
	EXPECT_STREQ(trace_text(), "1/1 2/1 3/1 1/2 2/2");

	// No refusal: no rollback.
	r[2].refuse_on = 0;
	EXPECT_EQ(raw_notifier_call_chain_robust(&raw, 1, 2, nullptr), NOTIFY_OK);
	EXPECT_STREQ(trace_text(), "1/1 2/1 3/1 4/1");

	// The rollback itself stops at a stop bit.
	r[0].refuse_on = 2;
	r[2].refuse_on = 1;
	EXPECT_EQ(raw_notifier_call_chain_robust(&raw, 1, 2, nullptr), NOTIFY_BAD);
	EXPECT_STREQ(trace_text(), "1/1 2/1 3/1 1/2");
}

TEST(Notifier, ErrnoRoundTrip)
{
	EXPECT_EQ(notifier_from_errno(0), NOTIFY_OK);
	EXPECT_EQ(notifier_from_errno(-EINVAL), 0x8000 | (1 + EINVAL));
	static const int errs[] = {0, -EPERM, -EINVAL, -ENOMEM, -EBUSY, -ENOSPC};
	for (int e : errs)
		EXPECT_EQ(notifier_to_errno(notifier_from_errno(e)), e) << e;
	EXPECT_EQ(notifier_to_errno(NOTIFY_STOP), 0);
	EXPECT_EQ(notifier_to_errno(NOTIFY_BAD), -1);
	EXPECT_EQ(notifier_to_errno(NOTIFY_DONE), 0);
}

rw_semaphore *walked_sem;
bool held_for_reading;

int check_read_held(notifier_entry *, unsigned long, void *)
{
	// Held, by readers: a second reader gets in, a writer does not.
	held_for_reading = rwsem_is_locked(walked_sem) && !down_write_trylock(walked_sem) &&
			   down_read_trylock(walked_sem);
	if (held_for_reading)
		up_read(walked_sem);
	return NOTIFY_OK;
}

TEST(Notifier, BlockingWalkHoldsTheSemaphoreForReading)
{
	BLOCKING_NOTIFIER_HEAD(chain);
	notifier_entry nb = {check_read_held, nullptr, 0};

	EXPECT_EQ(blocking_notifier_chain_register(&chain, &nb), 0);
	walked_sem = &chain.rwsem;
	blocking_notifier_call_chain(&chain, 1, nullptr);
	EXPECT_TRUE(held_for_reading);
	EXPECT_FALSE(rwsem_is_locked(&chain.rwsem));
}

die_args seen;
int seen_val;

int die_cb(notifier_entry *, unsigned long val, void *data)
{
	seen = *static_cast<die_args *>(data);
	seen_val = static_cast<int>(val);
	return NOTIFY_STOP;
}

TEST(Notifier, DieChain)
{
	notifier_entry nb = {die_cb, nullptr, 0};
	pt_regs *regs = reinterpret_cast<pt_regs *>(0x1000);

	EXPECT_EQ(notify_die(1, "nothing", regs, 0, 0, 0), NOTIFY_DONE);
	ASSERT_EQ(register_die_notifier(&nb), 0);
	EXPECT_EQ(notify_die(3, "Oops", regs, 7, 9, 11), NOTIFY_STOP);
	EXPECT_EQ(seen_val, 3);
	EXPECT_STREQ(seen.str, "Oops");
	EXPECT_EQ(seen.regs, regs);
	EXPECT_EQ(seen.err, 7);
	EXPECT_EQ(seen.trapnr, 9);
	EXPECT_EQ(seen.signr, 11);
	EXPECT_EQ(unregister_die_notifier(&nb), 0);
	EXPECT_EQ(unregister_die_notifier(&nb), -ENOENT);
	EXPECT_EQ(notify_die(1, "nothing", regs, 0, 0, 0), NOTIFY_DONE);
}

} // namespace
