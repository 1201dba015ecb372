// The generic interrupt layer over the real descriptor table, driven by a chip
// that records every operation: flow-handler orders, descriptor ranges, the
// disable depth, handler installation and removal, threaded oneshot lines,
// spurious detection, resend, trigger type, wake-up, affinity and boot options.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <arch/irqflags.h>
#include <test_support.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/interrupt.h>
#include <vorna/irqdomain.h>
#include <vorna/jiffies.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <warn_record.h>

#include "irqcore_env.h"
#include "kernel/irq/internals.h"

extern bool irqhandler_duration_check_enabled;

namespace {

std::vector<std::string> calls;
std::mutex calls_lock;	// handler threads record too

void rec(const char *what)
{
	std::lock_guard<std::mutex> g(calls_lock);
	calls.push_back(what);
}
void c_ack(irq_data *) { rec("ack"); }
void c_mask(irq_data *) { rec("mask"); }
void c_unmask(irq_data *) { rec("unmask"); }
void c_mask_ack(irq_data *) { rec("mask_ack"); }
void c_eoi(irq_data *) { rec("eoi"); }
unsigned int c_startup(irq_data *) { rec("startup"); return 0; }
void c_shutdown(irq_data *) { rec("shutdown"); }
int retrigger_result;
int c_retrigger(irq_data *) { rec("retrigger"); return retrigger_result; }
int set_type_result;
int c_set_type(irq_data *d, unsigned int type) { rec("set_type"); return set_type_result; }
int set_affinity_result;
int c_set_affinity(irq_data *d, const cpumask *m, bool force)
{
	rec(force ? "set_affinity force" : "set_affinity");
	irq_data_update_effective_affinity(d, m);
	return set_affinity_result;
}

// Acknowledge, mask and unmask as separate steps.
irq_chip rec_chip = {
	.name = "rec",
	.irq_ack = c_ack,
	.irq_mask = c_mask,
	.irq_unmask = c_unmask,
	.irq_eoi = c_eoi,
	.irq_set_affinity = c_set_affinity,
	.irq_retrigger = c_retrigger,
	.irq_set_type = c_set_type,
};

// A chip with a combined mask-and-acknowledge and its own start-up.
irq_chip mask_ack_chip = {
	.name = "mask_ack",
	.irq_startup = c_startup,
	.irq_shutdown = c_shutdown,
	.irq_ack = c_ack,
	.irq_mask = c_mask,
	.irq_mask_ack = c_mask_ack,
	.irq_unmask = c_unmask,
	.irq_eoi = c_eoi,
};

irq_chip eoi_threaded_chip = {
	.name = "eoi_threaded",
	.irq_mask = c_mask,
	.irq_unmask = c_unmask,
	.irq_eoi = c_eoi,
	.flags = CHIPF_EOI_THREADED,
};

irqreturn_t handler_result = IRQ_CLAIMED;
int handler_runs;
irqreturn_t h_record(int irq, void *cookie)
{
	handler_runs++;
	rec("handler");
	return handler_result;
}

int cookie_a, cookie_b;

class IrqCore : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Boot builds the table once; each test starts from a fresh one.
		for (unsigned int i = 0; i < NR_IRQS; i++) {
			irq_desc *desc = irq_to_desc(i);
			desc->irq_common_data.state = 0;
			atomic_set(&desc->thread_handled_count, 0);
			desc->thread_handled_seen = 0;
		}
		early_irq_init();
		irq_free_descs(0, NR_IRQS);
		calls.clear();
		handler_result = IRQ_CLAIMED;
		handler_runs = 0;
		retrigger_result = 0;
		set_type_result = 0;
		set_affinity_result = IRQ_SET_MASK_OK;
		warn_count = 0;
		warn_text[0] = '\0';
		test_log_clear();
		test_alloc_reset();
		jiffies = 1000;
		test_irqs_disabled = false;
		irqhandler_duration_check_enabled = false;
		live = test_alloc_live();
	}
	void TearDown() override
	{
		EXPECT_EQ(test_alloc_live(), live);
		EXPECT_EQ(test_locks_held(), 0);
		EXPECT_EQ(env_threads_alive, 0);
	}
	// A fresh line with the chip and flow handler.
	unsigned int line(irq_chip *chip, irq_flow_handler_t flow)
	{
		int irq = __irq_alloc_descs(-1, 16, 1, -1, nullptr, nullptr);
		EXPECT_GE(irq, 16);
		irq_set_chip_and_handler(irq, chip, flow);
		return irq;
	}
	// One interrupt as the board's entry delivers it.
	void fire(unsigned int irq)
	{
		unsigned long flags;
		local_irq_save(flags);
		EXPECT_EQ(generic_handle_irq(irq), 0);
		local_irq_restore(flags);
	}
	std::vector<std::string> take()
	{
		std::lock_guard<std::mutex> g(calls_lock);
		std::vector<std::string> c;
		c.swap(calls);
		return c;
	}
	long live;
};

using V = std::vector<std::string>;

TEST_F(IrqCore, UnknownNumbersHaveNoDescriptor)
{
	EXPECT_EQ(irq_to_desc(NR_IRQS), nullptr);
	EXPECT_EQ(generic_handle_irq(300), -EINVAL);
	EXPECT_EQ(request_irq(300, h_record, 0, "x", nullptr), -EINVAL);
	EXPECT_EQ(free_irq(300, nullptr), nullptr);
	EXPECT_EQ(__disable_irq_nosync(256), -EINVAL);
	EXPECT_EQ(irq_set_chip(256, &rec_chip), -EINVAL);
	EXPECT_EQ(request_irq(IRQ_NOTCONNECTED, h_record, 0, "x", nullptr), -ENOTCONN);
}

TEST_F(IrqCore, RangeAllocation)
{
	EXPECT_EQ(__irq_alloc_descs(-1, 16, 4, -1, nullptr, nullptr), 16);
	EXPECT_EQ(__irq_alloc_descs(-1, 16, 4, -1, nullptr, nullptr), 20);
	EXPECT_EQ(irq_get_next_irq(0), 16u);
	EXPECT_EQ(irq_get_next_irq(19), 19u);
	EXPECT_EQ(irq_get_next_irq(24), irq_get_nr_irqs());

	struct {
		int irq;
		unsigned int from, cnt;
		int want;
	} cases[] = {
		{-1, 16, 0, -EINVAL},		// nothing asked for
		{10, 16, 1, -EINVAL},		// fixed number below the search start
		{17, 0, 1, -EEXIST},		// taken, though numbers above are free
		{24, 0, 2, 24},			// fixed and free
		{-1, 250, 8, -ENOSPC},		// no run fits below the table's end
		{-1, 0, NR_IRQS + 1, -ENOSPC},
	};
	for (auto &c : cases)
		EXPECT_EQ(__irq_alloc_descs(c.irq, c.from, c.cnt, -1, nullptr, nullptr), c.want)
			<< c.irq << " " << c.from << " " << c.cnt;

	// Freeing restores the defaults and the numbers can be had again.
	irq_set_chip_and_handler(16, &rec_chip, handle_level_irq);
	irq_free_descs(16, 4);
	irq_desc *desc = irq_to_desc(17);
	EXPECT_EQ(desc->handle_irq, handle_bad_irq);
	EXPECT_EQ(desc->irq_data.chip, &no_irq_chip);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_EQ(desc->irq_common_data.state & (IRQST_DISABLED | IRQST_MASKED), IRQST_DISABLED | IRQST_MASKED);
	EXPECT_EQ(__irq_alloc_descs(16, 16, 4, -1, nullptr, nullptr), 16);
	// Out-of-range frees do nothing.
	irq_free_descs(250, 10);
	EXPECT_EQ(irq_get_next_irq(16), 16u);
}

