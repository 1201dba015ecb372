// The object allocator on a simulated page allocator with two CPUs: cache layout
// and order, the per-CPU and node levels of the allocation and freeing paths,
// merging, shrinking, bulk operations, destruction, the general-purpose size
// classes, and the per-CPU sheaves with their barns.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string.h>
#include <vector>

#include "../../../mm/slab.h"
#include "slab_env.h"
#include <arch/irqflags.h>
#include <test_support.h>
#include <warn_record.h>
#include <vorna/vmalloc.h>

namespace {

bool log_has(const char *text) { return strstr(test_log_text(), text) != nullptr; }
// The last warning raised carries text.
bool warned(const char *text) { return warn_count && strstr(warn_text, text) != nullptr; }

slab *slab_of(const void *x) { return virt_to_slab(x); }
kmem_cache_cpu *cpu_state(kmem_cache *s, int cpu) { return per_cpu_ptr(s->cpu_slab, cpu); }
kmem_cache_node *node_of(kmem_cache *s) { return get_node(s, 0); }
unsigned int inuse_of(slab *sl) { return slab_inuse(sl->counters); }
unsigned int free_of(slab *sl) { return slab_objects(sl->counters) - slab_inuse(sl->counters); }

std::vector<slab *> node_partial(kmem_cache *s)
{
	std::vector<slab *> v;
	for (slab *sl : list_entries<&slab::slab_list>(&node_of(s)->partial))
		v.push_back(sl);
	return v;
}

class Slab : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		static bool booted;
		if (!booted) {
			sim_boot();
			booted = true;
		}
	}

	void SetUp() override
	{
		on_cpu(0);
		sim.fail_above_order = -1;
		sim.fail_next = 0;
		sim.reserve_pages = 0;
		sim.before_next_request = nullptr;
		sim.attempts.clear();
		sim.work_cpus.clear();
		test_log_clear();
		warn_count = 0;
		warn_text[0] = 0;
		pages_before = sim.pages_out;
	}

	void TearDown() override
	{
		for (kmem_cache *s : made)
			kmem_cache_destroy(s);
		on_cpu(0);
		EXPECT_EQ(sim.bad_frees, 0);
		EXPECT_FALSE(test_irqs_disabled);
	}

	kmem_cache *make(const char *name, unsigned int size, unsigned int flags = 0, void (*ctor)(void *) = nullptr,
			 unsigned int align = 0)
	{
		kmem_cache *s = kmem_cache_create(name, size, align, flags | SLAB_NO_MERGE, ctor);
		if (s)
			made.push_back(s);
		return s;
	}

	// Fills whole slabs: returns the objects of n slabs, slab by slab.
	std::vector<void *> fill(kmem_cache *s, unsigned int nslabs)
	{
		std::vector<void *> v;
		unsigned int per = oo_objects(s->oo);
		for (unsigned int i = 0; i < nslabs * per; i++) {
			void *p = kmem_cache_alloc(s, GFP_KERNEL);
			EXPECT_NE(p, nullptr);
			v.push_back(p);
		}
		return v;
	}

	long pages_before = 0;
	std::vector<kmem_cache *> made;
};

// ---- Layout and order ----

TEST_F(Slab, LayoutOfTheFreePointerAndTheSlot)
{
	constexpr unsigned int W = sizeof(void *);
	struct row {
		unsigned int size;
		bool ctor;
		unsigned int flags;
		unsigned int offset, slot;
	} rows[] = {
		{ 100, false, 0, 48, 104 },			// inside, away from both ends
		{ 4, true, 0, W, max(8u, 2 * W) },		// behind the object: it must stay intact
		{ 64, false, SLAB_DESTROY_BY_RCU, 64, 64 + W },	// reused at once: behind it too
		{ 60, false, SLAB_HWCACHE_ALIGN, 24, 64 },	// a cache line for 60 bytes
		{ 20, false, SLAB_HWCACHE_ALIGN, 8, 32 },	// half a line is enough for 20
	};
	for (const row &r : rows) {
		kmem_cache *s = make("layout", r.size, r.flags, r.ctor ? +[](void *) {} : nullptr);
		ASSERT_NE(s, nullptr);
		EXPECT_EQ(s->offset, r.offset) << r.size;
		EXPECT_EQ(s->size, r.slot) << r.size;
		EXPECT_EQ(s->inuse, ALIGN(r.size, W)) << r.size;
	}
}

TEST_F(Slab, OrderOfASlabFollowsTheWasteRule)
{
	// Slot 4096: 8 objects in order 3 waste nothing; one object fits order 0.
	kmem_cache *s = make("page", 4096);
	EXPECT_EQ(oo_order(s->oo), 3u);
	EXPECT_EQ(oo_objects(s->oo), 8u);
	EXPECT_EQ(oo_order(s->min), 0u);
	EXPECT_EQ(oo_objects(s->min), 1u);
	EXPECT_EQ(s->allocflags, __GFP_COMP);
	// 704-byte slots with two CPUs: at least 4 * (fls(2) + 1) = 12 objects need
	// order 2, where 23 of them leave 192 bytes (under 1/16).
	kmem_cache *t = make("odd", 700, SLAB_RECLAIM_ACCOUNT);
	ASSERT_EQ(t->size, 704u);
	EXPECT_EQ(oo_order(t->oo), 2u);
	EXPECT_EQ(oo_objects(t->oo), 23u);
	EXPECT_EQ(t->allocflags, __GFP_COMP | __GFP_RECLAIMABLE);
	EXPECT_EQ(t->min_partial, 5ul);
	EXPECT_EQ(t->cpu_partial, 52u);
	EXPECT_EQ(t->cpu_partial_slabs, DIV_ROUND_UP(104u, 23u));
	// 3000-byte slots: order 3 wastes 2768 of 32768, more than 1/16 but within
	// 1/8, so the second fraction decides.
	kmem_cache *u = make("wide", 3000);
	EXPECT_EQ(oo_order(u->oo), 3u);
	EXPECT_EQ(oo_objects(u->oo), 10u);
}

TEST_F(Slab, BootCachesAndTheStartMessage)
{
	kmem_cache *node = kmalloc_caches[KMALLOC_NORMAL][7] ? node_cache : nullptr;
	ASSERT_NE(node, nullptr);
	EXPECT_EQ(node_cache->size, 128u);
	EXPECT_EQ(node_cache->refcount, -1);
	EXPECT_EQ(cache_cache->refcount, -1);
	EXPECT_TRUE(slab_is_available());
	EXPECT_STREQ(sim.workqueue_name, "divo_flushwq");
	// Both boot caches left their static records: their slabs point at the moved ones.
	for (slab *sl : node_partial(node_cache))
		EXPECT_EQ(sl->slab_cache, node_cache);
	bool listed = false;
	for (kmem_cache *s : list_entries<&kmem_cache::list>(&slab_caches))
		listed |= s == cache_cache;
	EXPECT_TRUE(listed);
}

// ---- Fast path and slow path ----

TEST_F(Slab, ObjectsComeFromOneSlabAndFreedOnesComeBackFirst)
{
	kmem_cache *s = make("fast", 256);
	std::vector<void *> v = fill(s, 1);
	std::set<void *> distinct(v.begin(), v.end());
	EXPECT_EQ(distinct.size(), v.size());
	slab *first = slab_of(v[0]);
	for (void *p : v) {
		EXPECT_EQ(slab_of(p), first);
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 256, 0u);
	}
	EXPECT_TRUE(slab_frozen(first->counters));
	EXPECT_EQ(cpu_state(s, 0)->slab, first);
	kmem_cache_free(s, v[3]);
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), v[3]);
	for (void *p : v)
		kmem_cache_free(s, p);
}

TEST_F(Slab, TransactionIdMovesOnEveryChangeOfTheCpuList)
{
	kmem_cache *s = make("tid", 128);
	EXPECT_EQ(cpu_state(s, 1)->tid, 1ul);	// starts at the CPU number
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	unsigned long tid = cpu_state(s, 0)->tid;
	void *b = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(cpu_state(s, 0)->tid, tid + 1);
	kmem_cache_free(s, b);
	EXPECT_EQ(cpu_state(s, 0)->tid, tid + 2);
	kmem_cache_free(s, a);
}

