// The radix tree: insertion with growth, lookup, deletion with shrinking, tags,
// chunk iteration, gang lookups, the per-CPU node reserve and start-up.
// Portable: runs natively and under qemu-mips.
#include <gtest/gtest.h>

#include <test_support.h>
#include <vorna/radix_tree.h>
#include <warn_record.h>

#include "xa_check.h"
#include "xarray_env.h"

namespace {

char objects[64] __attribute__((aligned(4)));
void *obj(unsigned int i) { return &objects[(i % 16) * 4]; }

radix_tree_node *top_node(const radix_tree_root *root)
{
	return xa_is_node(root->head) ? xa_to_node(root->head) : nullptr;
}

}

TEST(RadixTree, StartUpCreatesTheCacheAndRegistersTheTeardown)
{
	xa_test_init();
	EXPECT_NE(radix_tree_node_cachep, nullptr);
	EXPECT_EQ(test_cpuhp.calls, 1);
	EXPECT_EQ(test_cpuhp.state, 29);
	EXPECT_STREQ(test_cpuhp.name, "lib/radix:dead");
	EXPECT_FALSE(test_cpuhp.invoke);
	EXPECT_TRUE(test_cpuhp.startup == nullptr);
	EXPECT_TRUE(test_cpuhp.teardown == radix_tree_cpu_dead);
	EXPECT_FALSE(test_cpuhp.multi_instance);
}