TEST_F(IrqCore, LineLimitStaysWithinTheTable)
{
	EXPECT_EQ(irq_set_nr_irqs(1000), NR_IRQS);
	EXPECT_EQ(irq_get_nr_irqs(), NR_IRQS);
	EXPECT_EQ(irq_get_next_irq(300), NR_IRQS);

	EXPECT_EQ(irq_set_nr_irqs(24), 24u);
	EXPECT_EQ(__irq_alloc_descs(-1, 20, 8, -1, nullptr, nullptr), -ENOMEM);
	EXPECT_EQ(__irq_alloc_descs(-1, 20, 4, -1, nullptr, nullptr), 20);
	irq_free_descs(20, 4);
	EXPECT_EQ(irq_set_nr_irqs(NR_IRQS), NR_IRQS);
}

// The chip operations each flow handler issues around one handled interrupt.
TEST_F(IrqCore, FlowHandlerChipOrder)
{
	struct {
		const char *name;
		irq_chip *chip;
		irq_flow_handler_t flow;
		V want;
	} cases[] = {
		{"level", &rec_chip, handle_level_irq, {"mask", "ack", "handler", "unmask"}},
		{"level, mask_ack", &mask_ack_chip, handle_level_irq, {"mask_ack", "handler", "unmask"}},
		{"edge", &rec_chip, handle_edge_irq, {"ack", "handler"}},
		{"fasteoi", &rec_chip, handle_fasteoi_irq, {"handler", "eoi"}},
		{"simple", &rec_chip, handle_simple_irq, {"handler"}},
		{"percpu", &rec_chip, handle_percpu_irq, {"ack", "handler", "eoi"}},
	};
	for (auto &c : cases) {
		unsigned int irq = line(c.chip, c.flow);
		ASSERT_EQ(request_irq(irq, h_record, 0, c.name, &cookie_a), 0) << c.name;
		calls.clear();
		fire(irq);
		EXPECT_EQ(take(), c.want) << c.name;
		EXPECT_EQ(irq_to_desc(irq)->total_count, c.flow == handle_percpu_irq ? 0u : 1u) << c.name;
		EXPECT_EQ(irq_to_desc(irq)->cpu_counts[0], 1u) << c.name;
		free_irq(irq, &cookie_a);
		irq_free_descs(irq, 1);
	}
	EXPECT_EQ(warn_count, 0u);
}

// Without a handler the interrupt is kept pending and the line masked.
TEST_F(IrqCore, InterruptWithoutActionIsPending)
{
	struct {
		irq_flow_handler_t flow;
		V want;
	} cases[] = {
		{handle_level_irq, {"mask", "ack"}},
		{handle_edge_irq, {"mask", "ack"}},
		{handle_fasteoi_irq, {"mask", "eoi"}},
		{handle_simple_irq, {}},
	};
	for (auto &c : cases) {
		unsigned int irq = line(&rec_chip, c.flow);
		irq_to_desc(irq)->irq_common_data.state &= ~IRQST_MASKED;
		calls.clear();
		fire(irq);
		EXPECT_EQ(take(), c.want);
		EXPECT_TRUE(irq_to_desc(irq)->core_state & IRQS_PENDING);
		irq_free_descs(irq, 1);
	}
}

// Installing a handler on an edge line replays the edge that arrived before.
TEST_F(IrqCore, EdgeBeforeHandlerIsReplayedOnStartup)
{
	unsigned int irq = line(&rec_chip, handle_edge_irq);
	retrigger_result = 1;
	fire(irq);
	calls.clear();
	ASSERT_EQ(request_irq(irq, h_record, 0, "late", &cookie_a), 0);
	EXPECT_EQ(take(), V({"unmask", "set_affinity", "retrigger"}));
	irq_desc *desc = irq_to_desc(irq);
	EXPECT_FALSE(desc->core_state & IRQS_PENDING);
	EXPECT_TRUE(desc->core_state & IRQS_REPLAY);
	fire(irq);	// the replayed edge
	EXPECT_FALSE(desc->core_state & IRQS_REPLAY);
	EXPECT_EQ(handler_runs, 1);
	free_irq(irq, &cookie_a);
}

// An edge that arrives while the actions run is handled by a second pass.
unsigned int reraise_irq;
irqreturn_t h_reraise(int irq, void *cookie)
{
	rec("handler");
	if (handler_runs++ == 0)
		generic_handle_irq(reraise_irq);
	return IRQ_CLAIMED;
}

TEST_F(IrqCore, SecondEdgeDuringHandlerRunsActionsAgain)
{
	reraise_irq = line(&rec_chip, handle_edge_irq);
	ASSERT_EQ(request_irq(reraise_irq, h_reraise, 0, "edge", &cookie_a), 0);
	calls.clear();
	fire(reraise_irq);
	EXPECT_EQ(take(), V({"ack", "handler", "mask", "ack", "unmask", "handler"}));
	EXPECT_EQ(handler_runs, 2);
	free_irq(reraise_irq, &cookie_a);
}