TEST_F(Slab, ConstructorRunsOnceWhenTheSlabIsMade)
{
	static int calls;
	calls = 0;
	kmem_cache *s = make("ctor", 40, 0, [](void *p) {
		calls++;
		memset(p, 0x5a, 40);
	});
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	unsigned int per = oo_objects(s->oo);
	EXPECT_EQ(calls, static_cast<int>(per));
	EXPECT_EQ(static_cast<u8 *>(p)[39], 0x5a);
	memset(p, 0x5a, 40);	// constructed state restored by the user before freeing
	kmem_cache_free(s, p);
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_EQ(calls, static_cast<int>(per));
	// The free pointer lives behind the object, so the constructed bytes survive.
	EXPECT_EQ(static_cast<u8 *>(q)[0], 0x5a);
	EXPECT_EQ(static_cast<u8 *>(q)[39], 0x5a);
	kmem_cache_free(s, q);
}

TEST_F(Slab, ZeroedAllocationClearsTheWholeObject)
{
	kmem_cache *s = make("zero", 200);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	memset(p, 0xff, 200);
	kmem_cache_free(s, p);
	auto *q = static_cast<u8 *>(kmem_cache_zalloc(s, GFP_KERNEL));
	ASSERT_EQ(q, p);
	for (int i = 0; i < 200; i++)
		ASSERT_EQ(q[i], 0) << i;
	kmem_cache_free(s, q);
}

TEST_F(Slab, InterruptStateIsKeptAndNonSleepingFlagsWork)
{
	kmem_cache *s = make("irq", 64);
	unsigned long flags;
	local_irq_save(flags);
	std::vector<void *> v;
	for (unsigned int i = 0; i < 3 * oo_objects(s->oo); i++) {	// crosses into new slabs
		void *p = kmem_cache_alloc(s, GFP_ATOMIC);
		ASSERT_NE(p, nullptr);
		EXPECT_TRUE(test_irqs_disabled);
		v.push_back(p);
	}
	for (void *p : v)
		kmem_cache_free(s, p);
	EXPECT_TRUE(test_irqs_disabled);
	local_irq_restore(flags);
	for (auto &a : sim.attempts)
		EXPECT_FALSE(a.gfp & __GFP_DIRECT_RECLAIM);
}

TEST_F(Slab, PreferredOrderFailsFastThenTheSmallestOrderIsUsed)
{
	kmem_cache *s = make("fallback", 2048);
	ASSERT_GT(oo_order(s->oo), oo_order(s->min));
	sim.attempts.clear();
	sim.fail_above_order = static_cast<int>(oo_order(s->min));
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(sim.attempts.size(), 2u);
	gfp_t first = sim.attempts[0].gfp;
	EXPECT_EQ(sim.attempts[0].order, oo_order(s->oo));
	EXPECT_TRUE((first & (__GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC)) ==
		    (__GFP_NOWARN | __GFP_NORETRY | __GFP_NOMEMALLOC));
	EXPECT_FALSE(first & __GFP_RECLAIM);
	EXPECT_EQ(sim.attempts[1].order, oo_order(s->min));
	EXPECT_TRUE(sim.attempts[1].gfp & __GFP_DIRECT_RECLAIM);
	EXPECT_EQ(slab_objects(slab_of(p)->counters), oo_objects(s->min));
	sim.fail_above_order = -1;
	kmem_cache_free(s, p);
}

TEST_F(Slab, ReserveSlabGivesOneObjectToACallerWithoutTheRight)
{
	kmem_cache *s = make("reserve", 128);
	sim.reserve_pages = 1;
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	slab *sl = slab_of(p);
	EXPECT_TRUE(slab_test_pfmemalloc(sl));
	// Not the CPU's slab: the rest went back to the node.
	EXPECT_NE(cpu_state(s, 0)->slab, sl);
	EXPECT_FALSE(slab_frozen(sl->counters));
	EXPECT_EQ(inuse_of(sl), 1u);
	EXPECT_TRUE(slab_test_node_partial(sl));
	// The next caller passes it by on the node list.
	void *q = kmem_cache_alloc(s, GFP_KERNEL);
	EXPECT_NE(slab_of(q), sl);
	EXPECT_TRUE(slab_test_node_partial(sl));
	kmem_cache_free(s, p);
	kmem_cache_free(s, q);
}

TEST_F(Slab, DoubleFreeOnTheFastPathStops)
{
	kmem_cache *s = make("double", 128);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, p);
	EXPECT_EXIT(kmem_cache_free(s, p), ::testing::ExitedWithCode(2), "");
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), p);
	kmem_cache_free(s, p);
}

TEST_F(Slab, DoubleFreeIntoASlabStops)
{
	kmem_cache *s = make("double2", 128);
	std::vector<void *> v = fill(s, 2);
	// The first slab is no longer the CPU's: frees go into the slab itself.
	kmem_cache_free(s, v[0]);
	on_cpu(1);
	EXPECT_EXIT(kmem_cache_free(s, v[0]), ::testing::ExitedWithCode(2), "");
	on_cpu(0);
	for (size_t i = 1; i < v.size(); i++)
		kmem_cache_free(s, v[i]);
}

// ---- Partial slabs ----

TEST_F(Slab, FreeIntoAFullSlabPutsItOnTheCpuPartialList)
{
	kmem_cache *s = make("partial", 512);
	std::vector<void *> v = fill(s, 2);
	slab *first = slab_of(v[0]);
	ASSERT_NE(cpu_state(s, 0)->slab, first);
	EXPECT_FALSE(slab_frozen(first->counters));
	kmem_cache_free(s, v[0]);
	EXPECT_EQ(cpu_state(s, 0)->partial, first);
	EXPECT_EQ(first->slabs, 1ul);
	EXPECT_EQ(inuse_of(first), oo_objects(s->oo) - 1);
	EXPECT_TRUE(node_partial(s).empty());
	// The current slab full, the next object comes from the partial slab.
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), v[0]);
	EXPECT_EQ(cpu_state(s, 0)->slab, first);
	for (void *p : v)
		kmem_cache_free(s, p);
}

TEST_F(Slab, FullCpuPartialListMovesToTheNode)
{
	kmem_cache *s = make("drain", 2048);
	unsigned int limit = s->cpu_partial_slabs;
	std::vector<void *> v = fill(s, limit + 2);
	unsigned int per = oo_objects(s->oo);
	// One free in each full, unfrozen slab: limit + 1 of them.
	for (unsigned int i = 0; i <= limit; i++)
		kmem_cache_free(s, v[i * per]);
	EXPECT_EQ(node_partial(s).size(), limit);
	EXPECT_EQ(node_of(s)->nr_partial, limit);
	EXPECT_EQ(cpu_state(s, 0)->partial, slab_of(v[limit * per]));
	for (slab *sl : node_partial(s))
		EXPECT_TRUE(slab_test_node_partial(sl));
	for (unsigned int i = 0; i < v.size(); i++)
		if (i % per || i / per > limit)
			kmem_cache_free(s, v[i]);
}

TEST_F(Slab, EmptySlabsStayUpToMinPartialThenGoBack)
{
	kmem_cache *s = make("minpartial", 2048);
	unsigned int per = oo_objects(s->oo);
	unsigned int nslabs = s->min_partial + 3;
	std::vector<void *> v = fill(s, nslabs + 1);
	// Put every old slab on the node list with one free object.
	kmem_cache_free(s, v[0]);
	flush_all(s);
	for (unsigned int i = 1; i < nslabs; i++) {
		kmem_cache_free(s, v[i * per]);
		flush_all(s);
	}
	ASSERT_EQ(node_of(s)->nr_partial, nslabs);	// the last, full slab is on no list
	long before = sim.pages_out;
	// Empty them one by one: each is discarded while the list still holds
	// min_partial slabs (itself included), then they stay.
	for (unsigned int i = 0; i < nslabs; i++)
		for (unsigned int j = 1; j < per; j++)
			kmem_cache_free(s, v[i * per + j]);
	EXPECT_EQ(node_of(s)->nr_partial, s->min_partial - 1);
	for (slab *sl : node_partial(s))
		EXPECT_EQ(inuse_of(sl), 0u);
	unsigned long slab_pages = 1ul << oo_order(s->oo);
	EXPECT_EQ(before - sim.pages_out, static_cast<long>((nslabs - s->min_partial + 1) * slab_pages));
	for (unsigned int j = 0; j < per; j++)
		kmem_cache_free(s, v[nslabs * per + j]);
}

// ---- Two CPUs ----

