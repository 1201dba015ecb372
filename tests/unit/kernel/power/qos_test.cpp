// Frequency QoS: the aggregate of the requests, the notifier calls on a change,
// the refusals. Runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/pm_qos.h>
#include <warn_record.h>

namespace {

struct listener {
	notifier_entry nb;
	int calls;
	unsigned long last;
};

int heard(notifier_entry *nb, unsigned long event, void *)
{
	listener *l = container_of(nb, &listener::nb);
	l->calls++;
	l->last = event;
	return NOTIFY_OK;
}

// Fresh constraints with a listener on each chain.
struct freq_env {
	freq_constraints qos;
	listener min_l = { { heard, nullptr, 0 }, 0, 0 };
	listener max_l = { { heard, nullptr, 0 }, 0, 0 };
	freq_qos_request a = {}, b = {};

	freq_env()
	{
		freq_constraints_init(&qos);
		EXPECT_EQ(freq_qos_add_notifier(&qos, FREQ_QOS_MIN, &min_l.nb), 0);
		EXPECT_EQ(freq_qos_add_notifier(&qos, FREQ_QOS_MAX, &max_l.nb), 0);
		warn_count = 0;
	}
};

#define FREQ_ENV                                                           \
	freq_env env;                                                      \
	[[maybe_unused]] freq_constraints &qos = env.qos;                  \
	[[maybe_unused]] listener &min_l = env.min_l, &max_l = env.max_l;  \
	[[maybe_unused]] freq_qos_request &a = env.a, &b = env.b

TEST(FreqQos, MinimumFollowsTheLargestRequest)
{
	FREQ_ENV;
	EXPECT_EQ(freq_qos_add_request(&qos, &a, FREQ_QOS_MIN, 100), 1);
	EXPECT_EQ(freq_qos_add_request(&qos, &b, FREQ_QOS_MIN, 300), 1);
	EXPECT_EQ(qos.min_freq.target_value, 300);
	EXPECT_EQ(min_l.calls, 2);

	min_l.calls = 0;
	EXPECT_EQ(freq_qos_remove_request(&b), 1);
	EXPECT_EQ(qos.min_freq.target_value, 100);
	EXPECT_EQ(min_l.calls, 1);
	EXPECT_EQ(min_l.last, 100u);
	EXPECT_EQ(max_l.calls, 0);
	EXPECT_EQ(b.qos, nullptr);

	// Removing the last request gives back the value without constraints.
	EXPECT_EQ(freq_qos_remove_request(&a), 1);
	EXPECT_EQ(qos.min_freq.target_value, FREQ_QOS_MIN_DEFAULT_VALUE);
}

TEST(FreqQos, MaximumFollowsTheSmallestRequest)
{
	FREQ_ENV;
	EXPECT_EQ(freq_qos_add_request(&qos, &a, FREQ_QOS_MAX, 800), 1);
	EXPECT_EQ(freq_qos_add_request(&qos, &b, FREQ_QOS_MAX, 500), 1);
	EXPECT_EQ(qos.max_freq.target_value, 500);
	// A request that does not move the aggregate tells nobody.
	max_l.calls = 0;
	EXPECT_EQ(freq_qos_update_request(&a, 600), 0);
	EXPECT_EQ(max_l.calls, 0);
	// Moving the smallest above another re-sorts it.
	EXPECT_EQ(freq_qos_update_request(&b, 700), 1);
	EXPECT_EQ(qos.max_freq.target_value, 600);
	EXPECT_EQ(max_l.last, 600u);
	EXPECT_EQ(min_l.calls, 0);
}

TEST(FreqQos, UpdateToTheSameValueLeavesTheListAlone)
{
	FREQ_ENV;
	ASSERT_EQ(freq_qos_add_request(&qos, &a, FREQ_QOS_MIN, 100), 1);
	ASSERT_EQ(freq_qos_add_request(&qos, &b, FREQ_QOS_MIN, 100), 0);
	plist_node *first = plist_first(&qos.min_freq.list);
	EXPECT_EQ(freq_qos_update_request(&a, 100), 0);
	// An update re-queues behind equal values: a would move behind b.
	EXPECT_EQ(plist_first(&qos.min_freq.list), first);
	EXPECT_EQ(first, &a.pnode);
}

TEST(FreqQos, DefaultValueAndRefusals)
{
	FREQ_ENV;
	EXPECT_EQ(freq_qos_add_request(&qos, &a, FREQ_QOS_MIN, -2), -EINVAL);
	EXPECT_EQ(a.qos, nullptr);
	EXPECT_EQ(freq_qos_add_request(nullptr, &a, FREQ_QOS_MIN, 1), -EINVAL);
	EXPECT_EQ(freq_qos_add_request(ERR_PTR<freq_constraints>(-ENOMEM), &a, FREQ_QOS_MIN, 1), -EINVAL);
	EXPECT_EQ(freq_qos_add_request(&qos, nullptr, FREQ_QOS_MIN, 1), -EINVAL);
	EXPECT_EQ(warn_count, 0u);

	// -1 is the default: for a maximum request that is no bound at all.
	EXPECT_EQ(freq_qos_add_request(&qos, &a, FREQ_QOS_MAX, PM_QOS_DEFAULT_VALUE), 0);
	EXPECT_EQ(a.pnode.prio, FREQ_QOS_MAX_DEFAULT_VALUE);
	EXPECT_EQ(qos.max_freq.target_value, FREQ_QOS_MAX_DEFAULT_VALUE);

	EXPECT_EQ(freq_qos_add_request(&qos, &a, FREQ_QOS_MAX, 5), -EINVAL);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_STREQ(warn_text, "freq_qos_add_request() called for active request\n");
	EXPECT_EQ(freq_qos_update_request(&a, -2), -EINVAL);

	EXPECT_EQ(freq_qos_update_request(&b, 5), -EINVAL);
	EXPECT_STREQ(warn_text, "freq_qos_update_request() called for unknown object\n");
	EXPECT_EQ(freq_qos_remove_request(&b), -EINVAL);
	EXPECT_STREQ(warn_text, "freq_qos_remove_request() called for unknown object\n");
	EXPECT_EQ(warn_count, 3u);

	// A type that is neither minimum nor maximum.
	b.qos = &qos;
	b.type = static_cast<freq_qos_req_type>(3);
	EXPECT_EQ(freq_qos_apply(&b, PM_QOS_ADD_REQ, 1), -EINVAL);
	EXPECT_EQ(freq_qos_add_notifier(&qos, static_cast<freq_qos_req_type>(3), &min_l.nb), -EINVAL);
	EXPECT_EQ(freq_qos_add_notifier(nullptr, FREQ_QOS_MIN, &min_l.nb), -EINVAL);
	EXPECT_EQ(freq_qos_remove_notifier(&qos, FREQ_QOS_MIN, nullptr), -EINVAL);
}

TEST(PmQos, UnknownTypeWarnsAndGivesMinusOne)
{
	pm_qos_constraints c = {};
	plist_node n;

	plist_head_init(&c.list);
	c.type = PM_QOS_UNITIALIZED;
	warn_count = 0;
	EXPECT_EQ(pm_qos_update_target(&c, &n, PM_QOS_ADD_REQ, 7), 1);
	EXPECT_EQ(c.target_value, -1);
	EXPECT_STREQ(warn_text, "Unknown PM QoS type in pm_qos_get_value\n");
}

}