TEST_F(IrqCore, DisableDepth)
{
	unsigned int irq = line(&mask_ack_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	ASSERT_EQ(request_irq(irq, h_record, 0, "dev", &cookie_a), 0);
	EXPECT_EQ(desc->depth, 0u);

	struct {
		bool disable;
		unsigned int depth;
		bool disabled;
	} steps[] = {
		{true, 1, true}, {true, 2, true}, {false, 1, true}, {false, 0, false},
	};
	for (auto &s : steps) {
		if (s.disable)
			disable_irq(irq);
		else
			enable_irq(irq);
		EXPECT_EQ(desc->depth, s.depth);
		EXPECT_EQ(irqd_irq_disabled(&desc->irq_data), s.disabled);
	}
	EXPECT_EQ(warn_count, 0u);
	enable_irq(irq);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_STREQ(warn_text, ("Unbalanced enable for IRQ " + std::to_string(irq) + "\n").c_str());

	// A disabled level line keeps the interrupt pending and masked.
	disable_irq(irq);
	calls.clear();
	fire(irq);
	EXPECT_EQ(take(), V({"mask_ack"}));
	EXPECT_EQ(handler_runs, 0);
	free_irq(irq, &cookie_a);
}

// A lazily disabled edge line stays unmasked until its next interrupt; enabling
// it replays that interrupt.
TEST_F(IrqCore, LazyDisableMasksOnNextInterruptAndReplays)
{
	unsigned int irq = line(&rec_chip, handle_edge_irq);
	ASSERT_EQ(request_irq(irq, h_record, 0, "dev", &cookie_a), 0);
	retrigger_result = 1;
	calls.clear();
	disable_irq(irq);
	EXPECT_EQ(take(), V());
	fire(irq);
	EXPECT_EQ(take(), V({"mask", "ack"}));
	enable_irq(irq);
	EXPECT_EQ(take(), V({"unmask", "retrigger"}));
	EXPECT_EQ(handler_runs, 0);
	free_irq(irq, &cookie_a);
}

TEST_F(IrqCore, NoAutoEnableStartsOnEnable)
{
	unsigned int irq = line(&mask_ack_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	calls.clear();
	ASSERT_EQ(request_irq(irq, h_record, IRQR_NO_AUTOEN, "dev", &cookie_a), 0);
	EXPECT_EQ(take(), V());
	EXPECT_EQ(desc->depth, 1u);
	enable_irq(irq);
	EXPECT_EQ(take(), V({"startup"}));
	EXPECT_TRUE(desc->settings & IRQ_NOPROBE);
	free_irq(irq, &cookie_a);
}

TEST_F(IrqCore, FreeReturnsNameAndShutsDownTheLastAction)
{
	unsigned int irq = line(&mask_ack_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	ASSERT_EQ(request_irq(irq, h_record, IRQR_SHARED, "first", &cookie_a), 0);
	ASSERT_EQ(request_irq(irq, h_record, IRQR_SHARED, "second", &cookie_b), 0);
	calls.clear();

	EXPECT_EQ(free_irq(irq, &live), nullptr);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_STREQ(warn_text, ("Trying to free already-free IRQ " + std::to_string(irq) + "\n").c_str());

	EXPECT_STREQ(static_cast<const char *>(free_irq(irq, &cookie_a)), "first");
	EXPECT_EQ(take(), V());
	EXPECT_TRUE(irqd_is_started(&desc->irq_data));
	EXPECT_STREQ(static_cast<const char *>(free_irq(irq, &cookie_b)), "second");
	EXPECT_EQ(take(), V({"shutdown"}));
	EXPECT_FALSE(irqd_is_started(&desc->irq_data));
	EXPECT_EQ(desc->action, nullptr);

	ASSERT_EQ(request_irq(irq, h_record, 0, "again", &cookie_a), 0);
	EXPECT_EQ(take(), V({"startup"}));
	EXPECT_STREQ(static_cast<const char *>(free_irq(irq, &cookie_a)), "again");
}

TEST_F(IrqCore, RequestRefusals)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	std::string n = std::to_string(irq);

	EXPECT_EQ(request_irq(irq, h_record, IRQR_SHARED, "x", nullptr), -EINVAL);
	EXPECT_EQ(request_irq(irq, h_record, IRQR_SHARED | IRQR_NO_AUTOEN, "x", &cookie_a), -EINVAL);
	EXPECT_EQ(request_irq(irq, h_record, IRQR_COND_SUSPEND, "x", &cookie_a), -EINVAL);
	EXPECT_EQ(request_threaded_irq(irq, nullptr, nullptr, 0, "x", &cookie_a), -EINVAL);
	EXPECT_EQ(test_alloc_live(), live);	// refused before anything was allocated

	ASSERT_EQ(request_irq(irq, h_record, IRQR_SHARED | IRQ_TYPE_LEVEL_HIGH, "a", &cookie_a), 0);
	test_log_clear();
	EXPECT_EQ(request_irq(irq, h_record, IRQR_SHARED | IRQ_TYPE_EDGE_RISING, "b", &cookie_b), -EBUSY);
	EXPECT_STREQ(test_log_text(), ("genirq: Flags mismatch irq " + n + ". 00000081 (b) vs. 00000084 (a)\n").c_str());
	test_log_clear();
	EXPECT_EQ(request_irq(irq, h_record, IRQR_SHARED | IRQR_PROBE_SHARED | IRQ_TYPE_EDGE_RISING, "b", &cookie_b),
		  -EBUSY);
	EXPECT_STREQ(test_log_text(), "");
	EXPECT_EQ(request_irq(irq, h_record, 0, "c", &cookie_b), -EBUSY);
	free_irq(irq, &cookie_a);

	// A line without a chip, and a line closed to requests.
	unsigned int bare = __irq_alloc_descs(-1, 16, 1, -1, nullptr, nullptr);
	EXPECT_EQ(request_irq(bare, h_record, 0, "x", &cookie_a), -ENOSYS);
	irq_set_status_flags(irq, IRQ_NOREQUEST);
	EXPECT_EQ(request_irq(irq, h_record, 0, "x", &cookie_a), -EINVAL);
	EXPECT_EQ(test_alloc_live(), live);
}

TEST_F(IrqCore, ThreadOnlyRequestNeedsOneshot)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	EXPECT_EQ(request_threaded_irq(irq, nullptr, h_record, 0, "th", &cookie_a), -EINVAL);
	EXPECT_STREQ(test_log_text(), ("genirq: Threaded irq requested with handler=NULL and !ONESHOT for th (irq " +
				       std::to_string(irq) + ")\n").c_str());
	EXPECT_EQ(env_threads_alive, 0);
}

// An unhandled line: more than 99,900 of 100,000 interrupts nobody claimed.
TEST_F(IrqCore, UnhandledLineIsReportedAndDisabled)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	ASSERT_EQ(request_irq(irq, h_record, 0, "deaf", &cookie_a), 0);
	std::string n = std::to_string(irq);

	// Exactly 99,900 unhandled: the window restarts and nothing happens.
	for (int i = 0; i < 100000; i++) {
		handler_result = i < 99900 ? IRQ_UNHANDLED : IRQ_CLAIMED;
		fire(irq);
	}
	EXPECT_FALSE(desc->core_state & IRQS_SPURIOUS_OFF);
	EXPECT_EQ(desc->count, 0u);
	EXPECT_EQ(desc->unhandled, 0u);
	EXPECT_EQ(env_timer_arms, 0u);

	handler_result = IRQ_UNHANDLED;
	for (int i = 0; i < 99999; i++)
		fire(irq);
	test_log_clear();
	fire(irq);
	std::string want = "irq " + n + ": nobody cared (try booting with the \"irqpoll\" option)\nhandlers:\n";
	EXPECT_EQ(std::string(test_log_text()).substr(0, want.size()), want);
	EXPECT_NE(strstr(test_log_text(), ("Disabling IRQ #" + n + "\n").c_str()), nullptr);
	EXPECT_TRUE(desc->core_state & IRQS_SPURIOUS_OFF);
	EXPECT_EQ(desc->depth, 1u);
	EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));
	EXPECT_EQ(env_timer_arms, 1u);
	EXPECT_EQ(env_timer_expires, jiffies + 10);

	// The poll timer would run the line's handlers while it is off.
	env_timer_arms = 0;
	free_irq(irq, &cookie_a);
}