TEST_F(Slab, FreeFromTheOtherCpuGoesIntoTheSlab)
{
	kmem_cache *s = make("remote", 256);
	std::vector<void *> v;
	for (int i = 0; i < 4; i++)
		v.push_back(kmem_cache_alloc(s, GFP_KERNEL));
	slab *sl = slab_of(v[0]);
	void *cpu_list = cpu_state(s, 0)->freelist;
	on_cpu(1);
	kmem_cache_free(s, v[1]);
	// Not CPU 1's slab: the object went to the slab's own list; CPU 0's list is untouched.
	EXPECT_EQ(sl->freelist, v[1]);
	EXPECT_EQ(cpu_state(s, 1)->slab, nullptr);
	on_cpu(0);
	EXPECT_EQ(cpu_state(s, 0)->freelist, cpu_list);
	EXPECT_EQ(inuse_of(sl), oo_objects(s->oo) - 1);
	for (void *p : v)
		if (p != v[1])
			kmem_cache_free(s, p);
	// The CPU list runs dry first, then the remote free is picked up.
	std::vector<void *> again = fill(s, 1);
	EXPECT_NE(std::find(again.begin(), again.end(), v[1]), again.end());
	for (void *p : again)
		kmem_cache_free(s, p);
}

TEST_F(Slab, FlushRunsOnEachCpuAndShrinkReturnsEverything)
{
	kmem_cache *s = make("twocpu", 1024);
	std::vector<void *> a = fill(s, 2);
	on_cpu(1);
	std::vector<void *> b = fill(s, 2);
	for (void *p : a)
		kmem_cache_free(s, p);
	on_cpu(0);
	for (void *p : b)
		kmem_cache_free(s, p);
	EXPECT_NE(cpu_state(s, 0)->slab, nullptr);
	EXPECT_NE(cpu_state(s, 1)->slab, nullptr);
	sim.work_cpus.clear();
	kmem_cache_shrink(s);
	EXPECT_EQ(sim.work_cpus, (std::vector<int>{ 0, 1 }));
	for (int cpu = 0; cpu < 2; cpu++) {
		EXPECT_EQ(cpu_state(s, cpu)->slab, nullptr);
		EXPECT_EQ(cpu_state(s, cpu)->partial, nullptr);
		EXPECT_EQ(cpu_state(s, cpu)->freelist, nullptr);
	}
	EXPECT_EQ(node_of(s)->nr_partial, 0ul);
	EXPECT_EQ(sim.pages_out, pages_before);
}

TEST_F(Slab, DeadCpuStateGoesBackToTheNode)
{
	kmem_cache *s = make("dead", 512);
	on_cpu(1);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	on_cpu(0);
	ASSERT_NE(sim.cpu_dead, nullptr);
	sim.cpu_dead(1);
	EXPECT_EQ(cpu_state(s, 1)->slab, nullptr);
	slab *sl = slab_of(p);
	EXPECT_FALSE(slab_frozen(sl->counters));
	EXPECT_TRUE(slab_test_node_partial(sl));
	kmem_cache_free(s, p);
}

// ---- The slow path's choices ----

// A reserve slab serves callers without the right to it only when they cannot
// wait for another: the CPU slab and a slab on the CPU's partial list alike.
TEST_F(Slab, ReserveSlabsAreGivenUpOnlyForCallersThatCanReclaim)
{
	const gfp_t no_reclaim = __GFP_NOWARN;	// a lock-free caller's flags
	struct {
		const char *name;
		gfp_t gfp;
		bool served_by_reserve;
	} cases[] = {
		{ "may reclaim, no right", GFP_KERNEL, false },
		{ "no reclaim, no right", no_reclaim, true },
		{ "with the right", GFP_KERNEL | __GFP_MEMALLOC, true },
	};

	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		// The CPU slab: a reserve slab filled by a caller with the right, one
		// object freed into it from the other CPU.
		kmem_cache *s = make("reserve_cpu", 256);
		unsigned int per = oo_objects(s->oo);
		sim.reserve_pages = 1;
		std::vector<void *> v;
		for (unsigned int i = 0; i < per; i++)
			v.push_back(kmem_cache_alloc(s, GFP_KERNEL | __GFP_MEMALLOC));
		slab *reserve = slab_of(v[0]);
		ASSERT_TRUE(slab_test_pfmemalloc(reserve));
		ASSERT_EQ(cpu_state(s, 0)->slab, reserve);
		on_cpu(1);
		kmem_cache_free(s, v[1]);
		on_cpu(0);
		void *p = kmem_cache_alloc(s, c.gfp);
		ASSERT_NE(p, nullptr);
		if (c.served_by_reserve) {
			EXPECT_EQ(p, v[1]);
			EXPECT_EQ(cpu_state(s, 0)->slab, reserve);
		} else {
			EXPECT_NE(slab_of(p), reserve);
			EXPECT_EQ(cpu_state(s, 0)->slab, slab_of(p));
			EXPECT_FALSE(slab_frozen(reserve->counters));
			EXPECT_TRUE(slab_test_node_partial(reserve));
			EXPECT_EQ(free_of(reserve), 1u);
			kmem_cache_free(s, p);
		}
		for (void *q : v)
			if (q != v[1])
				kmem_cache_free(s, q);

		// A slab on the CPU's partial list: a full reserve slab given up for
		// an ordinary one, then one object freed into it on this CPU.
		s = make("reserve_partial", 256);
		sim.reserve_pages = 1;
		v.clear();
		for (unsigned int i = 0; i < per; i++)
			v.push_back(kmem_cache_alloc(s, GFP_KERNEL | __GFP_MEMALLOC));
		reserve = slab_of(v[0]);
		ASSERT_TRUE(slab_test_pfmemalloc(reserve));
		std::vector<void *> ordinary = fill(s, 1);
		ASSERT_NE(slab_of(ordinary[0]), reserve);
		kmem_cache_free(s, v[0]);
		ASSERT_EQ(cpu_state(s, 0)->partial, reserve);
		p = kmem_cache_alloc(s, c.gfp);
		ASSERT_NE(p, nullptr);
		if (c.served_by_reserve) {
			EXPECT_EQ(p, v[0]);
			EXPECT_EQ(cpu_state(s, 0)->slab, reserve);
		} else {
			EXPECT_NE(slab_of(p), reserve);
			EXPECT_NE(slab_of(p), slab_of(ordinary[0]));
			EXPECT_EQ(cpu_state(s, 0)->partial, nullptr);
			EXPECT_TRUE(slab_test_node_partial(reserve));
			EXPECT_EQ(free_of(reserve), 1u);
			kmem_cache_free(s, p);
		}
		for (void *q : v)
			if (q != v[0])
				kmem_cache_free(s, q);
		for (void *q : ordinary)
			kmem_cache_free(s, q);
	}
}

// A slab taken from the node's list brings up to half the CPU's partial
// allowance (and one) of further slabs to the CPU's partial list.
TEST_F(Slab, NodePartialSlabBringsFurtherSlabsToTheCpu)
{
	kmem_cache *s = make("refill", 2048);
	unsigned int per = oo_objects(s->oo);
	ASSERT_GT(s->cpu_partial_slabs, 0u);
	unsigned int nslabs = s->cpu_partial_slabs + 3;
	std::vector<void *> v = fill(s, nslabs + 1);
	for (unsigned int i = 0; i < nslabs; i++) {
		kmem_cache_free(s, v[i * per]);
		flush_all(s);
	}
	ASSERT_EQ(node_of(s)->nr_partial, nslabs);
	ASSERT_EQ(cpu_state(s, 0)->slab, nullptr);
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	bool one_of_the_freed = false;
	for (unsigned int i = 0; i < nslabs; i++)
		one_of_the_freed |= p == v[i * per];
	EXPECT_TRUE(one_of_the_freed);
	unsigned int moved = 0;
	for (slab *sl = cpu_state(s, 0)->partial; sl; sl = sl->next)
		moved++;
	EXPECT_EQ(moved, s->cpu_partial_slabs / 2 + 1);
	EXPECT_EQ(node_of(s)->nr_partial, nslabs - 1 - moved);
	kmem_cache_free(s, p);
	for (unsigned int i = 0; i < v.size(); i++)
		if (i % per || i / per >= nslabs)
			kmem_cache_free(s, v[i]);
}

