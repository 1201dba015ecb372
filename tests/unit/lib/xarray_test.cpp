// The XArray: stores, loads and erases with growth and shrinking, value and zero
// entries, marks and searches, allocating arrays, cursor steps, and the
// allocation-retry protocol under injected failures. Portable: runs natively and
// under qemu-mips.
#include <gtest/gtest.h>

#include <arch/irqflags.h>
#include <test_support.h>
#include <vorna/xarray.h>
#include <warn_record.h>

#include "xa_check.h"
#include "xarray_env.h"

namespace {

// Distinct, 4-byte aligned user pointers.
char objects[64] __attribute__((aligned(4)));
void *obj(unsigned int i) { return &objects[(i % 16) * 4]; }

radix_tree_node *top_node(const xarray *xa)
{
	return xa_is_node(xa->head) ? xa_to_node(xa->head) : nullptr;
}

}

TEST(XArray, EntryEncoding)
{
	EXPECT_TRUE(xa_is_value(xa_mk_value(0)));
	EXPECT_EQ(xa_to_value(xa_mk_value(0x7fffffff)), 0x7ffffffful);
	EXPECT_EQ(reinterpret_cast<unsigned long>(XA_RETRY_ENTRY), 0x402ul);
	EXPECT_EQ(reinterpret_cast<unsigned long>(XA_ZERO_ENTRY), 0x406ul);
	EXPECT_TRUE(xa_is_err(XA_ERROR(-ENOMEM)));
	EXPECT_EQ(xa_err(XA_ERROR(-ENOMEM)), -ENOMEM);
	EXPECT_EQ(xa_err(XA_ERROR(-4095)), -4095);
	EXPECT_FALSE(xa_is_err(XA_RETRY_ENTRY));
	EXPECT_FALSE(xa_is_err(obj(1)));
	EXPECT_TRUE(xa_is_sibling(xa_mk_sibling(62)));
	EXPECT_FALSE(xa_is_sibling(xa_mk_sibling(63)));
	EXPECT_TRUE(xa_is_advanced(XA_RETRY_ENTRY));
	EXPECT_FALSE(xa_is_advanced(XA_ZERO_ENTRY));
	EXPECT_FALSE(xa_is_node(XA_ZERO_ENTRY));
#if __SIZEOF_POINTER__ == 4
	EXPECT_EQ(reinterpret_cast<unsigned long>(XA_ERROR(-4095)), 0xffffc006ul);
	EXPECT_EQ(sizeof(radix_tree_node), 300u);
#endif
}

