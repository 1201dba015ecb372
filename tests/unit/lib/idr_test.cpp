// The ID allocators: idr allocation (plain, cyclic, with a base), lookup,
// replacement, removal, iteration and destruction; ida allocation in value and
// bitmap leaves, release, searches and memory failures. Portable: runs natively
// and under qemu-mips.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/idr.h>
#include <warn_record.h>

#include "xa_check.h"
#include "xarray_env.h"

namespace {

char objects[64] __attribute__((aligned(4)));
void *obj(unsigned int i) { return &objects[(i % 16) * 4]; }

const char *idr_fault(const idr *idr)
{
	return xa_check(&idr->tree, XA_CHECK_IDR).fault;
}

}

TEST(Idr, AllocatesTheLowestFreeId)
{
	xa_leak_check lc;
	DEFINE_IDR(idr);

	for (int want = 0; want < 3; want++)
		EXPECT_EQ(idr_alloc(&idr, obj(want), 0, 0, GFP_KERNEL), want);
	// Even id 0 alone lives in a node.
	EXPECT_TRUE(xa_is_node(idr.tree.head));
	EXPECT_EQ(idr_remove(&idr, 1), obj(1));
	EXPECT_EQ(idr_find(&idr, 1), nullptr);
	EXPECT_EQ(idr_alloc(&idr, obj(5), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_find(&idr, 1), obj(5));
	EXPECT_EQ(idr_alloc(&idr, obj(6), 10, 12, GFP_KERNEL), 10);
	EXPECT_EQ(idr_alloc(&idr, obj(6), 10, 12, GFP_KERNEL), 11);
	EXPECT_EQ(idr_alloc(&idr, obj(6), 10, 12, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_fault(&idr), nullptr) << idr_fault(&idr);
	idr_destroy(&idr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Idr, ANullPointerStillTakesTheId)
{
	xa_leak_check lc;
	DEFINE_IDR(idr);

	EXPECT_EQ(idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_alloc(&idr, obj(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_find(&idr, 0), nullptr);
	EXPECT_EQ(idr_fault(&idr), nullptr) << idr_fault(&idr);
	// Removing it frees it, although it reports null.
	EXPECT_EQ(idr_remove(&idr, 0), nullptr);
	EXPECT_EQ(idr_remove(&idr, 0), nullptr);
	EXPECT_EQ(idr_alloc(&idr, obj(2), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_remove(&idr, 7), nullptr);
	EXPECT_EQ(idr_remove(&idr, 0), obj(2));
	EXPECT_EQ(idr_remove(&idr, 1), obj(1));
	EXPECT_EQ(idr.tree.head, nullptr);
	EXPECT_TRUE(radix_tree_tagged(&idr.tree, IDR_FREE));
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Idr, CyclicAllocationWrapsToTheStart)
{
	xa_leak_check lc;
	DEFINE_IDR(idr);

	for (int want = 1; want < 4; want++)
		EXPECT_EQ(idr_alloc_cyclic(&idr, obj(want), 1, 4, GFP_KERNEL), want);
	EXPECT_EQ(idr_alloc_cyclic(&idr, obj(4), 1, 4, GFP_KERNEL), -ENOSPC);
	idr_remove(&idr, 2);
	EXPECT_EQ(idr_alloc_cyclic(&idr, obj(4), 1, 4, GFP_KERNEL), 2);
	EXPECT_EQ(idr.next, 3u);
	idr_remove(&idr, 1);
	idr_remove(&idr, 3);
	// From next on first, even though a lower id is free.
	EXPECT_EQ(idr_alloc_cyclic(&idr, obj(5), 1, 4, GFP_KERNEL), 3);
	EXPECT_EQ(idr_alloc_cyclic(&idr, obj(5), 1, 4, GFP_KERNEL), 1);
	idr_destroy(&idr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Idr, ReplaceNeedsAnAllocatedId)
{
	xa_leak_check lc;
	DEFINE_IDR(idr);

	EXPECT_EQ(PTR_ERR(idr_replace(&idr, obj(1), 0)), -ENOENT);
	EXPECT_GE(idr_alloc(&idr, obj(1), 0, 0, GFP_KERNEL), 0);
	EXPECT_GE(idr_alloc(&idr, nullptr, 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, obj(1), 2)), -ENOENT);
	EXPECT_EQ(PTR_ERR(idr_replace(&idr, obj(1), 100000)), -ENOENT);
	EXPECT_EQ(idr_replace(&idr, obj(2), 0), obj(1));
	EXPECT_EQ(idr_replace(&idr, obj(3), 1), nullptr);
	EXPECT_EQ(idr_find(&idr, 0), obj(2));
	EXPECT_EQ(idr_find(&idr, 1), obj(3));
	EXPECT_EQ(idr_fault(&idr), nullptr) << idr_fault(&idr);
	// Replacing by null keeps the id allocated.
	idr_replace(&idr, nullptr, 1);
	EXPECT_EQ(idr_alloc(&idr, obj(4), 0, 0, GFP_KERNEL), 2);
	idr_destroy(&idr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Idr, BaseShiftsEveryId)
{
	xa_leak_check lc;
	idr idr;
	idr_init_base(&idr, 1);

	EXPECT_EQ(idr_alloc(&idr, obj(1), 0, 0, GFP_KERNEL), 1);
	EXPECT_EQ(idr_alloc(&idr, obj(2), 0, 0, GFP_KERNEL), 2);
	EXPECT_EQ(idr_find(&idr, 0), nullptr);
	EXPECT_EQ(idr_find(&idr, 1), obj(1));
	u32 id = 0;
	EXPECT_EQ(idr_alloc_u32(&idr, obj(3), &id, 0, GFP_KERNEL), -ENOSPC);
	id = 0;
	EXPECT_EQ(idr_alloc_u32(&idr, obj(3), &id, 100, GFP_KERNEL), 0);
	EXPECT_EQ(id, 3u);
	int next = 0;
	EXPECT_EQ(idr_get_next(&idr, &next), obj(1));
	EXPECT_EQ(next, 1);
	idr_destroy(&idr);
	EXPECT_EQ(lc.leaked(), 0);
}

namespace {
int visits;
int last_id;
int visit(int id, void *p, void *data)
{
	visits++;
	last_id = id;
	return id == *static_cast<int *>(data) ? 42 : 0;
}
}

TEST(Idr, IterationVisitsNonNullPointersInOrder)
{
	xa_leak_check lc;
	DEFINE_IDR(idr);
	static const int ids[] = { 0, 5, 63, 64, 5000, 300000 };

	for (unsigned int i = 0; i < ARRAY_SIZE(ids); i++)
		EXPECT_EQ(idr_alloc(&idr, obj(i + 1), ids[i], 0, GFP_KERNEL), ids[i]);
	EXPECT_GE(idr_alloc(&idr, nullptr, 7, 0, GFP_KERNEL), 0);

	int stop = -1;
	visits = 0;
	EXPECT_EQ(idr_for_each(&idr, visit, &stop), 0);
	EXPECT_EQ(visits, 6);
	EXPECT_EQ(last_id, 300000);
	stop = 63;
	visits = 0;
	EXPECT_EQ(idr_for_each(&idr, visit, &stop), 42);
	EXPECT_EQ(visits, 3);

	int id = 0;
	unsigned int n = 0;
	for (void *p; (p = idr_get_next(&idr, &id)) != nullptr; id++) {
		ASSERT_LT(n, ARRAY_SIZE(ids));
		EXPECT_EQ(id, ids[n]);
		EXPECT_EQ(p, obj(n + 1));
		n++;
	}
	EXPECT_EQ(n, ARRAY_SIZE(ids));
	unsigned long ul = 65;
	EXPECT_EQ(idr_get_next_ul(&idr, &ul), obj(5));
	EXPECT_EQ(ul, 5000ul);
	EXPECT_EQ(idr_fault(&idr), nullptr) << idr_fault(&idr);

	for (unsigned int i = 0; i < ARRAY_SIZE(ids); i++)
		EXPECT_EQ(idr_remove(&idr, ids[i]), obj(i + 1));
	idr_remove(&idr, 7);
	EXPECT_EQ(idr.tree.head, nullptr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Idr, DestroyFreesEveryNode)
{
	xa_leak_check lc;
	DEFINE_IDR(idr);

	for (int i = 0; i < 1000; i++)
		EXPECT_GE(idr_alloc(&idr, obj(i), 0, 0, GFP_KERNEL), 0);
	EXPECT_GE(idr_alloc(&idr, obj(1), 0x40000000, 0, GFP_KERNEL), 0);
	EXPECT_EQ(idr_fault(&idr), nullptr) << idr_fault(&idr);
	idr_destroy(&idr);
	EXPECT_EQ(idr.tree.head, nullptr);
	EXPECT_EQ(lc.leaked(), 0);
	EXPECT_EQ(idr_alloc(&idr, obj(1), 0, 0, GFP_KERNEL), 0);
	idr_destroy(&idr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Idr, BadArgumentsAndMissingMarker)
{
	xa_leak_check lc;
	DEFINE_IDR(idr);
	unsigned int before = warn_count;

	EXPECT_EQ(idr_alloc(&idr, obj(1), -1, 0, GFP_KERNEL), -EINVAL);
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_EQ(idr_alloc(&idr, obj(1), 5, 5, GFP_KERNEL), -ENOSPC);

	// A tree initialised without the marker is repaired, with a warning.
	struct idr plain = { RADIX_TREE_INIT(plain.tree, 0), 0, 0 };
	EXPECT_EQ(idr_alloc(&plain, obj(1), 0, 0, GFP_KERNEL), 0);
	EXPECT_EQ(warn_count, before + 2);
	EXPECT_EQ(idr_alloc(&plain, obj(2), 0, 0, GFP_KERNEL), 1);
	idr_destroy(&plain);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Idr, FullRangesAndHighIds)
{
	xa_leak_check lc;
	DEFINE_IDR(idr);

	// Every id of a leaf taken: the search goes on in the next subtree.
	for (int i = 0; i < 130; i++)
		ASSERT_EQ(idr_alloc(&idr, obj(i), 0, 0, GFP_KERNEL), i);
	EXPECT_EQ(idr_alloc(&idr, obj(1), 0, 130, GFP_KERNEL), -ENOSPC);
	idr_remove(&idr, 64);
	EXPECT_EQ(idr_alloc(&idr, obj(1), 1, 0, GFP_KERNEL), 64);
	EXPECT_EQ(idr_alloc(&idr, obj(1), IDR_MAX, 0, GFP_KERNEL), IDR_MAX);
	EXPECT_EQ(idr_alloc(&idr, obj(1), IDR_MAX, 0, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(idr_find(&idr, IDR_MAX), obj(1));
	EXPECT_EQ(idr_fault(&idr), nullptr) << idr_fault(&idr);
	idr_destroy(&idr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Idr, NodeAllocationFailure)
{
	xa_leak_check lc;
	DEFINE_IDR(idr);

	test_alloc_fail_after(0);
	EXPECT_EQ(idr_alloc(&idr, obj(1), 0, 0, GFP_KERNEL), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(idr_alloc(&idr, obj(1), 0, 0, GFP_KERNEL), 0);

	// With a filled reserve a non-sleeping allocation succeeds regardless.
	idr_preload(GFP_KERNEL);
	test_alloc_fail_after(0);
	EXPECT_EQ(idr_alloc(&idr, obj(2), 100000, 0, GFP_NOWAIT), 100000);
	test_alloc_reset();
	idr_preload_end();
	EXPECT_EQ(idr_find(&idr, 100000), obj(2));
	idr_destroy(&idr);
	radix_tree_cpu_dead(0);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Ida, LowIdsNeedNoMemory)
{
	xa_leak_check lc;
	DEFINE_IDA(ida);

	for (int want = 0; want <= 30; want++)
		EXPECT_EQ(ida_alloc_range(&ida, 0, ~0u, GFP_KERNEL), want);
	EXPECT_EQ(test_alloc_live(), lc.live);
	EXPECT_TRUE(xa_is_value(ida.xa.head));

	// The 32nd id turns the leaf into a bitmap.
	EXPECT_EQ(ida_alloc_range(&ida, 0, ~0u, GFP_KERNEL), 31);
	EXPECT_EQ(test_alloc_live(), lc.live + 1);
	EXPECT_FALSE(xa_is_value(ida.xa.head));
	EXPECT_EQ(ida_alloc_range(&ida, 0, ~0u, GFP_KERNEL), 32);
	ida_free(&ida, 3);
	EXPECT_EQ(ida_alloc_range(&ida, 0, ~0u, GFP_KERNEL), 3);
	ida_destroy(&ida);
	EXPECT_TRUE(ida_is_empty(&ida));
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Ida, RangesAndLeaves)
{
	xa_leak_check lc;
	DEFINE_IDA(ida);

	EXPECT_EQ(ida_alloc_range(&ida, 1024, ~0u, GFP_KERNEL), 1024);
	EXPECT_EQ(ida_alloc_range(&ida, 5, 7, GFP_KERNEL), 5);
	EXPECT_EQ(ida_alloc_range(&ida, 5, 7, GFP_KERNEL), 6);
	EXPECT_EQ(ida_alloc_range(&ida, 5, 7, GFP_KERNEL), 7);
	EXPECT_EQ(ida_alloc_range(&ida, 5, 7, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_range(&ida, 9, 8, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_range(&ida, 0x80000000u, ~0u, GFP_KERNEL), -ENOSPC);
	EXPECT_EQ(ida_alloc_range(&ida, 0x7fffffff, ~0u, GFP_KERNEL), 0x7fffffff);
	EXPECT_EQ(ida_alloc_range(&ida, 0x7fffffff, ~0u, GFP_KERNEL), -ENOSPC);
	// A bitmap leaf beyond the value range of its leaf.
	EXPECT_EQ(ida_alloc_range(&ida, 2047, ~0u, GFP_KERNEL), 2047);
	EXPECT_EQ(ida_alloc_range(&ida, 2047, ~0u, GFP_KERNEL), 2048);
	ida_destroy(&ida);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Ida, AFullLeafIsSkipped)
{
	xa_leak_check lc;
	DEFINE_IDA(ida);

	for (int want = 0; want < 1024; want++)
		ASSERT_EQ(ida_alloc_range(&ida, 0, ~0u, GFP_KERNEL), want);
	// Leaf 0 is full and no longer marked free.
	EXPECT_EQ(ida_alloc_range(&ida, 0, ~0u, GFP_KERNEL), 1024);
	EXPECT_EQ(ida_alloc_range(&ida, 0, 1023, GFP_KERNEL), -ENOSPC);
	ida_free(&ida, 700);
	EXPECT_EQ(ida_alloc_range(&ida, 0, ~0u, GFP_KERNEL), 700);
	xa_check_result r = xa_check(&ida.xa, XA_CHECK_FREE);
	EXPECT_EQ(r.fault, nullptr) << r.fault;
	ida_destroy(&ida);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Ida, FreeingReleasesLeaves)
{
	xa_leak_check lc;
	DEFINE_IDA(ida);

	EXPECT_GE(ida_alloc_range(&ida, 0, ~0u, GFP_KERNEL), 0);
	EXPECT_GE(ida_alloc_range(&ida, 1100, ~0u, GFP_KERNEL), 0);
	EXPECT_EQ(test_alloc_live(), lc.live + 2);	// a bitmap leaf and a node
	ida_free(&ida, 1100);
	// The bitmap goes at once, the node after a grace period.
	EXPECT_EQ(test_alloc_live(), lc.live + 1);
	EXPECT_TRUE(xa_is_value(ida.xa.head));
	ida_free(&ida, 0);
	EXPECT_TRUE(ida_is_empty(&ida));
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Ida, FreeingAnUnallocatedIdWarns)
{
	xa_leak_check lc;
	DEFINE_IDA(ida);
	unsigned int before = warn_count;

	EXPECT_EQ(ida_alloc_range(&ida, 0, ~0u, GFP_KERNEL), 0);
	EXPECT_EQ(ida_alloc_range(&ida, 0, ~0u, GFP_KERNEL), 1);
	ida_free(&ida, 1);
	EXPECT_EQ(warn_count, before);
	ida_free(&ida, 1);
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_STREQ(warn_text, "ida_free called for id=1 which is not allocated.\n");
	ida_free(&ida, 40);
	ida_free(&ida, 5000);
	EXPECT_EQ(warn_count, before + 3);
	ida_free(&ida, 0x80000000u);		// negative: ignored
	EXPECT_EQ(warn_count, before + 3);
	EXPECT_EQ(ida_find_first_range(&ida, 0, ~0u), 0);
	EXPECT_EQ(ida_alloc_range(&ida, 0, ~0u, GFP_KERNEL), 1);
	ida_destroy(&ida);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Ida, FindFirstLooksAtOneLeaf)
{
	xa_leak_check lc;
	DEFINE_IDA(ida);

	EXPECT_EQ(ida_find_first_range(&ida, 0, ~0u), -ENOENT);
	EXPECT_GE(ida_alloc_range(&ida, 5, ~0u, GFP_KERNEL), 0);
	EXPECT_GE(ida_alloc_range(&ida, 1030, ~0u, GFP_KERNEL), 0);
	EXPECT_EQ(ida_find_first_range(&ida, 0, ~0u), 5);
	EXPECT_EQ(ida_find_first_range(&ida, 5, 5), 5);
	EXPECT_EQ(ida_find_first_range(&ida, 1000, ~0u), -ENOENT);
	EXPECT_EQ(ida_find_first_range(&ida, 1024, ~0u), 1030);
	EXPECT_EQ(ida_find_first_range(&ida, 1024, 1029), -ENOENT);
	EXPECT_EQ(ida_find_first_range(&ida, 0x80000000u, ~0u), -EINVAL);
	ida_destroy(&ida);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(Ida, AllocationFailuresLeakNothing)
{
	xa_leak_check lc;
	DEFINE_IDA(ida);

	// The bitmap cannot be had without sleeping; the caller's flags get one.
	long failures = test_alloc_failures();
	test_alloc_fail_nth(1);
	EXPECT_EQ(ida_alloc_range(&ida, 40, ~0u, GFP_KERNEL), 40);
	EXPECT_EQ(test_alloc_failures(), failures + 1);

	// No memory at all.
	test_alloc_fail_after(0);
	EXPECT_EQ(ida_alloc_range(&ida, 5000, ~0u, GFP_KERNEL), -ENOMEM);
	test_alloc_reset();

	// The bitmap is there but the node to hold it is not, at first.
	test_alloc_fail_nth(2);
	EXPECT_EQ(ida_alloc_range(&ida, 3000, ~0u, GFP_KERNEL), 3000);
	test_alloc_reset();

	// Neither the node nor its retry: the unused bitmap is not kept.
	test_alloc_fail_after(1);
	EXPECT_EQ(ida_alloc_range(&ida, 70000, ~0u, GFP_KERNEL), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(ida_find_first_range(&ida, 70000, ~0u), -ENOENT);

	// A full value leaf that cannot become a bitmap.
	for (int i = 0; i < 31; i++)
		EXPECT_GE(ida_alloc_range(&ida, 10240, ~0u, GFP_KERNEL), 0);
	test_alloc_fail_after(0);
	EXPECT_EQ(ida_alloc_range(&ida, 10240, ~0u, GFP_KERNEL), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(ida_alloc_range(&ida, 10240, ~0u, GFP_KERNEL), 10271);

	ida_destroy(&ida);
	EXPECT_EQ(lc.leaked(), 0);
}