// A caller that names a node and would accept another first asks that node
// without waiting; the request as made comes after.
TEST_F(Slab, CallerNamingANodeAsksItWithoutWaitingFirst)
{
	struct {
		const char *name;
		gfp_t gfp;
		int node;
		bool node_first;
	} cases[] = {
		{ "any node", GFP_KERNEL, -1, false },
		{ "node 0", GFP_KERNEL, 0, true },
		{ "node 0 only", GFP_KERNEL | __GFP_THISNODE, 0, false },
	};

	for (auto &c : cases) {
		SCOPED_TRACE(c.name);
		kmem_cache *s = make("node", 256);
		sim.attempts.clear();
		sim.fail_next = 1000;
		EXPECT_EQ(kmem_cache_alloc_node(s, c.gfp | __GFP_NOWARN, c.node), nullptr);
		sim.fail_next = 0;
		size_t n = sim.attempts.size(), first = 0;
		while (first < n && !(sim.attempts[first].gfp & __GFP_DIRECT_RECLAIM)) {
			EXPECT_TRUE(sim.attempts[first].gfp & __GFP_THISNODE);
			first++;
		}
		EXPECT_EQ(first > 0, c.node_first);
		EXPECT_LT(first, n);
		for (size_t i = first; i < n; i++)
			EXPECT_TRUE(sim.attempts[i].gfp & __GFP_DIRECT_RECLAIM);
		EXPECT_EQ(sim.pages_out, pages_before);
	}
}

// An interrupt on this CPU installs a slab of its own while the slow path
// waits for pages: the slow path gives that one back and installs its own.
TEST_F(Slab, SlabInstalledMeanwhileIsGivenBack)
{
	static kmem_cache *s;
	static void *from_interrupt;
	s = make("meanwhile", 256);
	from_interrupt = nullptr;
	sim.before_next_request = [] { from_interrupt = kmem_cache_alloc(s, GFP_ATOMIC); };
	void *p = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(p, nullptr);
	ASSERT_NE(from_interrupt, nullptr);
	slab *theirs = slab_of(from_interrupt), *ours = slab_of(p);
	EXPECT_NE(theirs, ours);
	EXPECT_EQ(cpu_state(s, 0)->slab, ours);
	EXPECT_FALSE(slab_frozen(theirs->counters));
	EXPECT_TRUE(slab_test_node_partial(theirs));
	EXPECT_EQ(inuse_of(theirs), 1u);
	kmem_cache_free(s, from_interrupt);
	kmem_cache_free(s, p);
}

// A caller that may not reclaim only tries the node's list lock: when it is
// taken, the caller gets a new slab instead of the partial one.
TEST_F(Slab, LockFreeCallerPassesByABusyNodeList)
{
	for (bool busy : { false, true }) {
		SCOPED_TRACE(busy ? "list lock taken" : "list lock free");
		kmem_cache *s = make("busy", 512);
		std::vector<void *> v = fill(s, 2);
		kmem_cache_free(s, v[0]);
		flush_all(s);
		ASSERT_EQ(node_of(s)->nr_partial, 1ul);
		if (busy)
			spin_lock(&node_of(s)->list_lock);
		void *p = kmem_cache_alloc(s, __GFP_NOWARN);
		if (busy)
			spin_unlock(&node_of(s)->list_lock);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(p == v[0], !busy);
		EXPECT_EQ(node_of(s)->nr_partial, busy ? 1ul : 0ul);
		kmem_cache_free(s, p);
		for (size_t i = 1; i < v.size(); i++)
			kmem_cache_free(s, v[i]);
	}
}

// ---- Shrinking ----

TEST_F(Slab, ShrinkDiscardsEmptySlabsAndOrdersByFreeCount)
{
	kmem_cache *s = make("shrink", 512);
	unsigned int per = oo_objects(s->oo);
	ASSERT_GE(per, 8u);
	std::vector<void *> v = fill(s, 5);
	// Slab k keeps free count: 3, 1, all, 2, 5.
	unsigned int frees[5] = { 3, 1, per, 2, 5 };
	for (unsigned int k = 0; k < 5; k++) {
		for (unsigned int j = 0; j < frees[k]; j++) {
			kmem_cache_free(s, v[k * per + j]);
			v[k * per + j] = nullptr;
		}
		flush_all(s);
	}
	long before = sim.pages_out;
	kmem_cache_shrink(s);
	std::vector<unsigned int> order;
	for (slab *sl : node_partial(s))
		order.push_back(free_of(sl));
	EXPECT_EQ(order, (std::vector<unsigned int>{ 1, 2, 3, 5 }));
	EXPECT_EQ(before - sim.pages_out, 1l << oo_order(s->oo));
	for (void *p : v)
		if (p)
			kmem_cache_free(s, p);
}

// ---- Bulk ----

TEST_F(Slab, BulkAllocationFillsAllOrNothing)
{
	kmem_cache *s = make("bulk", 256);
	void *p[100];
	ASSERT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 100, p), 100);
	std::set<void *> distinct(p, p + 100);
	EXPECT_EQ(distinct.size(), 100u);
	EXPECT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, 0, p), 0);
	kmem_cache_free_bulk(s, 100, p);
	kmem_cache_shrink(s);
	EXPECT_EQ(sim.pages_out, pages_before);

	// More objects than the current slab holds, and no new slab to be had:
	// nothing is kept.
	void *first = kmem_cache_alloc(s, GFP_KERNEL);
	kmem_cache_free(s, first);
	long before = sim.pages_out;
	void *q[40];
	ASSERT_LT(oo_objects(s->oo), 40u);
	sim.fail_next = 1000;
	EXPECT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL | __GFP_NOWARN, 40, q), 0);
	sim.fail_next = 0;
	EXPECT_EQ(sim.pages_out, before);
	// Every object of the slab is free again.
	slab *sl = slab_of(first);
	unsigned int n = 0;
	for (void *p = cpu_state(s, 0)->freelist; p; p = get_freepointer(s, p))
		n++;
	EXPECT_EQ(n + free_of(sl) - (cpu_state(s, 0)->slab == sl ? 0 : 0), oo_objects(s->oo));
}

TEST_F(Slab, BulkFreeChainsObjectsOfOneSlab)
{
	kmem_cache *s = make("chains", 512);
	unsigned int per = oo_objects(s->oo);
	std::vector<void *> v = fill(s, 3);
	// Alternate the first two slabs (neither is the CPU's now).
	std::vector<void *> arr;
	for (unsigned int j = 0; j < 4; j++) {
		arr.push_back(v[j]);
		arr.push_back(v[per + j]);
	}
	slab *a = slab_of(v[0]), *b = slab_of(v[per]);
	kmem_cache_free_bulk(s, arr.size(), arr.data());
	EXPECT_EQ(inuse_of(a), per - 4);
	EXPECT_EQ(inuse_of(b), per - 4);
	for (void *p : arr)
		EXPECT_EQ(p, nullptr);	// taken entries are cleared
	// Each slab got one chain of four: its list holds exactly those, linked
	// in one piece (the slab's list ends with the chain's first object).
	for (slab *sl : { a, b }) {
		unsigned int n = 0;
		void *last = nullptr;
		for (void *p = sl->freelist; p; p = get_freepointer(s, p)) {
			last = p;
			n++;
		}
		EXPECT_EQ(n, 4u);
		EXPECT_EQ(sl->freelist, sl == a ? v[0] : v[per]);
		EXPECT_EQ(last, sl == a ? v[3] : v[per + 3]);
	}
	for (unsigned int i = 0; i < v.size(); i++)
		if (i % per >= 4 || i >= 2 * per)
			kmem_cache_free(s, v[i]);
}

// ---- Merging and destruction ----

TEST_F(Slab, CompatibleCacheIsSharedAndDestroyDropsOneReference)
{
	kmem_cache *base = kmem_cache_create("base64", 64, 0, 0, nullptr);
	ASSERT_NE(base, nullptr);
	kmem_cache *foo = kmem_cache_create("foo", 60, 0, 0, nullptr);
	EXPECT_EQ(foo, base);
	EXPECT_EQ(base->refcount, 2);
	EXPECT_EQ(base->object_size, 64u);
	kmem_cache_destroy(foo);
	EXPECT_EQ(base->refcount, 1);
	void *p = kmem_cache_alloc(base, GFP_KERNEL);
	EXPECT_NE(p, nullptr);
	kmem_cache_free(base, p);
	kmem_cache_destroy(base);
}

TEST_F(Slab, NeverMergedCreations)
{
	kmem_cache *base = kmem_cache_create("base96", 96, 0, 0, nullptr);
	kmem_cache_args user = {};
	user.usersize = 8;
	kmem_cache_args sheaves = {};
	sheaves.sheaf_capacity = 16;
	kmem_cache *others[] = {
		kmem_cache_create("ctor96", 96, 0, 0, [](void *) {}),
		__kmem_cache_create_args("user96", 96, &user, 0),
		__kmem_cache_create_args("sheaf96", 96, &sheaves, 0),
		kmem_cache_create("nomerge96", 96, 0, SLAB_NO_MERGE, nullptr),
		kmem_cache_create("dma96", 96, 0, SLAB_CACHE_DMA, nullptr),
	};
	for (kmem_cache *o : others) {
		EXPECT_NE(o, nullptr);
		EXPECT_NE(o, base);
	}
	EXPECT_EQ(base->refcount, 1);
	slab_nomerge = true;
	kmem_cache *after = kmem_cache_create("after96", 96, 0, 0, nullptr);
	slab_nomerge = false;
	EXPECT_NE(after, base);
	for (kmem_cache *o : others)
		kmem_cache_destroy(o);
	kmem_cache_destroy(after);
	kmem_cache_destroy(base);
}