// The detector's disable changes the line's state as every other disable does:
// under the descriptor lock, which the counting before it does without.
TEST_F(IrqCore, DetectorDisablesTheLineUnderTheDescriptorLock)
{
	static irq_desc *watched;
	static int disables, disables_locked;
	static irq_chip chip = rec_chip;
	chip.irq_disable = [](irq_data *) {
		disables++;
		disables_locked += raw_spin_is_locked(&watched->lock);
	};
	unsigned int irq = line(&chip, handle_level_irq);
	watched = irq_to_desc(irq);
	ASSERT_EQ(request_irq(irq, h_record, 0, "deaf", &cookie_a), 0);
	handler_result = IRQ_UNHANDLED;
	watched->count = 99999;
	watched->unhandled = 99999;
	watched->last_unhandled = jiffies;
	disables = disables_locked = 0;
	fire(irq);
	ASSERT_TRUE(watched->core_state & IRQS_SPURIOUS_OFF);
	EXPECT_EQ(disables, 1);
	EXPECT_EQ(disables_locked, 1);
	EXPECT_FALSE(raw_spin_is_locked(&watched->lock));
	env_timer_arms = 0;
	free_irq(irq, &cookie_a);
}

// A shared line switched off by the detector is polled from the timer, handlers
// and all, and a new sharer gives it back its interrupts.
TEST_F(IrqCore, SpuriousOffLineIsPolledAndANewSharerReenablesIt)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	ASSERT_EQ(request_irq(irq, h_record, IRQR_SHARED, "deaf", &cookie_a), 0);
	handler_result = IRQ_UNHANDLED;
	desc->count = 99999;
	desc->unhandled = 99999;
	desc->last_unhandled = jiffies;
	env_timer_arms = 0;
	fire(irq);
	ASSERT_TRUE(desc->core_state & IRQS_SPURIOUS_OFF);
	ASSERT_EQ(env_timer_arms, 1u);

	// The poll runs the disabled line's handlers and keeps the timer going.
	handler_runs = 0;
	handler_result = IRQ_CLAIMED;
	jiffies = jiffies + 10;
	env_timer->callback(env_timer);
	EXPECT_EQ(handler_runs, 1);
	EXPECT_EQ(env_timer_arms, 2u);
	EXPECT_EQ(env_timer_expires, jiffies + 10);
	EXPECT_TRUE(irqd_irq_disabled(&desc->irq_data));

	ASSERT_EQ(request_irq(irq, h_record, IRQR_SHARED, "second", &cookie_b), 0);
	EXPECT_FALSE(desc->core_state & IRQS_SPURIOUS_OFF);
	EXPECT_EQ(desc->depth, 0u);
	EXPECT_FALSE(irqd_irq_disabled(&desc->irq_data));
	handler_runs = 0;
	env_timer->callback(env_timer);		// nothing left to poll
	EXPECT_EQ(handler_runs, 0);
	fire(irq);
	EXPECT_EQ(handler_runs, 2);
	free_irq(irq, &cookie_a);
	free_irq(irq, &cookie_b);
}

TEST_F(IrqCore, SpacedUnhandledInterruptsNeverAccumulate)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	ASSERT_EQ(request_irq(irq, h_record, 0, "slow", &cookie_a), 0);
	handler_result = IRQ_UNHANDLED;
	for (int i = 0; i < 5; i++) {
		jiffies = jiffies + 11;
		fire(irq);
		EXPECT_EQ(desc->unhandled, 1u);
	}
	fire(irq);	// within 100 ms of the previous one
	EXPECT_EQ(desc->unhandled, 2u);
	free_irq(irq, &cookie_a);
}

// A threaded handler's primary only wakes the thread: whether the device was
// the source is judged at the next interrupt.
TEST_F(IrqCore, DeferredSpuriousDetectionForThreadWakeups)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	ASSERT_EQ(request_irq(irq, h_record, IRQR_SHARED, "dev", &cookie_a), 0);
	handler_result = IRQ_WAKE_THREAD;

	note_interrupt(desc, IRQ_WAKE_THREAD);
	EXPECT_EQ(desc->thread_handled_seen, 0x80000000u);	// only armed
	EXPECT_EQ(desc->unhandled, 0u);
	atomic_inc(&desc->thread_handled_count);
	note_interrupt(desc, IRQ_WAKE_THREAD);		// a thread handled one meanwhile
	EXPECT_EQ(desc->unhandled, 0u);
	note_interrupt(desc, IRQ_WAKE_THREAD);		// none since
	EXPECT_EQ(desc->unhandled, 1u);
	note_interrupt(desc, IRQ_WAKE_THREAD | IRQ_CLAIMED);
	EXPECT_EQ(desc->thread_handled_seen & 0x80000000u, 0u);
	free_irq(irq, &cookie_a);
}

// Bogus handler results are reported a hundred times per boot, then ignored.
TEST_F(IrqCore, BogusResultsAreReportedAHundredTimes)
{
	unsigned int irq = line(&rec_chip, handle_edge_irq);
	ASSERT_EQ(request_irq(irq, h_record, 0, "bogus", &cookie_a), 0);
	handler_result = 4;
	std::string want = "irq event " + std::to_string(irq) + ": bogus return value 4\nhandlers:\n";
	for (int i = 0; i < 100; i++) {
		test_log_clear();
		fire(irq);
		ASSERT_EQ(std::string(test_log_text()).substr(0, want.size()), want) << i;
	}
	test_log_clear();
	fire(irq);
	EXPECT_STREQ(test_log_text(), "");
	EXPECT_EQ(irq_to_desc(irq)->unhandled, 0u);	// not counted as unhandled either
	free_irq(irq, &cookie_a);
}

// "irqfixup": an interrupt nobody claimed makes the other shared lines' handlers
// run, and one of them claiming it keeps the line from counting it unhandled.
// "irqpoll" also polls after handled interrupts of actions that ask for it.
int polled_runs;
irqreturn_t h_polled(int irq, void *cookie)
{
	polled_runs++;
	return IRQ_CLAIMED;
}

TEST_F(IrqCore, MisroutedInterruptsAreLookedForOnOtherSharedLines)
{
	unsigned int deaf = line(&rec_chip, handle_edge_irq);
	unsigned int other = line(&rec_chip, handle_edge_irq);
	unsigned int alone = line(&rec_chip, handle_edge_irq);
	ASSERT_EQ(request_irq(deaf, h_record, IRQR_SHARED, "deaf", &cookie_a), 0);
	ASSERT_EQ(request_irq(other, h_polled, IRQR_SHARED, "other", &cookie_b), 0);
	ASSERT_EQ(request_irq(alone, h_polled, 0, "alone", &cookie_b), 0);	// not shared: never polled
	handler_result = IRQ_UNHANDLED;
	polled_runs = 0;

	struct {
		int mode;
		u32 flags;
		irqreturn_t result;
		int polled;
		unsigned int unhandled;
	} cases[] = {
		{ 0, 0, IRQ_UNHANDLED, 0, 1 },
		{ 1, 0, IRQ_UNHANDLED, 1, 0 },
		{ 1, IRQR_IRQPOLL, IRQ_CLAIMED, 0, 0 },
		{ 2, 0, IRQ_CLAIMED, 0, 0 },
		{ 2, IRQR_IRQPOLL, IRQ_CLAIMED, 1, 0 },
	};
	irq_desc *desc = irq_to_desc(deaf);
	for (auto &c : cases) {
		irqfixup = c.mode;
		desc->action->flags = IRQR_SHARED | c.flags;
		handler_result = c.result;
		desc->unhandled = 0;
		polled_runs = 0;
		fire(deaf);
		EXPECT_EQ(polled_runs, c.polled) << c.mode << " " << c.flags;
		EXPECT_EQ(desc->unhandled, c.unhandled) << c.mode << " " << c.flags;
	}
	irqfixup = 0;
	free_irq(deaf, &cookie_a);
	free_irq(other, &cookie_b);
	free_irq(alone, &cookie_b);
}