TEST(XArray, IndexZeroLivesInTheHeadUntilASecondEntry)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	EXPECT_EQ(xa_store(&xa, 0, obj(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa.head, obj(1));
	EXPECT_EQ(test_alloc_live(), lc.live);

	EXPECT_EQ(xa_store(&xa, 1, obj(2), GFP_KERNEL), nullptr);
	radix_tree_node *leaf = top_node(&xa);
	ASSERT_NE(leaf, nullptr);
	EXPECT_EQ(leaf->shift, 0);
	EXPECT_EQ(leaf->count, 2);
	EXPECT_EQ(xa_load(&xa, 0), obj(1));
	EXPECT_EQ(xa_load(&xa, 1), obj(2));
	EXPECT_EQ(xa_load(&xa, 2), nullptr);

	// Erasing index 1 moves index 0 back into the head; a reader still in
	// the old leaf finds a retry entry.
	EXPECT_EQ(xa_erase(&xa, 1), obj(2));
	EXPECT_EQ(xa.head, obj(1));
	EXPECT_EQ(leaf->slots[0], XA_RETRY_ENTRY);
	EXPECT_EQ(leaf->array, XA_RCU_FREE);
	EXPECT_EQ(test_rcu_pending(), 1);
	EXPECT_EQ(xa_erase(&xa, 0), obj(1));
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, GrowsToTheWholeIndexSpaceAndShrinksBack)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);
	static const u32 indices[] = { 5, 63, 64, 4095, 4096, 0x12345678, 0xfffffffe, 0xffffffff, 0 };

	for (u32 i = 0; i < ARRAY_SIZE(indices); i++)
		ASSERT_EQ(xa_store(&xa, indices[i], obj(i), GFP_KERNEL), nullptr) << indices[i];
	EXPECT_EQ(top_node(&xa)->shift, 30);
	for (u32 i = 0; i < ARRAY_SIZE(indices); i++)
		EXPECT_EQ(xa_load(&xa, indices[i]), obj(i)) << indices[i];
	EXPECT_EQ(xa_load(&xa, 6), nullptr);
	EXPECT_EQ(xa_load(&xa, 0x12345679), nullptr);
	xa_check_result r = xa_check(&xa, XA_CHECK_PLAIN);
	EXPECT_EQ(r.fault, nullptr) << r.fault;

	// Erase from the top down: the tree shrinks level by level.
	for (u32 i = ARRAY_SIZE(indices) - 1; i > 0; i--) {
		EXPECT_EQ(xa_erase(&xa, indices[i]), obj(i)) << indices[i];
		r = xa_check(&xa, XA_CHECK_PLAIN);
		EXPECT_EQ(r.fault, nullptr) << r.fault << " after erasing " << indices[i];
	}
	// Index 5 alone is left: one leaf, no tree above it.
	ASSERT_NE(top_node(&xa), nullptr);
	EXPECT_EQ(top_node(&xa)->shift, 0);
	EXPECT_EQ(top_node(&xa)->parent, nullptr);
	EXPECT_EQ(xa_erase(&xa, 5), obj(0));
	EXPECT_EQ(xa.head, nullptr);
	EXPECT_EQ(xa_erase(&xa, 5), nullptr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, ValueEntriesAreCountedInTheirNode)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	xa_store(&xa, 3, xa_mk_value(7), GFP_KERNEL);
	xa_store(&xa, 4, xa_mk_value(0x7fffffff), GFP_KERNEL);
	xa_store(&xa, 5, obj(1), GFP_KERNEL);
	EXPECT_EQ(top_node(&xa)->nr_values, 2);
	EXPECT_EQ(xa_to_value(xa_load(&xa, 4)), 0x7ffffffful);
	// Replacing a value by a pointer, and a pointer by a value.
	xa_store(&xa, 3, obj(2), GFP_KERNEL);
	xa_store(&xa, 5, xa_mk_value(1), GFP_KERNEL);
	EXPECT_EQ(top_node(&xa)->nr_values, 2);
	EXPECT_EQ(top_node(&xa)->count, 3);
	xa_erase(&xa, 4);
	EXPECT_EQ(top_node(&xa)->nr_values, 1);
	xa_check_result r = xa_check(&xa, XA_CHECK_PLAIN);
	EXPECT_EQ(r.fault, nullptr) << r.fault;
	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, ZeroEntriesReserveAnIndex)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	// Reserving index 0 of an empty array still builds a node.
	xa_lock(&xa);
	EXPECT_EQ(__xa_insert(&xa, 0, nullptr, GFP_KERNEL), 0);
	xa_unlock(&xa);
	ASSERT_NE(top_node(&xa), nullptr);
	EXPECT_EQ(top_node(&xa)->slots[0], XA_ZERO_ENTRY);
	EXPECT_EQ(xa_load(&xa, 0), nullptr);
	EXPECT_EQ(xa_insert(&xa, 0, obj(1), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_insert(&xa, 1, obj(1), GFP_KERNEL), 0);
	EXPECT_EQ(xa_insert(&xa, 1, obj(2), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_load(&xa, 1), obj(1));

	// A store over the reservation reports null as the old entry.
	EXPECT_EQ(xa_store(&xa, 0, obj(3), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_load(&xa, 0), obj(3));
	EXPECT_EQ(xa_reserve(&xa, 7, GFP_KERNEL), 0);
	EXPECT_EQ(xa_insert(&xa, 7, obj(4), GFP_KERNEL), -EBUSY);
	xa_release(&xa, 7);
	EXPECT_EQ(xa_insert(&xa, 7, obj(4), GFP_KERNEL), 0);
	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, CompareAndExchange)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	EXPECT_EQ(xa_cmpxchg(&xa, 9, nullptr, obj(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(xa_cmpxchg(&xa, 9, obj(2), obj(3), GFP_KERNEL), obj(1));
	EXPECT_EQ(xa_load(&xa, 9), obj(1));
	EXPECT_EQ(xa_cmpxchg(&xa, 9, obj(1), nullptr, GFP_KERNEL), obj(1));
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, AdvancedEntriesAreRefusedWithOneWarning)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);
	unsigned int before = warn_count;

	void *r = xa_store(&xa, 1, XA_RETRY_ENTRY, GFP_KERNEL);
	EXPECT_TRUE(xa_is_err(r));
	EXPECT_EQ(xa_err(r), -EINVAL);
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_EQ(xa_err(xa_store(&xa, 1, xa_mk_sibling(0), GFP_KERNEL)), -EINVAL);
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(xa_insert(&xa, 1, XA_RETRY_ENTRY, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, MarksAreSummarisedUpToTheRoot)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	for (u32 i = 0; i < 300; i += 3)
		xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
	xa_set_mark(&xa, 3, XA_MARK_1);
	xa_set_mark(&xa, 201, XA_MARK_1);
	xa_set_mark(&xa, 201, XA_MARK_2);
	xa_set_mark(&xa, 4, XA_MARK_1);		// absent: nothing happens
	EXPECT_TRUE(xa_get_mark(&xa, 3, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 3, XA_MARK_2));
	EXPECT_FALSE(xa_get_mark(&xa, 4, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 6, XA_MARK_1));
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_1));
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_0));
	xa_check_result r = xa_check(&xa, XA_CHECK_PLAIN);
	EXPECT_EQ(r.fault, nullptr) << r.fault;

	// The lowest marked index at or after the start, across leaves.
	u32 index = 4;
	EXPECT_EQ(xa_find(&xa, &index, 0xffffffff, XA_MARK_1), xa_mk_value(201));
	EXPECT_EQ(index, 201u);
	index = 202;
	EXPECT_EQ(xa_find(&xa, &index, 0xffffffff, XA_MARK_1), nullptr);
	index = 0;
	EXPECT_EQ(xa_find(&xa, &index, 200, XA_MARK_2), nullptr);
	EXPECT_EQ(xa_find(&xa, &index, 201, XA_MARK_2), xa_mk_value(201));
	index = 3;
	EXPECT_EQ(xa_find_after(&xa, &index, 0xffffffff, XA_MARK_1), xa_mk_value(201));

	// Clearing one of two keeps the summary; clearing both drops it.
	xa_clear_mark(&xa, 3, XA_MARK_1);
	EXPECT_TRUE(xa_marked(&xa, XA_MARK_1));
	// Erasing a marked entry takes its marks away.
	xa_erase(&xa, 201);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_1));
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
	xa_store(&xa, 201, obj(1), GFP_KERNEL);
	EXPECT_FALSE(xa_get_mark(&xa, 201, XA_MARK_2));
	r = xa_check(&xa, XA_CHECK_PLAIN);
	EXPECT_EQ(r.fault, nullptr) << r.fault;
	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, MarksOnTheHeadEntry)
{
	DEFINE_XARRAY(xa);

	xa_store(&xa, 0, obj(1), GFP_KERNEL);
	xa_set_mark(&xa, 0, XA_MARK_2);
	EXPECT_TRUE(xa_get_mark(&xa, 0, XA_MARK_2));
	u32 index = 0;
	EXPECT_EQ(xa_find(&xa, &index, 10, XA_MARK_2), obj(1));
	EXPECT_EQ(xa_find_after(&xa, &index, 10, XA_MARK_2), nullptr);
	// Growing hands the root's marks to the head's new slot.
	xa_store(&xa, 100, obj(2), GFP_KERNEL);
	EXPECT_TRUE(xa_get_mark(&xa, 0, XA_MARK_2));
	EXPECT_FALSE(xa_get_mark(&xa, 100, XA_MARK_2));
	xa_destroy(&xa);
	EXPECT_FALSE(xa_marked(&xa, XA_MARK_2));
	test_rcu_grace_period();
}