TEST_F(Slab, InternalFlagIsRefusedWithAWarning)
{
	EXPECT_EQ(kmem_cache_create("objext", 32, 0, SLAB_NO_OBJ_EXT, nullptr), nullptr);
	EXPECT_TRUE(log_has("__kmem_cache_create_args(objext) failed with error -22"));
	kmem_cache_args args = {};
	args.use_freeptr_offset = true;
	args.freeptr_offset = 8;	// only for caches reused at once
	EXPECT_EQ(__kmem_cache_create_args("freeptr", 32, &args, 0), nullptr);
}

TEST_F(Slab, DestroyWithObjectsLeaksTheCacheWithAWarning)
{
	kmem_cache *s = kmem_cache_create("leaky", 128, 0, SLAB_NO_MERGE, nullptr);
	std::vector<void *> v = fill(s, 1);	// one full slab, on no list once flushed
	long out = sim.pages_out;
	kmem_cache_destroy(s);
	EXPECT_TRUE(warned("kmem_cache_destroy leaky: Slab cache still has objects when called from"));
	bool listed = false;
	for (kmem_cache *c : list_entries<&kmem_cache::list>(&slab_caches))
		listed |= c == s;
	EXPECT_FALSE(listed);
	EXPECT_EQ(sim.pages_out, out);
	EXPECT_EQ(slab_of(v[0])->slab_cache, s);	// still intact
}

TEST_F(Slab, DestroyOfAnEmptyCacheReturnsItsPages)
{
	kmem_cache *s = kmem_cache_create("clean", 128, 0, SLAB_NO_MERGE, nullptr);
	std::vector<void *> v = fill(s, 3);
	for (void *p : v)
		kmem_cache_free(s, p);
	kmem_cache_destroy(s);
	EXPECT_FALSE(log_has("still has objects"));
	EXPECT_EQ(sim.pages_out, pages_before);
}

TEST_F(Slab, FreeToTheWrongCacheWarnsAndFreesToTheRightOne)
{
	kmem_cache *a = make("right", 128);
	kmem_cache *b = make("wrong", 128);
	void *p = kmem_cache_alloc(a, GFP_KERNEL);
	kmem_cache_free(b, p);
	EXPECT_TRUE(warned("cache_from_obj: Wrong slab cache. wrong but object is from right"));
	EXPECT_EQ(kmem_cache_alloc(a, GFP_KERNEL), p);
	kmem_cache_free(a, p);
}

TEST_F(Slab, DestroyByRcuReturnsPagesAfterAGracePeriod)
{
	kmem_cache *s = kmem_cache_create("rcu", 128, 0, SLAB_DESTROY_BY_RCU | SLAB_NO_MERGE, nullptr);
	std::vector<void *> v = fill(s, 2);
	for (void *p : v)
		kmem_cache_free(s, p);
	long out = sim.pages_out;
	kmem_cache_shrink(s);
	EXPECT_EQ(sim.pages_out, out);
	test_rcu_grace_period();
	EXPECT_LT(sim.pages_out, out);
	kmem_cache_destroy(s);
	EXPECT_EQ(sim.pages_out, pages_before);
}

// ---- General-purpose allocation ----

const char *cache_name_of(const void *p)
{
	slab *sl = slab_of(p);
	return sl ? sl->slab_cache->name : "(pages)";
}

TEST_F(Slab, RequestsLandInTheirSizeClasses)
{
	struct row {
		size_t size;
		gfp_t gfp;
		const char *cache;
		size_t usable;
	} rows[] = {
		{ 1, GFP_KERNEL, "kmalloc-128", 128 },
		{ 8, GFP_KERNEL, "kmalloc-128", 128 },
		{ 100, GFP_KERNEL, "kmalloc-128", 128 },
		{ 128, GFP_KERNEL, "kmalloc-128", 128 },
		{ 129, GFP_KERNEL, "kmalloc-256", 256 },
		{ 192, GFP_KERNEL, "kmalloc-256", 256 },
		{ 193, GFP_KERNEL, "kmalloc-256", 256 },
		{ 1025, GFP_KERNEL, "kmalloc-2k", 2048 },
		{ 8192, GFP_KERNEL, "kmalloc-8k", 8192 },
		{ 300, GFP_KERNEL | __GFP_DMA | __GFP_ACCOUNT, "dma-kmalloc-512", 512 },
		{ 300, GFP_KERNEL | __GFP_RECLAIMABLE, "kmalloc-rcl-512", 512 },
		{ 300, GFP_KERNEL | __GFP_ACCOUNT, "kmalloc-512", 512 },
		{ 300, GFP_KERNEL | __GFP_DMA | __GFP_NO_OBJ_EXT, "kmalloc-512", 512 },
		{ 8193, GFP_KERNEL, "(pages)", 16384 },
	};
	for (const row &r : rows) {
		void *p = kmalloc(r.size, r.gfp);
		ASSERT_NE(p, nullptr) << r.size;
		EXPECT_STREQ(cache_name_of(p), r.cache) << r.size;
		EXPECT_EQ(ksize(p), r.usable) << r.size;
		EXPECT_EQ(kmalloc_size_roundup(r.size), r.usable) << r.size;
		EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % min<size_t>(r.usable, 4096), 0u) << r.size;
		kfree(p);
	}
	EXPECT_EQ(kmalloc_size_roundup(0), 0u);
}

TEST_F(Slab, LargeBlocksArePageGroupsCountedAsSlabMemory)
{
	long before = sim.node_stat[NR_SLAB_UNRECLAIMABLE_B];
	void *p = kmalloc(8193, GFP_KERNEL);
	page *head = virt_to_page(p);
	EXPECT_TRUE(PageLargeKmalloc(head));
	EXPECT_EQ(folio_order(page_folio(head)), 2u);
	EXPECT_EQ(sim.node_stat[NR_SLAB_UNRECLAIMABLE_B], before + 16384);
	EXPECT_EQ(ksize(static_cast<char *>(p) + 4096), 0u);	// not the start: warning, 0
	kfree(p);
	EXPECT_EQ(sim.node_stat[NR_SLAB_UNRECLAIMABLE_B], before);
	EXPECT_EQ(sim.pages_out, pages_before);
}

TEST_F(Slab, ZeroSizeMarkerAndNull)
{
	void *z = kmalloc(0, GFP_KERNEL);
	EXPECT_EQ(z, ZERO_SIZE_PTR);
	EXPECT_EQ(ksize(z), 0u);
	EXPECT_EQ(ksize(nullptr), 0u);
	kfree(z);
	kfree(nullptr);
	kvfree(z);
	kfree_sensitive(z);
	EXPECT_EQ(kmalloc_nolock_noprof(0, GFP_NOWAIT, -1), ZERO_SIZE_PTR);
	EXPECT_EQ(kmalloc_nolock_noprof(64, GFP_NOWAIT, -1), nullptr);
	EXPECT_EQ(sim.pages_out, pages_before);
}

TEST_F(Slab, ReallocKeepsShrinksInPlaceAndMovesToGrow)
{
	auto *p = static_cast<u8 *>(kmalloc(100, GFP_KERNEL));
	memset(p, 0xab, 128);
	auto *q = static_cast<u8 *>(krealloc(p, 50, GFP_KERNEL | __GFP_ZERO));
	EXPECT_EQ(q, p);
	EXPECT_EQ(q[49], 0xab);
	for (int i = 50; i < 128; i++)
		ASSERT_EQ(q[i], 0) << i;
	auto *r = static_cast<u8 *>(krealloc(q, 500, GFP_KERNEL));
	EXPECT_NE(r, q);
	EXPECT_STREQ(cache_name_of(r), "kmalloc-512");
	EXPECT_EQ(r[0], 0xab);
	EXPECT_EQ(r[49], 0xab);
	sim.fail_next = 100;
	kmem_cache_shrink(kmalloc_caches[0][10]);
	EXPECT_EQ(krealloc(r, 1000, GFP_KERNEL | __GFP_NOWARN) == nullptr, true);	// old block untouched
	sim.fail_next = 0;
	EXPECT_EQ(r[0], 0xab);
	EXPECT_EQ(krealloc(r, 0, GFP_KERNEL), ZERO_SIZE_PTR);
	void *n = krealloc(nullptr, 10, GFP_KERNEL);
	EXPECT_STREQ(cache_name_of(n), "kmalloc-128");
	kfree(n);
}