TEST_F(IrqCore, WakeThreadWithoutThreadFunctionWarnsOnce)
{
	unsigned int irq = line(&rec_chip, handle_edge_irq);
	ASSERT_EQ(request_irq(irq, h_record, 0, "nothread", &cookie_a), 0);
	handler_result = IRQ_WAKE_THREAD;
	fire(irq);
	std::string want = "IRQ " + std::to_string(irq) +
			   " device nothread returned IRQ_WAKE_THREAD but no thread function available.";
	EXPECT_NE(strstr(test_log_text(), want.c_str()), nullptr);
	test_log_clear();
	fire(irq);
	EXPECT_EQ(strstr(test_log_text(), "IRQ_WAKE_THREAD"), nullptr);
	free_irq(irq, &cookie_a);
}

TEST_F(IrqCore, NoneChipLineReportsUnexpectedInterrupt)
{
	unsigned int irq = __irq_alloc_descs(-1, 16, 1, -1, nullptr, nullptr);
	fire(irq);
	std::string n = std::to_string(irq);
	std::string log = test_log_text();
	EXPECT_EQ(log.rfind("irq " + n + ", desc: ", 0), 0u);
	EXPECT_NE(log.find("->action(): 0000000000000000\n"), std::string::npos);
	EXPECT_NE(log.find("unexpected IRQ # " + n + "\n"), std::string::npos);
	EXPECT_EQ(irq_to_desc(irq)->total_count, 1u);
}

TEST_F(IrqCore, ResendNeedsARetriggeringChip)
{
	unsigned int irq = line(&rec_chip, handle_edge_irq);
	irq_desc *desc = irq_to_desc(irq);
	desc->core_state |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(desc, false), -EINVAL);
	EXPECT_FALSE(desc->core_state & IRQS_PENDING);

	retrigger_result = 1;
	desc->core_state |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(desc, false), 0);
	EXPECT_TRUE(desc->core_state & IRQS_REPLAY);
	EXPECT_EQ(check_irq_resend(desc, true), -EBUSY);

	// Level lines are never replayed.
	desc->settings |= IRQ_LEVEL;
	desc->core_state |= IRQS_PENDING;
	EXPECT_EQ(check_irq_resend(desc, true), -EINVAL);
	EXPECT_FALSE(desc->core_state & IRQS_PENDING);
}

TEST_F(IrqCore, TriggerType)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	irq_data *d = &desc->irq_data;

	EXPECT_EQ(irq_set_irq_type(irq, IRQ_TYPE_LEVEL_LOW), 0);
	EXPECT_EQ(irqd_get_trigger_type(d), IRQ_TYPE_LEVEL_LOW);
	EXPECT_EQ(desc->settings & (IRQ_TYPE_SENSE_MASK | IRQ_LEVEL), IRQ_TYPE_LEVEL_LOW | IRQ_LEVEL);
	EXPECT_TRUE(irqd_is_level_type(d));

	// The chip stored the type itself: the state keeps its bits, the settings follow.
	set_type_result = IRQ_SET_MASK_OK_NOCOPY;
	d->common->state = (d->common->state & ~IRQ_TYPE_SENSE_MASK) | IRQ_TYPE_EDGE_BOTH;
	EXPECT_EQ(irq_set_irq_type(irq, IRQ_TYPE_LEVEL_HIGH), 0);
	EXPECT_EQ(irqd_get_trigger_type(d), IRQ_TYPE_EDGE_BOTH);
	EXPECT_EQ(desc->settings & (IRQ_TYPE_SENSE_MASK | IRQ_LEVEL), IRQ_TYPE_EDGE_BOTH);
	EXPECT_FALSE(irqd_is_level_type(d));

	set_type_result = -EINVAL;
	test_log_clear();
	EXPECT_EQ(irq_set_irq_type(irq, IRQ_TYPE_EDGE_RISING), -EINVAL);
	EXPECT_EQ(std::string(test_log_text()).rfind("genirq: Setting trigger mode 1 for irq " + std::to_string(irq) +
						     " failed (", 0),
		  0u);
	EXPECT_EQ(irqd_get_trigger_type(d), IRQ_TYPE_EDGE_BOTH);
}

TEST_F(IrqCore, ModifyStatusKeepsProtectedBits)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	u32 before = desc->settings;
	irq_modify_status(irq, 0xffffffff & ~IRQF_MODIFY_MASK, 0x00400000 | IRQ_NOBALANCE);
	EXPECT_EQ(desc->settings, before | IRQ_NOBALANCE);
	EXPECT_TRUE(desc->irq_common_data.state & IRQST_NOBALANCE);
}

TEST_F(IrqCore, WakeNesting)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	EXPECT_EQ(irq_set_irq_wake(irq, 1), -ENXIO);	// no set_wake, no skip flag
	EXPECT_EQ(desc->wake_nesting, 0u);
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_STREQ(warn_text, ("Unbalanced IRQ " + std::to_string(irq) + " wake disable\n").c_str());

	irq_set_chip(irq, &dummy_irq_chip);	// wake-up needs no chip call
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(irq_set_irq_wake(irq, 1), 0);
	EXPECT_EQ(desc->wake_nesting, 2u);
	EXPECT_TRUE(desc->irq_common_data.state & IRQST_WAKEUP);
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_EQ(irq_set_irq_wake(irq, 0), 0);
	EXPECT_FALSE(desc->irq_common_data.state & IRQST_WAKEUP);
}

TEST_F(IrqCore, Affinity)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	cpumask cpu1 = {{2}}, cpu2 = {{4}};

	ASSERT_EQ(irq_set_affinity(irq, &cpu1), 0);
	EXPECT_EQ(desc->irq_common_data.affinity, 2u);
	EXPECT_TRUE(desc->irq_common_data.state & IRQST_AFFINITY_SET);
	// No online processor in the mask: refused unless forced.
	calls.clear();
	EXPECT_EQ(irq_set_affinity(irq, &cpu2), -EINVAL);
	EXPECT_EQ(desc->irq_common_data.affinity, 2u);
	EXPECT_EQ(take(), V());
	EXPECT_EQ(irq_force_affinity(irq, &cpu2), 0);
	EXPECT_EQ(take(), V({"set_affinity force"}));
	EXPECT_EQ(desc->irq_common_data.affinity, 4u);
	// The chip keeps the mask itself.
	set_affinity_result = IRQ_SET_MASK_OK_NOCOPY;
	EXPECT_EQ(irq_set_affinity(irq, &cpu1), 0);
	EXPECT_EQ(desc->irq_common_data.affinity, 4u);
	EXPECT_EQ(cpumask_bits(&desc->irq_common_data.effective_affinity)[0], 2ul);
	EXPECT_EQ(irq_set_affinity(300, &cpu1), -EINVAL);
}

