// The work-queue files of /sys/devices/virtual/workqueue and the default
// affinity scope parameter: what a read shows, which writes are refused, and
// what an accepted write asks the attribute code to apply.
#include <gtest/gtest.h>

#include <vorna/errno.h>
#include <vorna/slab.h>
#include <vorna/string.h>

#include "kernel/workqueue_internal.h"

DEFINE_MUTEX(wq_pool_mutex);
LIST_HEAD(workqueues);
cpumask wq_unbound_cpumask, wq_requested_unbound_cpumask, wq_isolated_cpumask;

namespace {

workqueue_attrs applied;
int apply_calls, apply_result, pod_updates, set_max_active_to;
cpumask applied_unbound;

}

workqueue_attrs *alloc_workqueue_attrs_noprof()
{
	auto *attrs = static_cast<workqueue_attrs *>(kzalloc(sizeof(workqueue_attrs), GFP_KERNEL));
	if (attrs)
		cpumask_copy(&attrs->cpumask, cpu_possible_mask);
	return attrs;
}

void free_workqueue_attrs(workqueue_attrs *attrs) { kfree(attrs); }
void copy_workqueue_attrs(workqueue_attrs *to, const workqueue_attrs *from) { *to = *from; }

int apply_workqueue_attrs_locked(workqueue *, const workqueue_attrs *attrs)
{
	apply_calls++;
	if (!apply_result)
		applied = *attrs;
	return apply_result;
}

void workqueue_set_max_active(workqueue *, int max_active) { set_max_active_to = max_active; }

int workqueue_apply_unbound_cpumask(const cpumask *mask)
{
	cpumask_copy(&applied_unbound, mask);
	return 0;
}

void wq_update_pod_all(workqueue *) { pod_updates++; }

namespace {

struct text {
	char s[128];
};

struct fixture {
	workqueue_attrs attrs = {};
	workqueue wq = {};

	fixture()
	{
		mutex_init(&wq.mutex);
		wq.flags = WQ_UNBOUND;
		wq.saved_max_active = 16;
		wq.unbound_attrs = &attrs;
		cpumask_copy(&attrs.cpumask, cpu_possible_mask);
		INIT_LIST_HEAD(&wq.list);
		apply_calls = apply_result = pod_updates = set_max_active_to = 0;
		wq_affn_dfl = WQ_AFFN_CACHE;
	}
	// The attribute write's result and, when accepted, what it applied.
	ssize_t store(ssize_t (*fn)(workqueue *, const char *, size_t), const char *text)
	{
		ssize_t ret = fn(&wq, text, strlen(text));
		if (ret > 0)
			attrs = applied;
		return ret;
	}
	text show(ssize_t (*fn)(workqueue *, char *))
	{
		static char buf[4096];
		text t = {};
		ssize_t n = fn(&wq, buf);
		if (n > 0 && n < static_cast<ssize_t>(sizeof(t.s)))
			memcpy(t.s, buf, static_cast<size_t>(n));
		return t;
	}
};

}

TEST(WorkqueueSysfs, PerCpu)
{
	fixture f;

	EXPECT_STREQ(f.show(wq_per_cpu_show).s, "0\n");
	f.wq.flags = WQ_PERCPU;
	EXPECT_STREQ(f.show(wq_per_cpu_show).s, "1\n");
}

TEST(WorkqueueSysfs, MaxActive)
{
	static const struct {
		const char *text;
		ssize_t ret;
		int set;
	} cases[] = {
		{ "32", 2, 32 },
		{ "5000\n", 5, 5000 },	// the setter clamps it
		{ "0", -EINVAL, 0 },
		{ "-4", -EINVAL, 0 },
		{ "0x10", -EINVAL, 0 },	// decimal only
		{ "x", -EINVAL, 0 },
	};
	for (const auto &c : cases) {
		fixture f;
		EXPECT_EQ(wq_max_active_store(&f.wq, c.text, strlen(c.text)), c.ret) << c.text;
		EXPECT_EQ(set_max_active_to, c.set) << c.text;
	}
	fixture f;
	EXPECT_STREQ(f.show(wq_max_active_show).s, "16\n");
}

TEST(WorkqueueSysfs, Nice)
{
	static const struct {
		const char *text;
		ssize_t ret;
		int nice;
	} cases[] = {
		{ "-20", 3, -20 }, { "19\n", 3, 19 }, { "0", 1, 0 }, { "20", -EINVAL, 0 }, { "-21", -EINVAL, 0 },
		{ "five", -EINVAL, 0 },
	};
	for (const auto &c : cases) {
		fixture f;
		f.attrs.nice = 0;
		EXPECT_EQ(f.store(wq_nice_store, c.text), c.ret) << c.text;
		EXPECT_EQ(apply_calls, c.ret > 0 ? 1 : 0) << c.text;
		EXPECT_EQ(f.attrs.nice, c.nice) << c.text;
	}
	fixture f;
	f.attrs.nice = -5;
	EXPECT_STREQ(f.show(wq_nice_show).s, "-5\n");
}