TEST(RadixTree, InsertGrowsFromTheRootWord)
{
	xa_leak_check lc;
	RADIX_TREE(root, GFP_KERNEL);

	EXPECT_EQ(radix_tree_insert(&root, 0, obj(1)), 0);
	EXPECT_EQ(root.head, obj(1));
	EXPECT_EQ(test_alloc_live(), lc.live);

	// Index 64: a leaf for 0-63 holding the old item, a leaf for 64-127,
	// under a top of shift 6.
	EXPECT_EQ(radix_tree_insert(&root, 64, obj(2)), 0);
	radix_tree_node *top = top_node(&root);
	ASSERT_NE(top, nullptr);
	EXPECT_EQ(top->shift, 6);
	EXPECT_EQ(top->count, 2);
	ASSERT_TRUE(xa_is_node(top->slots[0]));
	ASSERT_TRUE(xa_is_node(top->slots[1]));
	EXPECT_EQ(xa_to_node(top->slots[0])->slots[0], obj(1));
	EXPECT_EQ(xa_to_node(top->slots[1])->slots[0], obj(2));
	EXPECT_EQ(test_alloc_live(), lc.live + 3);

	EXPECT_EQ(radix_tree_insert(&root, 64, obj(3)), -EEXIST);
	EXPECT_EQ(radix_tree_lookup(&root, 64), obj(2));
	EXPECT_EQ(radix_tree_lookup(&root, 65), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 4096), nullptr);
	xa_check_result r = xa_check(&root, XA_CHECK_PLAIN);
	EXPECT_EQ(r.fault, nullptr) << r.fault;

	// Deleting all but index 0 moves it back into the root word.
	EXPECT_EQ(radix_tree_delete(&root, 64), obj(2));
	EXPECT_EQ(root.head, obj(1));
	EXPECT_EQ(radix_tree_delete(&root, 0), obj(1));
	EXPECT_EQ(root.head, nullptr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(RadixTree, SparseIndicesAndDeletingEverything)
{
	xa_leak_check lc;
	RADIX_TREE(root, GFP_KERNEL);
	static const u32 indices[] = { 0xffffffff, 1, 0x80000000, 4095, 4096, 12345678 };

	for (u32 i = 0; i < ARRAY_SIZE(indices); i++)
		ASSERT_EQ(radix_tree_insert(&root, indices[i], xa_mk_value(i)), 0);
	EXPECT_EQ(top_node(&root)->shift, 30);
	for (u32 i = 0; i < ARRAY_SIZE(indices); i++)
		EXPECT_EQ(radix_tree_lookup(&root, indices[i]), xa_mk_value(i)) << indices[i];
	xa_check_result r = xa_check(&root, XA_CHECK_PLAIN);
	EXPECT_EQ(r.fault, nullptr) << r.fault;

	for (u32 i = 0; i < ARRAY_SIZE(indices); i++) {
		EXPECT_EQ(radix_tree_delete(&root, indices[i]), xa_mk_value(i));
		r = xa_check(&root, XA_CHECK_PLAIN);
		EXPECT_EQ(r.fault, nullptr) << r.fault;
	}
	EXPECT_EQ(root.head, nullptr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(RadixTree, DeleteItemOnlyRemovesTheGivenItem)
{
	xa_leak_check lc;
	RADIX_TREE(root, GFP_KERNEL);

	radix_tree_insert(&root, 10, obj(1));
	EXPECT_EQ(radix_tree_delete_item(&root, 10, obj(2)), nullptr);
	EXPECT_EQ(radix_tree_lookup(&root, 10), obj(1));
	EXPECT_EQ(radix_tree_delete_item(&root, 11, nullptr), nullptr);
	EXPECT_EQ(radix_tree_delete_item(&root, 10, obj(1)), obj(1));
	EXPECT_EQ(root.head, nullptr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(RadixTree, LookupSlotAndReplace)
{
	xa_leak_check lc;
	RADIX_TREE(root, GFP_KERNEL);

	radix_tree_insert(&root, 10, obj(1));
	EXPECT_EQ(radix_tree_lookup_slot(&root, 11), nullptr);
	void **slot = radix_tree_lookup_slot(&root, 10);
	ASSERT_NE(slot, nullptr);
	radix_tree_replace_slot(&root, slot, obj(2));
	EXPECT_EQ(radix_tree_lookup(&root, 10), obj(2));

	// A replacement that changes the counts goes through the node.
	radix_tree_node *node;
	__radix_tree_lookup(&root, 10, &node, &slot);
	ASSERT_EQ(node, top_node(&root));
	__radix_tree_replace(&root, node, slot, xa_mk_value(5));
	EXPECT_EQ(node->nr_values, 1);
	EXPECT_EQ(node->count, 1);
	// Replacing the last item by null empties and frees the node.
	__radix_tree_replace(&root, node, slot, nullptr);
	EXPECT_EQ(root.head, nullptr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(RadixTree, TagsAndTheirSummaries)
{
	xa_leak_check lc;
	RADIX_TREE(root, GFP_KERNEL);

	for (u32 i = 0; i < 5000; i += 7)
		radix_tree_insert(&root, i, xa_mk_value(i));
	EXPECT_EQ(radix_tree_tag_set(&root, 4998, 1), xa_mk_value(4998));
	radix_tree_tag_set(&root, 700, 1);
	radix_tree_tag_set(&root, 700, 2);
	EXPECT_EQ(radix_tree_tag_get(&root, 700, 1), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, 700, 0), 0);
	EXPECT_EQ(radix_tree_tag_get(&root, 707, 1), 0);
	EXPECT_EQ(radix_tree_tag_get(&root, 0xffff, 1), 0);
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	EXPECT_FALSE(radix_tree_tagged(&root, 0));
	xa_check_result r = xa_check(&root, XA_CHECK_PLAIN);
	EXPECT_EQ(r.fault, nullptr) << r.fault;

	void *results[4];
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 0, 4, 1), 2u);
	EXPECT_EQ(results[0], xa_mk_value(700));
	EXPECT_EQ(results[1], xa_mk_value(4998));
	EXPECT_EQ(radix_tree_gang_lookup_tag(&root, results, 701, 4, 1), 1u);
	void **slots[4];
	EXPECT_EQ(radix_tree_gang_lookup_tag_slot(&root, slots, 0, 4, 2), 1u);
	EXPECT_EQ(*slots[0], xa_mk_value(700));

	EXPECT_EQ(radix_tree_tag_clear(&root, 700, 1), xa_mk_value(700));
	EXPECT_EQ(radix_tree_tag_clear(&root, 701, 1), nullptr);
	EXPECT_TRUE(radix_tree_tagged(&root, 1));
	// Deleting a tagged item clears its tags up to the root.
	radix_tree_delete(&root, 4998);
	radix_tree_delete(&root, 700);
	EXPECT_FALSE(radix_tree_tagged(&root, 1));
	EXPECT_FALSE(radix_tree_tagged(&root, 2));
	r = xa_check(&root, XA_CHECK_PLAIN);
	EXPECT_EQ(r.fault, nullptr) << r.fault;

	for (u32 i = 0; i < 5000; i += 7)
		radix_tree_delete(&root, i);
	EXPECT_EQ(root.head, nullptr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(RadixTree, TagOnTheRootWordItem)
{
	RADIX_TREE(root, GFP_KERNEL);

	radix_tree_insert(&root, 0, obj(1));
	radix_tree_tag_set(&root, 0, 0);
	EXPECT_EQ(radix_tree_tag_get(&root, 0, 0), 1);
	radix_tree_insert(&root, 1, obj(2));
	EXPECT_EQ(radix_tree_tag_get(&root, 0, 0), 1);
	EXPECT_EQ(radix_tree_tag_get(&root, 1, 0), 0);
	radix_tree_delete(&root, 0);
	EXPECT_FALSE(radix_tree_tagged(&root, 0));
	radix_tree_delete(&root, 1);
	test_rcu_grace_period();
}

TEST(RadixTree, GangLookupInIndexOrder)
{
	xa_leak_check lc;
	RADIX_TREE(root, GFP_KERNEL);
	static const u32 indices[] = { 3, 64, 65, 200000, 0xffffffff };

	for (u32 i = 0; i < ARRAY_SIZE(indices); i++)
		radix_tree_insert(&root, indices[i], xa_mk_value(i));
	void *results[8];
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 8), 5u);
	for (u32 i = 0; i < 5; i++)
		EXPECT_EQ(results[i], xa_mk_value(i));
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 65, 2), 2u);
	EXPECT_EQ(results[0], xa_mk_value(2));
	EXPECT_EQ(results[1], xa_mk_value(3));
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 200001, 8), 1u);
	EXPECT_EQ(radix_tree_gang_lookup(&root, results, 0, 0), 0u);
	for (u32 i = 0; i < ARRAY_SIZE(indices); i++)
		radix_tree_delete(&root, indices[i]);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(RadixTree, IterationEndsAtTheTopOfTheIndexSpace)
{
	xa_leak_check lc;
	RADIX_TREE(root, GFP_KERNEL);
	radix_tree_iter iter;
	void **slot;

	radix_tree_insert(&root, 0xfffffff0, obj(1));
	radix_tree_insert(&root, 0xffffffff, obj(2));
	unsigned int seen = 0;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		ASSERT_LT(seen, 2u);
		seen++;
	}
	EXPECT_EQ(seen, 2u);
	EXPECT_EQ(iter.index, 0xffffffffu);
	EXPECT_EQ(iter.next_index, 0u);
	EXPECT_EQ(radix_tree_next_chunk(&root, &iter, 0), nullptr);

	radix_tree_delete(&root, 0xfffffff0);
	radix_tree_delete(&root, 0xffffffff);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(RadixTree, TaggedChunksStopAtTheFirstTagWord)
{
	xa_leak_check lc;
	RADIX_TREE(root, GFP_KERNEL);
	radix_tree_iter iter;
	void **slot;

	for (u32 i = 0; i < 64; i++) {
		radix_tree_insert(&root, 64 + i, xa_mk_value(i));
		if (i % 3 == 0)
			radix_tree_tag_set(&root, 64 + i, 0);
	}

	// From slot 1 of the leaf: at most 32 slots in the first chunk.
	radix_tree_iter_init(&iter, 65);
	slot = radix_tree_next_chunk(&root, &iter, RADIX_TREE_ITER_TAGGED | 0);
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ(iter.index, 67u);
	EXPECT_EQ(iter.next_index, 99u);

	u32 expect = 0;
	unsigned int seen = 0;
	radix_tree_for_each_tagged(slot, &root, &iter, 0, 0) {
		EXPECT_EQ(iter.index, 64 + expect);
		EXPECT_EQ(*slot, xa_mk_value(expect));
		expect += 3;
		seen++;
	}
	EXPECT_EQ(seen, 22u);

	for (u32 i = 0; i < 64; i++)
		radix_tree_delete(&root, 64 + i);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(RadixTree, ContiguousIterationStopsAtAHole)
{
	RADIX_TREE(root, GFP_KERNEL);
	radix_tree_iter iter;
	void **slot;

	for (u32 i = 10; i < 20; i++)
		radix_tree_insert(&root, i, xa_mk_value(i));
	radix_tree_insert(&root, 21, xa_mk_value(21));

	unsigned int seen = 0;
	for (slot = radix_tree_iter_init(&iter, 10);
	     slot || (slot = radix_tree_next_chunk(&root, &iter, RADIX_TREE_ITER_CONTIG));
	     slot = radix_tree_next_slot(slot, &iter, RADIX_TREE_ITER_CONTIG))
		seen++;
	EXPECT_EQ(seen, 10u);
	for (u32 i = 10; i < 22; i++)
		radix_tree_delete(&root, i);
	test_rcu_grace_period();
}

TEST(RadixTree, IteratorDeleteAndResume)
{
	xa_leak_check lc;
	RADIX_TREE(root, GFP_KERNEL);
	radix_tree_iter iter;
	void **slot;

	for (u32 i = 0; i < 200; i += 2)
		radix_tree_insert(&root, i, xa_mk_value(i));
	unsigned int seen = 0;
	radix_tree_for_each_slot(slot, &root, &iter, 0) {
		seen++;
		radix_tree_iter_delete(&root, &iter, slot);
		// Pretend to drop a lock every tenth item.
		if (seen % 10 == 0)
			slot = radix_tree_iter_resume(slot, &iter);
	}
	EXPECT_EQ(seen, 100u);
	EXPECT_EQ(root.head, nullptr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(RadixTree, InsertFailsCleanlyWithoutMemory)
{
	xa_leak_check lc;
	RADIX_TREE(root, GFP_KERNEL);

	radix_tree_insert(&root, 0, obj(1));
	test_alloc_fail_after(0);
	EXPECT_EQ(radix_tree_insert(&root, 100000, obj(2)), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(root.head, obj(1));

	// The leaf of the path fails: the node above it stays, empty, and the
	// next insertion reuses it.
	radix_tree_insert(&root, 200000, obj(3));
	test_alloc_fail_after(1);
	EXPECT_EQ(radix_tree_insert(&root, 100000, obj(2)), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(radix_tree_lookup(&root, 0), obj(1));
	long live = test_alloc_live();
	EXPECT_EQ(radix_tree_insert(&root, 100000, obj(2)), 0);
	EXPECT_EQ(test_alloc_live(), live + 1);
	EXPECT_EQ(radix_tree_lookup(&root, 100000), obj(2));
	xa_check_result r = xa_check(&root, XA_CHECK_PLAIN);
	EXPECT_EQ(r.fault, nullptr) << r.fault;
	radix_tree_delete(&root, 100000);
	radix_tree_delete(&root, 200000);
	radix_tree_delete(&root, 0);
	EXPECT_EQ(root.head, nullptr);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(RadixTree, PreloadReserveServesNonSleepingInsertions)
{
	xa_leak_check lc;
	RADIX_TREE(root, GFP_ATOMIC);

	// The reserve holds at most 11 nodes, however often it is filled.
	EXPECT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(radix_tree_maybe_preload(GFP_KERNEL), 0);
	EXPECT_EQ(test_alloc_live(), lc.live + 11);

	// Every cache allocation fails: the insertion draws on the reserve.
	test_alloc_fail_after(0);
	EXPECT_EQ(radix_tree_insert(&root, 0x40000, obj(1)), 0);
	EXPECT_EQ(radix_tree_lookup(&root, 0x40000), obj(1));
	radix_tree_preload_end();
	EXPECT_EQ(test_alloc_live(), lc.live + 11);

	// In an interrupt handler the reserve is not touched.
	test_in_interrupt = true;
	EXPECT_EQ(radix_tree_insert(&root, 0x80000000, obj(2)), -ENOMEM);
	test_in_interrupt = false;
	// Nor is another processor's.
	test_set_cpu(1);
	EXPECT_EQ(radix_tree_insert(&root, 0x80000000, obj(2)), -ENOMEM);
	test_set_cpu(0);
	EXPECT_EQ(radix_tree_insert(&root, 0x80000000, obj(2)), 0);
	test_alloc_reset();
	EXPECT_EQ(radix_tree_maybe_preload(GFP_ATOMIC), 0);

	radix_tree_delete(&root, 0x40000);
	radix_tree_delete(&root, 0x80000000);
	// A processor that goes away gives its reserve back.
	radix_tree_cpu_dead(0);
	EXPECT_EQ(lc.leaked(), 0);
}

TEST(RadixTree, PreloadFailureKeepsWhatItGot)
{
	radix_tree_cpu_dead(0);
	xa_leak_check lc;

	test_alloc_fail_after(4);
	EXPECT_EQ(radix_tree_preload(GFP_KERNEL), -ENOMEM);
	test_alloc_reset();
	EXPECT_EQ(test_alloc_live(), lc.live + 4);
	EXPECT_EQ(radix_tree_preload(GFP_KERNEL), 0);
	EXPECT_EQ(test_alloc_live(), lc.live + 11);
	radix_tree_cpu_dead(0);

	// Flags that cannot sleep: a warning, then the reserve is filled anyway.
	unsigned int before = warn_count;
	EXPECT_EQ(radix_tree_preload(GFP_NOWAIT), 0);
	EXPECT_EQ(warn_count, before + 1);
	EXPECT_EQ(test_alloc_live(), lc.live + 11);
	radix_tree_cpu_dead(0);
	EXPECT_EQ(lc.leaked(), 0);
}