TEST_F(Slab, KvmallocFallsBackOnlyForSleepingCallers)
{
	sim.fail_above_order = 0;
	int calls = sim.vmalloc_calls;
	EXPECT_EQ(kvmalloc(65536, GFP_NOWAIT), nullptr);
	EXPECT_EQ(sim.vmalloc_calls, calls);
	// The contiguous attempt is quiet and does not reclaim.
	ASSERT_FALSE(sim.attempts.empty());
	EXPECT_TRUE(sim.attempts.back().gfp & __GFP_NOWARN);
	void *v = kvmalloc(65536, GFP_KERNEL);
	EXPECT_TRUE(is_vmalloc_addr(v));
	EXPECT_EQ(sim.vmalloc_calls, calls + 1);
	EXPECT_EQ(sim.vmalloc_gfp, GFP_KERNEL);
	EXPECT_FALSE(sim.attempts.back().gfp & __GFP_DIRECT_RECLAIM);
	kvfree(v);
	ASSERT_FALSE(sim.vfreed.empty());
	EXPECT_EQ(sim.vfreed.back(), v);
	// Small requests never fall back.
	sim.fail_above_order = -1;
	sim.fail_next = 100;
	kmem_cache_shrink(kmalloc_caches[0][12]);
	EXPECT_EQ(kvmalloc(4096, GFP_KERNEL), nullptr);
	sim.fail_next = 0;
	EXPECT_EQ(sim.vmalloc_calls, calls + 1);
}

TEST_F(Slab, FreeOfAPlainPageWarnsAndFreesNothing)
{
	page *pg = alloc_pages(GFP_KERNEL, 0);
	void *addr = page_address(pg);
	kfree(addr);
	EXPECT_TRUE(log_has("page dumped because: Not a kmalloc allocation"));
	EXPECT_EQ(page_ref_count(pg), 1);
	__free_pages(pg, 0);
}

TEST_F(Slab, SensitiveFreeClearsTheWholeUsableBlock)
{
	auto *p = static_cast<u8 *>(kmalloc(100, GFP_KERNEL));
	memset(p, 0xcc, 128);
	kfree_sensitive(p);
	// Back on the CPU list: only the free pointer word was written since.
	kmem_cache *s = slab_of(p)->slab_cache;
	for (unsigned int i = 0; i < 128; i++) {
		if (i < s->offset || i >= s->offset + sizeof(void *)) {
			ASSERT_EQ(p[i], 0) << i;
		}
	}
}

TEST_F(Slab, BucketSetsHaveTheirOwnCaches)
{
	kmem_buckets *b = kmem_buckets_create("msg", 0, 16, 32, nullptr);
	ASSERT_NE(b, nullptr);
	void *p = __kmalloc_node_noprof(300, b, GFP_KERNEL, -1);
	EXPECT_STREQ(cache_name_of(p), "msg-512");
	kmem_cache *s = slab_of(p)->slab_cache;
	EXPECT_EQ(s->useroffset, 16u);
	EXPECT_EQ(s->usersize, 32u);
	kfree(p);
	auto *row = reinterpret_cast<kmem_buckets_row *>(b);
	for (kmem_cache *c : *row)
		kmem_cache_destroy(c);
	kfree(b);
}

TEST_F(Slab, LockFreeFreeOfALargeBlockOnlyWarns)
{
	void *p = kmalloc(20000, GFP_KERNEL);
	kfree_nolock(p);
	EXPECT_TRUE(warned("large_kmalloc is not supported by kfree_nolock()"));
	kfree(p);
	// A slab object not on this CPU's slab is deferred to interrupt work.
	kmem_cache *s = make("nolock", 128);
	void *o = kmem_cache_alloc(s, GFP_KERNEL);
	slab *sl = slab_of(o);
	unsigned int objects = slab_objects(sl->counters);
	on_cpu(1);
	kfree_nolock(o);
	on_cpu(0);
	EXPECT_EQ(inuse_of(sl), objects);
	EXPECT_EQ(sl->freelist, nullptr);
	sim_run_irq_work();
	EXPECT_EQ(inuse_of(sl), objects - 1);
	EXPECT_EQ(sl->freelist, o);
}

// ---- Sheaves and barns ----

cpu_sheaves *pcs_of(kmem_cache *s, int cpu) { return per_cpu_ptr(s->cpu_sheaves, cpu); }
barn *barn_of(kmem_cache *s) { return node_of(s)->barn; }
unsigned int cpu_list_length(kmem_cache *s, int cpu)
{
	unsigned int n = 0;
	for (void *p = cpu_state(s, cpu)->freelist; p; p = get_freepointer(s, p))
		n++;
	return n;
}

class Sheaves : public Slab {
protected:
	kmem_cache *make_sheaved(const char *name, unsigned int size, unsigned int capacity)
	{
		kmem_cache_args args = {};
		args.sheaf_capacity = capacity;
		kmem_cache *s = __kmem_cache_create_args(name, size, &args, 0);
		if (s)
			made.push_back(s);
		return s;
	}

	// Objects straight from the slabs, past every sheaf. The CPU slab is put
	// back, so that the slabs' counters show every later free.
	std::vector<void *> from_slabs(kmem_cache *s, unsigned int n)
	{
		std::vector<void *> v(n);
		EXPECT_EQ(__kmem_cache_alloc_bulk(s, GFP_KERNEL, n, v.data()), static_cast<int>(n));
		__flush_cpu_slab(s, this_cpu());
		return v;
	}

	// A full sheaf put straight into the barn.
	void barn_add_full(kmem_cache *s)
	{
		sheaf *sh = alloc_empty_sheaf(s, GFP_KERNEL);
		ASSERT_NE(sh, nullptr);
		ASSERT_EQ(__kmem_cache_alloc_bulk(s, GFP_KERNEL, s->sheaf_capacity, sh->objects),
			  static_cast<int>(s->sheaf_capacity));
		sh->size = s->sheaf_capacity;
		barn_put_full_sheaf(barn_of(s), sh);
	}

	unsigned int slab_objects_in_use(kmem_cache *s, const std::vector<void *> &v)
	{
		std::set<slab *> slabs;
		unsigned int n = 0;
		for (void *p : v)
			slabs.insert(slab_of(p));
		for (slab *sl : slabs)
			if (sl)		// a discarded slab holds nothing
				n += inuse_of(sl);
		return n;
	}
};

TEST_F(Sheaves, CreationGivesEveryCpuAnEmptyMainAndTheNodeABarn)
{
	kmem_cache *s = make_sheaved("sh-new", 64, 4);
	ASSERT_NE(s, nullptr);
	EXPECT_EQ(s->sheaf_capacity, 4u);
	for (int cpu = 0; cpu < 2; cpu++) {
		ASSERT_NE(pcs_of(s, cpu)->main, nullptr);
		EXPECT_EQ(pcs_of(s, cpu)->main->size, 0u);
		EXPECT_EQ(pcs_of(s, cpu)->spare, nullptr);
	}
	ASSERT_NE(barn_of(s), nullptr);
	EXPECT_EQ(barn_of(s)->nr_full + barn_of(s)->nr_empty, 0u);
	EXPECT_TRUE(slab_unmergeable(s));
}

TEST_F(Sheaves, AllocationFillsMainOnceAndFreesComeBackFirst)
{
	kmem_cache *s = make_sheaved("sh-lifo", 64, 4);
	void *a = kmem_cache_alloc(s, GFP_KERNEL);
	ASSERT_NE(a, nullptr);
	// One refill of a whole sheaf; the empty main went to the barn.
	EXPECT_EQ(pcs_of(s, 0)->main->size, 3u);
	EXPECT_EQ(barn_of(s)->nr_empty, 1u);
	unsigned int per = oo_objects(s->oo);
	EXPECT_EQ(cpu_list_length(s, 0), per - 4);
	void *b = kmem_cache_alloc(s, GFP_KERNEL | __GFP_ZERO);
	EXPECT_EQ(pcs_of(s, 0)->main->size, 2u);
	for (unsigned int i = 0; i < 64; i++)
		ASSERT_EQ(static_cast<u8 *>(b)[i], 0);
	kmem_cache_free(s, a);
	EXPECT_EQ(pcs_of(s, 0)->main->size, 3u);
	EXPECT_EQ(kmem_cache_alloc(s, GFP_KERNEL), a);
	// The slabs saw none of it.
	EXPECT_EQ(cpu_list_length(s, 0), per - 4);
	kmem_cache_free(s, a);
	kmem_cache_free(s, b);
}