TEST(XArray, FindSkipsHolesAndStopsAtMax)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);
	static const u32 indices[] = { 2, 63, 64, 70000, 0xffffffff };

	for (u32 i = 0; i < ARRAY_SIZE(indices); i++)
		xa_store(&xa, indices[i], obj(i), GFP_KERNEL);

	u32 index, n = 0;
	void *entry;
	xa_for_each(&xa, index, entry) {
		ASSERT_LT(n, ARRAY_SIZE(indices));
		EXPECT_EQ(index, indices[n]);
		EXPECT_EQ(entry, obj(n));
		n++;
	}
	EXPECT_EQ(n, ARRAY_SIZE(indices));

	index = 65;
	EXPECT_EQ(xa_find(&xa, &index, 69999, XA_PRESENT), nullptr);
	EXPECT_EQ(index, 65u);
	EXPECT_EQ(xa_find(&xa, &index, 70000, XA_PRESENT), obj(3));
	EXPECT_EQ(index, 70000u);
	index = 0xffffffff;
	EXPECT_EQ(xa_find_after(&xa, &index, 0xffffffff, XA_PRESENT), nullptr);

	void *dst[8];
	EXPECT_EQ(xa_extract(&xa, dst, 3, 0xffffffff, 8, XA_PRESENT), 4u);
	EXPECT_EQ(dst[0], obj(1));
	EXPECT_EQ(dst[3], obj(4));
	EXPECT_EQ(xa_extract(&xa, dst, 0, 64, 8, XA_PRESENT), 3u);
	EXPECT_EQ(xa_extract(&xa, dst, 0, 0xffffffff, 2, XA_PRESENT), 2u);
	EXPECT_EQ(xa_extract(&xa, dst, 0, 0xffffffff, 0, XA_PRESENT), 0u);
	xa_set_mark(&xa, 70000, XA_MARK_0);
	EXPECT_EQ(xa_extract(&xa, dst, 0, 0xffffffff, 8, XA_MARK_0), 1u);
	EXPECT_EQ(dst[0], obj(3));
	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, SearchesSkipReservedIndices)
{
	DEFINE_XARRAY(xa);

	xa_reserve(&xa, 10, GFP_KERNEL);
	xa_store(&xa, 11, obj(1), GFP_KERNEL);
	u32 index = 0;
	EXPECT_EQ(xa_find(&xa, &index, 100, XA_PRESENT), obj(1));
	EXPECT_EQ(index, 11u);
	void *dst[4];
	EXPECT_EQ(xa_extract(&xa, dst, 0, 100, 4, XA_PRESENT), 1u);
	xa_destroy(&xa);
	test_rcu_grace_period();
}