TEST_F(IrqCore, StartupAffinityFallsBackToTheDefaultWithoutOnlineProcessors)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	// An explicit mask of processor 2 only, which is not online.
	desc->irq_common_data.affinity = 4;
	desc->irq_common_data.state |= IRQST_AFFINITY_SET;
	ASSERT_EQ(request_irq(irq, h_record, 0, "dev", &cookie_a), 0);
	EXPECT_EQ(desc->irq_common_data.affinity, 3u);
	EXPECT_FALSE(desc->irq_common_data.state & IRQST_AFFINITY_SET);

	// A started line cannot take a managed descriptor; a fresh one can.
	irq_affinity_desc managed = {};
	cpumask_bits(&managed.mask)[0] = 2;
	managed.is_managed = 1;
	EXPECT_EQ(irq_update_affinity_desc(irq, &managed), -EBUSY);
	free_irq(irq, &cookie_a);
	unsigned int fresh = line(&rec_chip, handle_level_irq);
	EXPECT_EQ(irq_update_affinity_desc(fresh, &managed), 0);
	u32 state = irq_to_desc(fresh)->irq_common_data.state;
	EXPECT_EQ(state & (IRQST_MANAGED | IRQST_MANAGED_SHUTDOWN), IRQST_MANAGED | IRQST_MANAGED_SHUTDOWN);
	EXPECT_EQ(irq_to_desc(fresh)->irq_common_data.affinity, 2u);
	EXPECT_FALSE(irq_can_set_affinity_usr(fresh));
	EXPECT_TRUE(irq_can_set_affinity(fresh));
	ASSERT_EQ(request_irq(fresh, h_record, 0, "managed", &cookie_a), 0);
	EXPECT_TRUE(irqd_is_started(irq_get_irq_data(fresh)));
	EXPECT_EQ(irq_to_desc(fresh)->irq_common_data.state & IRQST_MANAGED_SHUTDOWN, 0u);
	free_irq(fresh, &cookie_a);

	// A managed line whose processors are all offline waits, disabled.
	unsigned int waiting = line(&rec_chip, handle_level_irq);
	cpumask_bits(&managed.mask)[0] = 4;
	ASSERT_EQ(irq_update_affinity_desc(waiting, &managed), 0);
	calls.clear();
	ASSERT_EQ(request_irq(waiting, h_record, 0, "managed", &cookie_a), 0);
	irq_desc *wd = irq_to_desc(waiting);
	EXPECT_EQ(wd->depth, 1u);
	EXPECT_TRUE(wd->irq_common_data.state & IRQST_MANAGED_SHUTDOWN);
	EXPECT_FALSE(irqd_is_started(&wd->irq_data));
	EXPECT_EQ(take(), V());
	free_irq(waiting, &cookie_a);
}

int notified;
int released;
void note_notify(irq_affinity_notifier *, const cpumask *m) { notified++; }
void note_release(struct kref *) { released++; }

TEST_F(IrqCore, AffinityNotifierQueuesOneNotification)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_affinity_notifier n = {};
	n.notify = note_notify;
	n.release = note_release;
	notified = released = 0;
	cpumask cpu0 = {{1}};

	ASSERT_EQ(irq_set_affinity_notifier(irq, &n), 0);
	irq_set_affinity(irq, &cpu0);
	irq_set_affinity(irq, &cpu0);
	EXPECT_EQ(kref_read(&n.kref), 2u);	// registration and one queued item
	env_run_work();
	EXPECT_EQ(notified, 1);
	EXPECT_EQ(kref_read(&n.kref), 1u);

	// Replacing a notifier whose work is pending releases it once both are dropped.
	irq_set_affinity(irq, &cpu0);
	ASSERT_EQ(irq_set_affinity_notifier(irq, nullptr), 0);
	EXPECT_EQ(released, 1);
	EXPECT_EQ(env_queued_work, nullptr);
}

TEST_F(IrqCore, PercpuDevidSpuriousReportedOnce)
{
	unsigned int irq = line(&rec_chip, handle_percpu_devid_irq);
	irq_desc *desc = irq_to_desc(irq);
	ASSERT_EQ(irq_set_percpu_devid(irq), 0);
	EXPECT_EQ(irq_set_percpu_devid(irq), -EINVAL);
	EXPECT_EQ(request_irq(irq, h_record, 0, "x", &cookie_a), -EINVAL);
	EXPECT_EQ(warn_count, 1u);

	enable_percpu_irq(irq, 0);
	EXPECT_TRUE(irq_percpu_is_enabled(irq));
	calls.clear();
	test_log_clear();
	fire(irq);
	EXPECT_EQ(take(), V({"ack", "mask", "eoi"}));
	EXPECT_STREQ(test_log_text(), ("Spurious and unmasked percpu IRQ" + std::to_string(irq) + " on CPU0\n").c_str());
	EXPECT_FALSE(irq_percpu_is_enabled(irq));
	test_log_clear();
	fire(irq);
	EXPECT_STREQ(test_log_text(), "");
	kfree(desc->percpu_enabled);
	desc->percpu_enabled = nullptr;
}

// Each processor's handler gets its own copy of the per-CPU cookie.
DEFINE_PER_CPU(int, percpu_cookie);
void *seen_cookie[2];
irqreturn_t h_percpu(int irq, void *cookie)
{
	rec("handler");
	seen_cookie[smp_processor_id()] = cookie;
	return IRQ_CLAIMED;
}

TEST_F(IrqCore, PercpuDevidHandlerGetsThisProcessorsCookie)
{
	unsigned int irq = line(&rec_chip, handle_percpu_devid_irq);
	irq_desc *desc = irq_to_desc(irq);
	ASSERT_EQ(irq_set_percpu_devid(irq), 0);
	cpumask part;
	EXPECT_EQ(irq_get_percpu_devid_partition(irq, &part), 0);
	EXPECT_EQ(cpumask_bits(&part)[0], 3ul);

	EXPECT_EQ(__request_percpu_irq(irq, h_percpu, 0, "timer", nullptr), -EINVAL);
	EXPECT_EQ(__request_percpu_irq(irq, h_percpu, IRQR_SHARED, "timer", &percpu_cookie), -EINVAL);
	ASSERT_EQ(__request_percpu_irq(irq, h_percpu, 0, "timer", &percpu_cookie), 0);
	EXPECT_EQ(desc->depth, 1u);	// no auto-enable: each processor enables its own
	calls.clear();
	for (unsigned int cpu = 0; cpu < 2; cpu++) {
		current_thread_info()->cpu = cpu;
		enable_percpu_irq(irq, 0);
		fire(irq);
	}
	current_thread_info()->cpu = 0;
	EXPECT_EQ(take(), V({"unmask", "ack", "handler", "eoi", "unmask", "ack", "handler", "eoi"}));
	EXPECT_EQ(seen_cookie[0], per_cpu_ptr(&percpu_cookie, 0));
	EXPECT_EQ(seen_cookie[1], per_cpu_ptr(&percpu_cookie, 1));
	EXPECT_EQ(desc->total_count, 0u);	// per-processor flows leave the total alone
	EXPECT_EQ(desc->cpu_counts[0] + desc->cpu_counts[1], 2u);

	// Still enabled somewhere: the action stays.
	free_percpu_irq(irq, &percpu_cookie);
	EXPECT_STREQ(warn_text, ("percpu IRQ " + std::to_string(irq) + " still enabled on CPU0!\n").c_str());
	EXPECT_NE(desc->action, nullptr);
	for (unsigned int cpu = 0; cpu < 2; cpu++) {
		current_thread_info()->cpu = cpu;
		disable_percpu_irq(irq);
	}
	current_thread_info()->cpu = 0;
	free_percpu_irq(irq, &percpu_cookie);
	EXPECT_EQ(desc->action, nullptr);

	// A freed number can become a per-CPU-device-id line again.
	irq_free_descs(irq, 1);
	EXPECT_EQ(irq_get_percpu_devid_partition(irq, nullptr), -EINVAL);
	ASSERT_EQ(__irq_alloc_descs(irq, irq, 1, -1, nullptr, nullptr), static_cast<int>(irq));
	EXPECT_EQ(irq_set_percpu_devid(irq), 0);
	EXPECT_FALSE(irq_percpu_is_enabled(irq));
	kfree(desc->percpu_enabled);
	desc->percpu_enabled = nullptr;
}