TEST_F(Sheaves, AllocationWithoutReclaimNeverFillsASheaf)
{
	kmem_cache *s = make_sheaved("sh-nowait", 64, 4);
	void *a = kmem_cache_alloc(s, GFP_NOWAIT);
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(pcs_of(s, 0)->main->size, 0u);
	EXPECT_EQ(cpu_list_length(s, 0), oo_objects(s->oo) - 1);	// one object from the slab path
	// A full barn sheaf is taken in exchange for the empty main.
	barn_add_full(s);
	void *b = kmem_cache_alloc(s, GFP_NOWAIT);
	ASSERT_NE(b, nullptr);
	EXPECT_EQ(pcs_of(s, 0)->main->size, 3u);
	EXPECT_EQ(barn_of(s)->nr_full, 0u);
	EXPECT_EQ(barn_of(s)->nr_empty, 1u);
	kmem_cache_free(s, b);
	kmem_cache_free(s, a);
}

TEST_F(Sheaves, FreesFillMainThenSpareThenTradeWithTheBarn)
{
	kmem_cache *s = make_sheaved("sh-free", 64, 4);
	std::vector<void *> v = from_slabs(s, 13);
	for (int i = 0; i < 4; i++)
		kmem_cache_free(s, v[i]);
	EXPECT_EQ(pcs_of(s, 0)->main->size, 4u);
	EXPECT_EQ(pcs_of(s, 0)->spare, nullptr);
	// Main full, no spare, no barn sheaf: a new empty sheaf becomes main.
	kmem_cache_free(s, v[4]);
	ASSERT_NE(pcs_of(s, 0)->spare, nullptr);
	EXPECT_EQ(pcs_of(s, 0)->spare->size, 4u);
	EXPECT_EQ(pcs_of(s, 0)->main->size, 1u);
	for (int i = 5; i < 8; i++)
		kmem_cache_free(s, v[i]);
	// Both full: the barn takes main when it has an empty sheaf for it.
	barn_put_empty_sheaf(barn_of(s), alloc_empty_sheaf(s, GFP_KERNEL));
	kmem_cache_free(s, v[8]);
	EXPECT_EQ(barn_of(s)->nr_full, 1u);
	EXPECT_EQ(barn_of(s)->nr_empty, 0u);
	EXPECT_EQ(pcs_of(s, 0)->main->size, 1u);
	EXPECT_EQ(pcs_of(s, 0)->spare->size, 4u);
	// Nothing reached the slabs.
	EXPECT_EQ(slab_objects_in_use(s, v), 13u);
	for (int i = 9; i < 13; i++)
		kmem_cache_free(s, v[i]);
}

TEST_F(Sheaves, FullBarnMakesAFreeFlushTheSpareAndReuseIt)
{
	kmem_cache *s = make_sheaved("sh-barnfull", 64, 4);
	for (unsigned int i = 0; i < MAX_FULL_SHEAVES; i++)
		barn_add_full(s);
	std::vector<void *> v = from_slabs(s, 9);
	for (int i = 0; i < 8; i++)
		kmem_cache_free(s, v[i]);
	sheaf *old_main = pcs_of(s, 0)->main;
	sheaf *old_spare = pcs_of(s, 0)->spare;
	ASSERT_EQ(old_main->size, 4u);
	ASSERT_EQ(old_spare->size, 4u);
	unsigned int before = slab_objects_in_use(s, v);
	kmem_cache_free(s, v[8]);
	// The spare's four objects went to their slabs; it now holds the new one.
	EXPECT_EQ(slab_objects_in_use(s, v), before - 4);
	EXPECT_EQ(pcs_of(s, 0)->main, old_spare);
	EXPECT_EQ(pcs_of(s, 0)->main->size, 1u);
	EXPECT_EQ(pcs_of(s, 0)->main->objects[0], v[8]);
	EXPECT_EQ(pcs_of(s, 0)->spare, old_main);
	EXPECT_EQ(barn_of(s)->nr_full, MAX_FULL_SHEAVES);
}

TEST_F(Sheaves, NoSheafToBeHadFlushesMainToTheSlabs)
{
	// Sheaves this big are page groups of their own, so the page allocator
	// can refuse one.
	constexpr unsigned int cap = 1100;
	kmem_cache *s = make_sheaved("sh-nomem", 32, cap);
	std::vector<void *> v = from_slabs(s, cap + 1);
	kmem_cache_free_bulk(s, cap, v.data());
	ASSERT_EQ(pcs_of(s, 0)->main->size, cap);
	ASSERT_EQ(pcs_of(s, 0)->spare, nullptr);
	EXPECT_EQ(slab_objects_in_use(s, v), cap + 1);
	sim.fail_next = 1;
	kmem_cache_free(s, v[cap]);
	EXPECT_EQ(sim.fail_next, 0);
	EXPECT_EQ(pcs_of(s, 0)->main->size, 1u);
	EXPECT_EQ(pcs_of(s, 0)->main->objects[0], v[cap]);
	EXPECT_EQ(slab_objects_in_use(s, v), 1u);
}

TEST_F(Sheaves, BulkOperationsUseTheSheavesFirst)
{
	kmem_cache *s = make_sheaved("sh-bulk", 64, 4);
	std::vector<void *> v = from_slabs(s, 10);
	barn_put_empty_sheaf(barn_of(s), alloc_empty_sheaf(s, GFP_KERNEL));
	std::vector<void *> w = v;
	// Main takes 4, an empty barn sheaf takes 4 more, the rest go to the slabs.
	kmem_cache_free_bulk(s, w.size(), w.data());
	EXPECT_EQ(pcs_of(s, 0)->main->size, 4u);
	ASSERT_NE(pcs_of(s, 0)->spare, nullptr);
	EXPECT_EQ(pcs_of(s, 0)->spare->size, 4u);
	EXPECT_EQ(slab_objects_in_use(s, v), 8u);
	// Allocation drains main and spare before the slabs.
	void *p[10] = {};
	ASSERT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL | __GFP_ZERO, 10, p), 10);
	EXPECT_EQ(pcs_of(s, 0)->main->size, 0u);
	EXPECT_EQ(pcs_of(s, 0)->spare->size, 0u);
	std::set<void *> got(p, p + 10);
	EXPECT_EQ(got.size(), 10u);
	for (unsigned int i = 0; i < 8; i++)
		EXPECT_EQ(got.count(v[i]), 1u);
	for (void *o : p)
		for (unsigned int i = 0; i < 64; i++)
			ASSERT_EQ(static_cast<u8 *>(o)[i], 0);
	// A failure keeps nothing: what the sheaves gave goes back to them.
	kmem_cache_free_bulk(s, 10, p);
	__flush_cpu_slab(s, 0);
	unsigned int in_sheaves = pcs_of(s, 0)->main->size + pcs_of(s, 0)->spare->size;
	unsigned int in_slabs = slab_objects_in_use(s, v);
	ASSERT_GT(in_sheaves, 0u);
	sim.fail_next = 1000;
	std::vector<void *> q(200);
	EXPECT_EQ(kmem_cache_alloc_bulk(s, GFP_KERNEL, q.size(), q.data()), 0);
	sim.fail_next = 0;
	EXPECT_EQ(pcs_of(s, 0)->main->size + pcs_of(s, 0)->spare->size, in_sheaves);
	__flush_cpu_slab(s, 0);
	EXPECT_EQ(slab_objects_in_use(s, v), in_slabs);
}

TEST_F(Sheaves, PrefilledSheavesBeyondCapacityHaveExactlyTheirCount)
{
	kmem_cache *s = make_sheaved("sh-prefill", 64, 4);
	sheaf *sh = kmem_cache_prefill_sheaf(s, GFP_KERNEL, 7);
	ASSERT_NE(sh, nullptr);
	EXPECT_EQ(sh->capacity, 7u);
	EXPECT_EQ(kmem_cache_sheaf_size(sh), 7u);
	std::vector<void *> objs(sh->objects, sh->objects + 7);
	__flush_cpu_slab(s, 0);
	void *top = kmem_cache_alloc_from_sheaf(s, GFP_KERNEL, sh);
	EXPECT_EQ(top, objs[6]);
	EXPECT_EQ(kmem_cache_sheaf_size(sh), 6u);
	EXPECT_EQ(slab_objects_in_use(s, objs), 7u);
	kmem_cache_return_sheaf(s, GFP_KERNEL, sh);
	// Returning it frees all its objects; the one taken stays.
	EXPECT_EQ(slab_objects_in_use(s, objs), 1u);
	kmem_cache_free(s, top);
	// A failed fill leaves nothing behind.
	sim.fail_next = 1000;
	EXPECT_EQ(kmem_cache_prefill_sheaf(s, GFP_KERNEL, 500), nullptr);
	sim.fail_next = 0;
}