TEST(XArray, CursorStepsAcrossLeaves)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	for (u32 i = 60; i < 70; i++)
		xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);

	XA_STATE(xas, &xa, 62);
	rcu_read_lock();
	EXPECT_EQ(xas_load(&xas), xa_mk_value(62));
	for (u32 i = 63; i < 70; i++) {
		EXPECT_EQ(xas_next(&xas), xa_mk_value(i)) << i;
		EXPECT_EQ(xas.index, i);
	}
	EXPECT_EQ(xas_next(&xas), nullptr);
	for (u32 i = 69; i >= 60; i--)
		EXPECT_EQ(xas_prev(&xas), xa_mk_value(i)) << i;
	EXPECT_EQ(xas_prev(&xas), nullptr);
	EXPECT_EQ(xas.index, 59u);

	// Pausing moves to the next index and restarts the walk there.
	xas_set(&xas, 64);
	EXPECT_EQ(xas_load(&xas), xa_mk_value(64));
	xas_pause(&xas);
	EXPECT_EQ(xas.index, 65u);
	EXPECT_EQ(xas_find(&xas, 0xffffffff), xa_mk_value(65));
	rcu_read_unlock();

	xa_store(&xa, 0xffffffff, obj(1), GFP_KERNEL);
	XA_STATE(top, &xa, 0xffffffff);
	EXPECT_EQ(xas_load(&top), obj(1));
	xas_pause(&top);
	EXPECT_EQ(top.node, XAS_BOUNDS);
	EXPECT_EQ(xas_find(&top, 0xffffffff), nullptr);
	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, StoreRetriesAfterANodeAllocationFails)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	// The non-sleeping allocation under the lock fails; the retry with the
	// caller's flags succeeds and the store is done once.
	long failures = test_alloc_failures();
	test_alloc_fail_nth(1);
	EXPECT_EQ(xa_store(&xa, 1000, obj(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(test_alloc_failures(), failures + 1);
	EXPECT_EQ(xa_load(&xa, 1000), obj(1));
	EXPECT_EQ(test_locks_held(), 0);
	xa_check_result r = xa_check(&xa, XA_CHECK_PLAIN);
	EXPECT_EQ(r.fault, nullptr) << r.fault;

	// A non-sleeping caller gets one retry too, without dropping the lock.
	test_alloc_fail_nth(1);
	EXPECT_EQ(xa_store(&xa, 5000, obj(2), GFP_NOWAIT), nullptr);
	EXPECT_EQ(xa_load(&xa, 5000), obj(2));

	// When the retry fails too, the error comes back and nothing changes.
	test_alloc_fail_after(0);
	void *err = xa_store(&xa, 0x10000000, obj(3), GFP_KERNEL);
	test_alloc_reset();
	EXPECT_EQ(xa_err(err), -ENOMEM);
	EXPECT_EQ(xa_load(&xa, 0x10000000), nullptr);
	EXPECT_EQ(xa_load(&xa, 1000), obj(1));
	EXPECT_EQ(xa_insert(&xa, 7, obj(3), GFP_KERNEL), 0);

	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, RetryRetakesTheLockInTheArraysFlavour)
{
	xa_leak_check lc;
	DEFINE_XARRAY_FLAGS(irq_xa, XA_FLAGS_LOCK_IRQ);
	DEFINE_XARRAY_FLAGS(bh_xa, XA_FLAGS_LOCK_BH);

	// The allocation under the lock fails; the sleeping retry drops the lock
	// and must give it back as it was taken.
	xa_lock_irq(&irq_xa);
	test_alloc_fail_nth(1);
	EXPECT_EQ(__xa_store(&irq_xa, 100, obj(1), GFP_KERNEL), nullptr);
	EXPECT_EQ(test_locks_held(), 1);
	EXPECT_TRUE(irqs_disabled());
	xa_unlock_irq(&irq_xa);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_EQ(xa_load(&irq_xa, 100), obj(1));

	xa_lock_bh(&bh_xa);
	test_alloc_fail_nth(1);
	EXPECT_EQ(__xa_store(&bh_xa, 100, obj(2), GFP_KERNEL), nullptr);
	EXPECT_EQ(test_locks_held(), 1);
	xa_unlock_bh(&bh_xa);
	EXPECT_EQ(xa_load(&bh_xa, 100), obj(2));

	xa_destroy(&irq_xa);
	xa_destroy(&bh_xa);
	EXPECT_FALSE(irqs_disabled());
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, PartOfAPathSurvivesAFailedAllocation)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	// A three-level tree; index 4096 needs a middle node and a leaf. The
	// leaf cannot be had, twice: the middle node stays, empty, and the next
	// store below it reuses it.
	xa_store(&xa, 0, obj(1), GFP_KERNEL);
	xa_store(&xa, 10000, obj(2), GFP_KERNEL);
	long live = test_alloc_live();
	test_alloc_fail_after(1);
	EXPECT_EQ(xa_err(xa_store(&xa, 4096, obj(3), GFP_KERNEL)), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(test_alloc_live(), live + 1);
	EXPECT_EQ(xa_load(&xa, 4096), nullptr);
	EXPECT_EQ(xa_store(&xa, 4097, obj(3), GFP_KERNEL), nullptr);
	EXPECT_EQ(test_alloc_live(), live + 2);
	EXPECT_EQ(xa_load(&xa, 4097), obj(3));
	EXPECT_EQ(xa_load(&xa, 10000), obj(2));
	xa_check_result r = xa_check(&xa, XA_CHECK_PLAIN);
	EXPECT_EQ(r.fault, nullptr) << r.fault;
	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, AllocatingArrayFromZeroAndFromOne)
{
	xa_leak_check lc;
	DEFINE_XARRAY_ALLOC(xa0);
	DEFINE_XARRAY_ALLOC1(xa1);
	u32 id = 99;

	EXPECT_EQ(xa_alloc(&xa0, &id, obj(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0u);
	EXPECT_EQ(xa_alloc(&xa0, &id, obj(2), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	for (u32 want = 1; want < 70; want++) {
		EXPECT_EQ(xa_alloc(&xa1, &id, obj(want), xa_limit_32b, GFP_KERNEL), 0);
		EXPECT_EQ(id, want);
	}
	xa_check_result r = xa_check(&xa1, XA_CHECK_FREE);
	EXPECT_EQ(r.fault, nullptr) << r.fault;

	// A freed id is the lowest free one again; a null store keeps an id taken.
	xa_erase(&xa1, 5);
	xa_store(&xa1, 6, nullptr, GFP_KERNEL);
	EXPECT_EQ(xa_load(&xa1, 6), nullptr);
	EXPECT_EQ(xa_alloc(&xa1, &id, nullptr, xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 5u);
	EXPECT_EQ(xa_alloc(&xa1, &id, obj(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 70u);

	// A full range, and a range above the tree.
	EXPECT_EQ(xa_alloc(&xa1, &id, obj(1), XA_LIMIT(3, 60), GFP_KERNEL), -EBUSY);
	EXPECT_EQ(xa_alloc(&xa1, &id, obj(1), XA_LIMIT(5000, 6000), GFP_KERNEL), 0);
	EXPECT_EQ(id, 5000u);
	EXPECT_EQ(xa_alloc(&xa1, &id, obj(1), XA_LIMIT(9, 8), GFP_KERNEL), -EBUSY);
	r = xa_check(&xa1, XA_CHECK_FREE);
	EXPECT_EQ(r.fault, nullptr) << r.fault;

	// Erasing everything returns to the first state: id 0 is never offered.
	for (u32 i = 1; i <= 70; i++)
		xa_erase(&xa1, i);
	xa_erase(&xa1, 5000);
	EXPECT_TRUE(xa_empty(&xa1));
	EXPECT_EQ(xa_alloc(&xa1, &id, obj(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);

	// Not an allocating array.
	DEFINE_XARRAY(plain);
	unsigned int before = warn_count;
	EXPECT_EQ(xa_alloc(&plain, &id, obj(1), xa_limit_32b, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(warn_count, before + 1);

	xa_destroy(&xa0);
	xa_destroy(&xa1);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, AllocationRetriesAfterAFailedNode)
{
	xa_leak_check lc;
	DEFINE_XARRAY_ALLOC(xa);
	u32 id;

	for (u32 i = 0; i < 64; i++)
		EXPECT_EQ(xa_alloc(&xa, &id, obj(i), xa_limit_32b, GFP_KERNEL), 0);
	test_alloc_fail_nth(1);
	EXPECT_EQ(xa_alloc(&xa, &id, obj(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 64u);
	test_alloc_fail_after(0);
	EXPECT_EQ(xa_alloc(&xa, &id, obj(1), XA_LIMIT(100000, 200000), GFP_KERNEL), -ENOMEM);
	test_alloc_reset();
	xa_check_result r = xa_check(&xa, XA_CHECK_FREE);
	EXPECT_EQ(r.fault, nullptr) << r.fault;
	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, CyclicAllocationWraps)
{
	xa_leak_check lc;
	DEFINE_XARRAY_ALLOC(xa);
	u32 id, next = 0xffffffff;

	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, obj(1), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0xffffffffu);
	EXPECT_EQ(next, 0u);
	EXPECT_TRUE(xa.flags & XA_FLAGS_ALLOC_WRAPPED);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, obj(2), xa_limit_32b, &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 0u);
	EXPECT_FALSE(xa.flags & XA_FLAGS_ALLOC_WRAPPED);
	xa_destroy(&xa);

	// In a small range: 1, 2, 3, then the search wraps to the lowest free id.
	next = 0;
	xa_limit lim = XA_LIMIT(1, 3);
	for (u32 want = 1; want <= 3; want++) {
		EXPECT_EQ(xa_alloc_cyclic(&xa, &id, obj(want), lim, &next, GFP_KERNEL), 0);
		EXPECT_EQ(id, want);
	}
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, obj(4), lim, &next, GFP_KERNEL), -EBUSY);
	xa_erase(&xa, 2);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, obj(4), lim, &next, GFP_KERNEL), 1);
	EXPECT_EQ(id, 2u);
	EXPECT_EQ(next, 3u);

	// Running out of memory above the cursor does not send it back to a
	// free id below, which needs no memory.
	xa_erase(&xa, 2);
	next = 1000;
	test_alloc_fail_after(0);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, obj(1), xa_limit_32b, &next, GFP_KERNEL), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(next, 1000u);
	EXPECT_EQ(xa_load(&xa, 2), nullptr);
	EXPECT_EQ(xa_alloc_cyclic(&xa, &id, obj(1), xa_limit_32b, &next, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1000u);
	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, DestroyResetsTheRoot)
{
	xa_leak_check lc;
	DEFINE_XARRAY_ALLOC(xa0);
	DEFINE_XARRAY_ALLOC1(xa1);
	u32 id;

	for (u32 i = 0; i < 200; i++) {
		EXPECT_EQ(xa_alloc(&xa0, &id, obj(i), xa_limit_32b, GFP_KERNEL), 0);
		EXPECT_EQ(xa_alloc(&xa1, &id, obj(i), xa_limit_32b, GFP_KERNEL), 0);
	}
	xa_destroy(&xa0);
	xa_destroy(&xa1);
	EXPECT_EQ(xa0.head, nullptr);
	EXPECT_TRUE(xa_marked(&xa0, XA_FREE_MARK));
	EXPECT_FALSE(xa_marked(&xa1, XA_FREE_MARK));
	EXPECT_EQ(lc.leaked(), 0);
	EXPECT_EQ(xa_alloc(&xa0, &id, obj(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 0u);
	EXPECT_EQ(xa_alloc(&xa1, &id, obj(1), xa_limit_32b, GFP_KERNEL), 0);
	EXPECT_EQ(id, 1u);
	xa_destroy(&xa0);
	xa_destroy(&xa1);
	EXPECT_EQ(lc.leaked(), 0);
}

namespace {
int updates;
void count_update(radix_tree_node *) { updates++; }
}

TEST(XArray, DeleteNodeRemovesALeafWithItsEntries)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	xa_store(&xa, 0, obj(1), GFP_KERNEL);
	for (u32 i = 64; i < 80; i++)
		xa_store(&xa, i, xa_mk_value(i), GFP_KERNEL);
	XA_STATE(xas, &xa, 70);
	xas_load(&xas);
	radix_tree_node *leaf = xas.node;
	ASSERT_NE(leaf, nullptr);

	updates = 0;
	xa_lock(&xa);
	xa_delete_node(leaf, count_update);
	xa_unlock(&xa);
	EXPECT_GT(updates, 0);
	EXPECT_EQ(leaf->count, 0);
	EXPECT_EQ(xa_load(&xa, 70), nullptr);
	EXPECT_EQ(xa_load(&xa, 0), obj(1));
	// The top held the two leaves; with index 0 alone left it shrank to the head.
	EXPECT_EQ(xa.head, obj(1));
	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, RangesCreateAndConflict)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	// Order 7: indices 0-127, two leaves under one node.
	XA_STATE_ORDER(xas, &xa, 0, 7);
	xa_lock(&xa);
	xas_create_range(&xas);
	xa_unlock(&xa);
	EXPECT_EQ(xas_error(&xas), 0);
	EXPECT_EQ(xas.index, 0u);
	ASSERT_NE(top_node(&xa), nullptr);
	EXPECT_EQ(top_node(&xa)->shift, 6);
	EXPECT_TRUE(xa_is_node(top_node(&xa)->slots[0]));
	EXPECT_TRUE(xa_is_node(top_node(&xa)->slots[1]));

	xa_store(&xa, 100, obj(1), GFP_KERNEL);
	XA_STATE_ORDER(range, &xa, 0, 7);
	XA_STATE_ORDER(other, &xa, 128, 6);
	xa_lock(&xa);
	EXPECT_EQ(xas_find_conflict(&range), obj(1));
	EXPECT_EQ(xas_find_conflict(&other), nullptr);
	xa_unlock(&xa);
	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, MultiIndexStoreFillsSiblings)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	xa_store(&xa, 8, obj(1), GFP_KERNEL);
	xa_set_mark(&xa, 9, XA_MARK_1);
	xa_store(&xa, 9, obj(2), GFP_KERNEL);
	xa_set_mark(&xa, 9, XA_MARK_1);

	// Order 2 at 8: slot 8 gets the entry, 9-11 name slot 8; the marks of
	// the covered slots gather on slot 8.
	XA_STATE_ORDER(xas, &xa, 8, 2);
	xa_lock(&xa);
	EXPECT_EQ(xas_store(&xas, obj(3)), obj(1));
	xa_unlock(&xa);
	radix_tree_node *leaf = top_node(&xa);
	ASSERT_NE(leaf, nullptr);
	EXPECT_EQ(leaf->slots[8], obj(3));
	EXPECT_EQ(leaf->slots[11], xa_mk_sibling(8));
	EXPECT_EQ(leaf->count, 4);
	EXPECT_TRUE(xa_get_mark(&xa, 8, XA_MARK_1));
	EXPECT_FALSE(xa_get_mark(&xa, 9, XA_MARK_1));
	// Lookups return a sibling as it is; a search stepping on passes over it.
	EXPECT_EQ(xa_load(&xa, 10), xa_mk_sibling(8));
	u32 index = 7;
	EXPECT_EQ(xa_find(&xa, &index, 100, XA_PRESENT), obj(3));
	EXPECT_EQ(index, 8u);
	xa_store(&xa, 12, obj(4), GFP_KERNEL);
	XA_STATE(walk, &xa, 8);
	rcu_read_lock();
	EXPECT_EQ(xas_load(&walk), obj(3));
	EXPECT_EQ(xas_find(&walk, 100), obj(4));
	EXPECT_EQ(walk.index, 12u);
	rcu_read_unlock();
	xa_erase(&xa, 12);

	// Erasing the range empties all four slots.
	XA_STATE_ORDER(del, &xa, 8, 2);
	xa_lock(&xa);
	EXPECT_EQ(xas_store(&del, nullptr), obj(3));
	xa_unlock(&xa);
	EXPECT_TRUE(xa_empty(&xa));
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(XArray, UpdateCallbackSeesChangedNodes)
{
	xa_leak_check lc;
	DEFINE_XARRAY(xa);

	xa_store(&xa, 0, obj(1), GFP_KERNEL);
	xa_store(&xa, 1, obj(2), GFP_KERNEL);
	XA_STATE(xas, &xa, 2);
	xas_set_update(&xas, count_update);
	updates = 0;
	xa_lock(&xa);
	xas_store(&xas, obj(3));
	xa_unlock(&xa);
	EXPECT_EQ(updates, 1);
	xa_destroy(&xa);
	EXPECT_EQ(lc.leaked(), 0);
}