TEST_F(IrqCore, ChainedLineCannotBeRequested)
{
	unsigned int irq = line(&mask_ack_chip, nullptr);
	calls.clear();
	irq_set_chained_handler_and_data(irq, handle_simple_irq, &cookie_a);
	EXPECT_EQ(take(), V({"startup"}));
	EXPECT_EQ(request_irq(irq, h_record, 0, "x", &cookie_b), -EINVAL);
	EXPECT_EQ(irq_to_desc(irq)->irq_common_data.handler_data, &cookie_a);

	// Removing the chained handler masks the line and drops the placeholder.
	irq_set_chained_handler_and_data(irq, nullptr, nullptr);
	EXPECT_EQ(take(), V({"mask_ack"}));
	EXPECT_EQ(irq_to_desc(irq)->action, nullptr);
	EXPECT_TRUE(irqd_irq_disabled(irq_get_irq_data(irq)));
}

TEST_F(IrqCore, ParentForwarding)
{
	irq_desc *desc = irq_to_desc(__irq_alloc_descs(-1, 16, 1, -1, nullptr, nullptr));
	irq_data parent = {};
	parent.common = &desc->irq_common_data;
	parent.chip = &mask_ack_chip;
	irq_data *d = &desc->irq_data;
	d->parent_data = &parent;

	calls.clear();
	irq_chip_enable_parent(d);	// no enable: unmask
	irq_chip_disable_parent(d);	// no disable: mask
	EXPECT_EQ(irq_chip_startup_parent(d), 0u);
	irq_chip_shutdown_parent(d);
	EXPECT_EQ(take(), V({"unmask", "mask", "startup", "shutdown"}));
	EXPECT_EQ(irq_chip_set_type_parent(d, IRQ_TYPE_EDGE_RISING), -ENOSYS);
	EXPECT_EQ(irq_chip_retrigger_hierarchy(d), 0);
	parent.chip = &dummy_irq_chip;
	EXPECT_EQ(irq_chip_set_wake_parent(d, 1), 0);	// skip flag: no chip call
	parent.chip = &rec_chip;
	retrigger_result = 1;
	EXPECT_EQ(irq_chip_retrigger_hierarchy(d), 1);
	d->parent_data = nullptr;
}

// Thread handlers wait at a gate the test opens, so the test can look at the
// line while they run.
std::atomic<int> gate_open;
std::atomic<int> thread_runs;
std::atomic<int> thread_entered;
irqreturn_t th_gated(int irq, void *cookie)
{
	thread_entered++;
	while (!gate_open.load())
		std::this_thread::yield();
	thread_runs++;
	rec("thread");
	return IRQ_CLAIMED;
}

class IrqThreads : public IrqCore {
protected:
	void SetUp() override
	{
		IrqCore::SetUp();
		gate_open = 1;
		thread_runs = 0;
		thread_entered = 0;
	}
	void TearDown() override
	{
		atomic_set(&force_irqthreads_key.enabled, 0);
		IrqCore::TearDown();
	}
};

TEST_F(IrqThreads, OneshotLevelLineStaysMaskedUntilTheThreadFinishes)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	ASSERT_EQ(request_threaded_irq(irq, nullptr, th_gated, IRQR_ONESHOT, "th", &cookie_a), 0);
	EXPECT_STREQ(env_last_thread_name, ("irq/" + std::to_string(irq) + "-th").c_str());
	EXPECT_EQ(env_threads_alive, 1);
	irq_action *action = desc->action;
	EXPECT_TRUE(test_bit(IRQTHR_READY, &action->thread_bits));
	EXPECT_EQ(action->oneshot_bit, 1u);

	gate_open = 0;
	calls.clear();
	fire(irq);
	EXPECT_EQ(take(), V({"mask", "ack"}));
	EXPECT_EQ(desc->oneshot_pending, 1u);
	// It fires again while the thread handler runs: the thread runs twice and
	// the line stays masked until the second run ends.
	while (!thread_entered.load())
		std::this_thread::yield();
	fire(irq);
	EXPECT_EQ(take(), V({"ack"}));
	EXPECT_TRUE(irqd_irq_masked(&desc->irq_data));
	gate_open = 1;
	synchronize_irq(irq);
	EXPECT_EQ(thread_runs.load(), 2);
	EXPECT_EQ(take(), V({"thread", "thread", "unmask"}));
	EXPECT_EQ(desc->oneshot_pending, 0u);
	EXPECT_EQ(atomic_read(&desc->thread_handled_count), 2);
	EXPECT_GE(env_cpus_allowed_calls, 1u);	// the thread followed the line's affinity

	EXPECT_STREQ(static_cast<const char *>(free_irq(irq, &cookie_a)), "th");
	EXPECT_EQ(env_threads_alive, 0);
}

TEST_F(IrqThreads, DisableHardirqDoesNotWaitForTheThread)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	ASSERT_EQ(request_threaded_irq(irq, nullptr, th_gated, IRQR_ONESHOT, "th", &cookie_a), 0);
	gate_open = 0;
	fire(irq);
	while (!thread_entered.load())
		std::this_thread::yield();
	EXPECT_FALSE(disable_hardirq(irq));	// the hard part is done, the thread is not
	EXPECT_EQ(irq_to_desc(irq)->depth, 1u);
	gate_open = 1;
	synchronize_irq(irq);
	EXPECT_TRUE(disable_hardirq(irq));
	EXPECT_FALSE(disable_hardirq(300));
	enable_irq(irq);
	enable_irq(irq);
	free_irq(irq, &cookie_a);
}