TEST_F(Sheaves, PrefilledSheavesWithinCapacityRefillAndReturn)
{
	kmem_cache *s = make_sheaved("sh-regular", 64, 4);
	sheaf *null_sheaf = nullptr;
	EXPECT_EQ(kmem_cache_refill_sheaf(s, GFP_KERNEL, &null_sheaf, 1), -EINVAL);
	sheaf *sh = kmem_cache_prefill_sheaf(s, GFP_KERNEL, 2);
	ASSERT_NE(sh, nullptr);
	EXPECT_EQ(sh->capacity, 4u);
	EXPECT_EQ(kmem_cache_sheaf_size(sh), 4u);
	while (kmem_cache_sheaf_size(sh) > 1)
		kmem_cache_free(s, kmem_cache_alloc_from_sheaf(s, GFP_KERNEL, sh));
	EXPECT_EQ(kmem_cache_refill_sheaf(s, GFP_KERNEL, &sh, 1), 0);
	EXPECT_EQ(kmem_cache_sheaf_size(sh), 1u);	// enough already
	EXPECT_EQ(kmem_cache_refill_sheaf(s, GFP_KERNEL, &sh, 3), 0);
	EXPECT_EQ(kmem_cache_sheaf_size(sh), 4u);
	// More than the capacity: a bigger sheaf replaces it.
	sheaf *old = sh;
	EXPECT_EQ(kmem_cache_refill_sheaf(s, GFP_KERNEL, &sh, 6), 0);
	EXPECT_NE(sh, old);
	EXPECT_EQ(sh->capacity, 6u);
	EXPECT_EQ(kmem_cache_sheaf_size(sh), 6u);
	// The replaced sheaf became this CPU's spare, and the next prefill takes it.
	EXPECT_EQ(pcs_of(s, 0)->spare, old);
	kmem_cache_return_sheaf(s, GFP_KERNEL, sh);
	sheaf *again = kmem_cache_prefill_sheaf(s, GFP_KERNEL, 4);
	EXPECT_EQ(again, old);
	EXPECT_EQ(pcs_of(s, 0)->spare, nullptr);
	while (void *o = kmem_cache_alloc_from_sheaf(s, GFP_KERNEL, again))
		kmem_cache_free(s, o);
	EXPECT_EQ(kmem_cache_sheaf_size(again), 0u);
	kmem_cache_return_sheaf(s, GFP_KERNEL, again);
}

TEST_F(Sheaves, GracePeriodSheafGoesToRcuExactlyWhenFull)
{
	kmem_cache *s = make_sheaved("sh-rcu", 64, 4);
	std::vector<void *> v = from_slabs(s, 4);
	long pending = test_rcu_pending();
	for (int i = 0; i < 3; i++)
		EXPECT_TRUE(__kfree_rcu_sheaf(s, v[i]));
	ASSERT_NE(pcs_of(s, 0)->rcu_free, nullptr);
	EXPECT_EQ(pcs_of(s, 0)->rcu_free->size, 3u);
	EXPECT_EQ(test_rcu_pending(), pending);
	EXPECT_TRUE(__kfree_rcu_sheaf(s, v[3]));
	EXPECT_EQ(pcs_of(s, 0)->rcu_free, nullptr);
	EXPECT_EQ(test_rcu_pending(), pending + 1);
	EXPECT_EQ(slab_objects_in_use(s, v), 4u);
	// After the grace period the whole sheaf serves allocations again.
	test_rcu_grace_period();
	EXPECT_EQ(barn_of(s)->nr_full, 1u);
	void *p = kmem_cache_alloc(s, GFP_NOWAIT);
	EXPECT_NE(std::find(v.begin(), v.end(), p), v.end());
	kmem_cache_free(s, p);
}

TEST_F(Sheaves, FlushesEmptyEveryCpuAndTheBarn)
{
	kmem_cache *s = make_sheaved("sh-flush", 64, 4);
	std::vector<void *> a(6), b(6);
	for (auto &p : a)
		p = kmem_cache_alloc(s, GFP_KERNEL);
	on_cpu(1);
	for (auto &p : b)
		p = kmem_cache_alloc(s, GFP_KERNEL);
	// Frees on CPU 1 land in CPU 1's sheaves only.
	unsigned int main0 = pcs_of(s, 0)->main->size;
	for (void *p : a)
		kmem_cache_free(s, p);
	EXPECT_EQ(pcs_of(s, 0)->main->size, main0);
	EXPECT_TRUE(__kfree_rcu_sheaf(s, b[0]));
	on_cpu(0);
	for (int i = 1; i < 6; i++)
		kmem_cache_free(s, b[i]);
	barn_add_full(s);
	// The grace-period sheaf is flushed on the CPU that holds it.
	sim.work_cpus.clear();
	flush_rcu_sheaves_on_cache(s);
	EXPECT_EQ(sim.work_cpus, (std::vector<int>{ 0, 1 }));
	EXPECT_EQ(pcs_of(s, 1)->rcu_free, nullptr);
	test_rcu_grace_period();
	// One shrink gives every slab back, barn objects included.
	kmem_cache_shrink(s);
	for (int cpu = 0; cpu < 2; cpu++) {
		EXPECT_EQ(pcs_of(s, cpu)->main->size, 0u);
		EXPECT_EQ(pcs_of(s, cpu)->spare, nullptr);
		EXPECT_EQ(pcs_of(s, cpu)->rcu_free, nullptr);
		EXPECT_EQ(cpu_state(s, cpu)->partial, nullptr);
	}
	EXPECT_EQ(barn_of(s)->nr_full + barn_of(s)->nr_empty, 0u);
	EXPECT_EQ(node_of(s)->nr_partial, 0ul);
	EXPECT_EQ(atomic_long_read(&node_of(s)->nr_slabs), 0);
}

TEST_F(Sheaves, ShrinkGivesBackSlabsFilledFromTheBarn)
{
	// A barn sheaf that holds a whole slab: emptying the barn turns a full
	// slab into an empty one, which must not stay behind on a CPU list.
	kmem_cache *s = make_sheaved("sh-wholeslab", 1024, 16);
	ASSERT_EQ(oo_objects(s->oo), 16u);
	barn_add_full(s);
	ASSERT_EQ(cpu_state(s, 0)->freelist, nullptr);
	kmem_cache_shrink(s);
	EXPECT_EQ(barn_of(s)->nr_full, 0u);
	EXPECT_EQ(cpu_state(s, 0)->partial, nullptr);
	EXPECT_EQ(atomic_long_read(&node_of(s)->nr_slabs), 0);
}

TEST_F(Sheaves, DeadCpuSheavesGoBackToTheSlabs)
{
	kmem_cache *s = make_sheaved("sh-dead", 64, 4);
	on_cpu(1);
	std::vector<void *> v(6);
	for (auto &p : v)
		p = kmem_cache_alloc(s, GFP_KERNEL);
	for (void *p : v)
		kmem_cache_free(s, p);
	EXPECT_TRUE(pcs_has_objects(s, 1));
	on_cpu(0);
	sim.cpu_dead(1);
	EXPECT_FALSE(pcs_has_objects(s, 1));
	EXPECT_EQ(slab_objects_in_use(s, v), 0u);
}

TEST_F(Sheaves, DestroyReturnsEveryPageAndSheaf)
{
	// Page-group sheaves, so that every page they used is counted back.
	long before = sim.pages_out;
	kmem_cache_args args = {};
	args.sheaf_capacity = 1100;
	kmem_cache *s = __kmem_cache_create_args("sh-destroy", 32, &args, 0);
	ASSERT_NE(s, nullptr);
	std::vector<void *> v(50);
	for (auto &p : v)
		p = kmem_cache_alloc(s, GFP_KERNEL);
	for (int i = 0; i < 40; i++)
		kmem_cache_free(s, v[i]);
	for (int i = 40; i < 50; i++)
		EXPECT_TRUE(__kfree_rcu_sheaf(s, v[i]));
	kmem_cache_destroy(s);
	EXPECT_FALSE(log_has("still has objects"));
	EXPECT_EQ(warn_count, 0);
	EXPECT_EQ(sim.pages_out, before);
}

}	// namespace