TEST(WorkqueueSysfs, AffinityScope)
{
	static const struct {
		const char *text;
		ssize_t ret;
		wq_affn_scope scope;
		const char *shown;
	} cases[] = {
		{ "numa", 4, WQ_AFFN_NUMA, "numa\n" },
		{ "NUMA\n", 5, WQ_AFFN_NUMA, "numa\n" },
		{ "cpuish", 6, WQ_AFFN_CPU, "cpu\n" },	// a name's prefix is enough
		{ "system", 6, WQ_AFFN_SYSTEM, "system\n" },
		{ "default", 7, WQ_AFFN_DFL, "default (cache)\n" },
		{ "ca", -EINVAL, WQ_AFFN_SMT, "smt\n" },
		{ "bogus", -EINVAL, WQ_AFFN_SMT, "smt\n" },
	};
	for (const auto &c : cases) {
		fixture f;
		f.attrs.affn_scope = WQ_AFFN_SMT;
		EXPECT_EQ(f.store(wq_affn_scope_store, c.text), c.ret) << c.text;
		EXPECT_EQ(f.attrs.affn_scope, c.scope) << c.text;
		EXPECT_STREQ(f.show(wq_affn_scope_show).s, c.shown) << c.text;
	}
}

TEST(WorkqueueSysfs, StrictAndCpumask)
{
	fixture f;

	EXPECT_STREQ(f.show(wq_affinity_strict_show).s, "0\n");
	EXPECT_EQ(f.store(wq_affinity_strict_store, "7"), 1);
	EXPECT_STREQ(f.show(wq_affinity_strict_show).s, "1\n");
	EXPECT_EQ(f.store(wq_affinity_strict_store, "y"), -EINVAL);
	EXPECT_STREQ(f.show(wq_affinity_strict_show).s, "1\n");

	EXPECT_STREQ(f.show(wq_cpumask_show).s, "1\n");
	EXPECT_EQ(f.store(wq_cpumask_store, "2\n"), 2);
	EXPECT_STREQ(f.show(wq_cpumask_show).s, "2\n");
	EXPECT_EQ(f.store(wq_cpumask_store, "g"), -EINVAL);
	EXPECT_STREQ(f.show(wq_cpumask_show).s, "2\n");

	// A refused apply leaves the attributes as they were.
	apply_result = -ENOMEM;
	EXPECT_EQ(f.store(wq_nice_store, "3"), -ENOMEM);
	EXPECT_STREQ(f.show(wq_nice_show).s, "0\n");
}

TEST(WorkqueueSysfs, UnboundCpumask)
{
	char buf[64];

	// CPU 0 is the one possible CPU here.
	cpumask_copy(&wq_unbound_cpumask, cpu_possible_mask);
	cpumask_clear(&wq_requested_unbound_cpumask);
	cpumask_clear(&applied_unbound);
	ASSERT_GT(wq_unbound_cpumask_show(buf), 0);
	EXPECT_STREQ(buf, "1\n");
	EXPECT_EQ(wq_unbound_cpumask_store("0\n", 2), -EINVAL);
	EXPECT_EQ(wq_unbound_cpumask_store("2", 1), -EINVAL);	// no possible CPU left
	EXPECT_EQ(wq_unbound_cpumask_store("z", 1), -EINVAL);
	// The same mask is not applied again, but recorded as requested.
	EXPECT_EQ(wq_unbound_cpumask_store("3\n", 2), 2);
	EXPECT_TRUE(cpumask_empty(&applied_unbound));
	ASSERT_GT(wq_requested_cpumask_show(buf), 0);
	EXPECT_STREQ(buf, "1\n");
	cpumask_clear(&wq_unbound_cpumask);
	EXPECT_EQ(wq_unbound_cpumask_store("1", 1), 1);
	EXPECT_TRUE(cpumask_equal(&applied_unbound, cpu_possible_mask));
	ASSERT_GT(wq_isolated_cpumask_show(buf), 0);
	EXPECT_STREQ(buf, "0\n");
}

TEST(WorkqueueSysfs, DefaultAffinityScopeParameter)
{
	fixture f;
	char buf[64];

	list_add_tail(&f.wq.list, &workqueues);
	EXPECT_EQ(wq_affn_dfl_set("default", nullptr), -EINVAL);
	EXPECT_EQ(wq_affn_dfl_set("nothing", nullptr), -EINVAL);
	EXPECT_EQ(pod_updates, 0);
	EXPECT_EQ(wq_affn_dfl_set("Numa\n", nullptr), 0);
	EXPECT_EQ(wq_affn_dfl, WQ_AFFN_NUMA);
	EXPECT_EQ(pod_updates, 1);
	ASSERT_GT(wq_affn_dfl_get(buf, nullptr), 0);
	EXPECT_STREQ(buf, "numa\n");
	f.attrs.affn_scope = WQ_AFFN_DFL;
	EXPECT_STREQ(f.show(wq_affn_scope_show).s, "default (numa)\n");
	list_del(&f.wq.list);
}