TEST_F(IrqThreads, TwoOneshotSharersBothHoldTheLine)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	irq_desc *desc = irq_to_desc(irq);
	ASSERT_EQ(request_threaded_irq(irq, nullptr, th_gated, IRQR_ONESHOT | IRQR_SHARED, "a", &cookie_a), 0);
	ASSERT_EQ(request_threaded_irq(irq, nullptr, th_gated, IRQR_ONESHOT | IRQR_SHARED, "b", &cookie_b), 0);
	EXPECT_EQ(desc->action->next->oneshot_bit, 2u);
	gate_open = 0;
	fire(irq);
	EXPECT_EQ(desc->oneshot_pending, 3u);
	gate_open = 1;
	synchronize_irq(irq);
	EXPECT_EQ(desc->oneshot_pending, 0u);
	EXPECT_FALSE(irqd_irq_masked(&desc->irq_data));
	free_irq(irq, &cookie_a);
	free_irq(irq, &cookie_b);
}

TEST_F(IrqThreads, ThirtyThirdOneshotSharerIsRefused)
{
	unsigned int irq = line(&rec_chip, handle_level_irq);
	static int cookies[33];
	for (int i = 0; i < 32; i++)
		ASSERT_EQ(request_threaded_irq(irq, nullptr, th_gated, IRQR_ONESHOT | IRQR_SHARED, "s", &cookies[i]), 0);
	EXPECT_EQ(request_threaded_irq(irq, nullptr, th_gated, IRQR_ONESHOT | IRQR_SHARED, "s", &cookies[32]), -EBUSY);
	EXPECT_EQ(env_threads_alive, 32);
	for (int i = 0; i < 32; i++)
		free_irq(irq, &cookies[i]);
}

// A fasteoi line on a chip that ends interrupts from the thread.
TEST_F(IrqThreads, EoiThreadedChipEndsTheInterruptAfterTheThread)
{
	unsigned int irq = line(&eoi_threaded_chip, handle_fasteoi_irq);
	ASSERT_EQ(request_threaded_irq(irq, nullptr, th_gated, IRQR_ONESHOT, "th", &cookie_a), 0);
	gate_open = 0;
	calls.clear();
	fire(irq);
	EXPECT_EQ(take(), V({"mask"}));
	gate_open = 1;
	synchronize_irq(irq);
	EXPECT_EQ(take(), V({"thread", "eoi", "unmask"}));
	free_irq(irq, &cookie_a);

	// Without the flag the end of interrupt goes out at once.
	irq = line(&rec_chip, handle_fasteoi_irq);
	ASSERT_EQ(request_threaded_irq(irq, nullptr, th_gated, IRQR_ONESHOT, "th", &cookie_a), 0);
	gate_open = 0;
	calls.clear();
	fire(irq);
	EXPECT_EQ(take(), V({"mask", "eoi"}));
	gate_open = 1;
	synchronize_irq(irq);
	EXPECT_EQ(take(), V({"thread", "unmask"}));
	free_irq(irq, &cookie_a);
}

std::atomic<bool> forced_ran_with_irqs_off;
std::atomic<int> forced_runs;
irqreturn_t h_forced(int irq, void *cookie)
{
	// The host's interrupt flag is one for all threads: look at it only once
	// the test thread has left the interrupt.
	while (!gate_open.load())
		std::this_thread::yield();
	forced_ran_with_irqs_off = irqs_disabled() && (preempt_count() & SOFTIRQ_MASK);
	forced_runs++;
	return IRQ_WAKE_THREAD;
}

TEST_F(IrqThreads, ForcedThreading)
{
	atomic_set(&force_irqthreads_key.enabled, 1);
	unsigned int irq = line(&rec_chip, handle_edge_irq);
	std::string n = std::to_string(irq);
	ASSERT_EQ(request_irq(irq, h_forced, 0, "dev", &cookie_a), 0);
	EXPECT_STREQ(env_last_thread_name, ("irq/" + n + "-dev").c_str());
	irq_action *action = irq_to_desc(irq)->action;
	EXPECT_EQ(action->handler, irq_default_primary_handler);
	EXPECT_TRUE(action->flags & IRQR_ONESHOT);
	forced_ran_with_irqs_off = false;
	forced_runs = 0;
	gate_open = 0;
	fire(irq);
	gate_open = 1;
	while (!forced_runs.load())
		std::this_thread::yield();
	EXPECT_TRUE(forced_ran_with_irqs_off.load());
	synchronize_irq(irq);
	free_irq(irq, &cookie_a);

	// With a thread handler too, a second thread runs it.
	ASSERT_EQ(request_threaded_irq(irq, h_forced, th_gated, 0, "both", &cookie_b), 0);
	EXPECT_STREQ(env_last_thread_name, ("irq/" + n + "-s-both").c_str());
	EXPECT_EQ(env_threads_alive, 2);
	fire(irq);
	synchronize_irq(irq);
	EXPECT_EQ(thread_runs.load(), 1);
	free_irq(irq, &cookie_b);
}

const boot_option *find_option(const char *name)
{
	for (const boot_option *o = __setup_start; o < __setup_end; o++)
		if (!strcmp(o->name, name))
			return o;
	return nullptr;
}

TEST_F(IrqCore, BootOptions)
{
	const boot_option *dur = find_option("irqhandler.duration_warn_us=");
	ASSERT_NE(dur, nullptr);
	char zero[] = "0", abc[] = "abc", five[] = "5000000", cpus[] = "1";

	EXPECT_EQ(dur->handler(zero), 0);
	EXPECT_STREQ(test_log_text(), "Invalid irqhandler.duration_warn_us setting, must be > 0\n");
	test_log_clear();
	EXPECT_EQ(dur->handler(abc), 0);
	EXPECT_STREQ(test_log_text(), "Unable to parse irqhandler.duration_warn_us setting: ret=-22\n");
	EXPECT_EQ(dur->handler(five), 1);

	// A handler that takes longer than the threshold is reported.
	unsigned int irq = line(&rec_chip, handle_edge_irq);
	ASSERT_EQ(request_irq(irq, [](int, void *) -> irqreturn_t {
		env_clock_ns += 5000000001ull;
		return IRQ_CLAIMED;
	}, 0, "slow", &cookie_a), 0);
	test_log_clear();
	fire(irq);
	EXPECT_NE(strstr(test_log_text(), "took: 5000000 us\n"), nullptr);
	free_irq(irq, &cookie_a);

	const boot_option *aff = find_option("irqaffinity=");
	ASSERT_NE(aff, nullptr);
	cpumask_clear(&default_irq_affinity);
	EXPECT_EQ(aff->handler(cpus), 1);
	EXPECT_EQ(cpumask_bits(&default_irq_affinity)[0], 3ul);
	cpumask_clear(&default_irq_affinity);

	const boot_option *poll = find_option("irqpoll"), *fixup = find_option("irqfixup");
	ASSERT_TRUE(poll && fixup);
	poll->handler(nullptr);
	fixup->handler(nullptr);
	EXPECT_EQ(irqfixup, 1);
	irqfixup = 0;

	// The early option switches forced threading for handlers and soft interrupts.
	const boot_option *threads = find_option("threadirqs");
	ASSERT_NE(threads, nullptr);
	EXPECT_TRUE(threads->early);
	EXPECT_FALSE(static_key_enabled(&force_irqthreads_key));
	EXPECT_EQ(threads->handler(nullptr), 0);
	EXPECT_TRUE(static_key_enabled(&force_irqthreads_key));
	atomic_set(&force_irqthreads_key.enabled, 0);
}

}
