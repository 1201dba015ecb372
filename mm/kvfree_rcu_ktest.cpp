// Deferred freeing on the board: a block queued while a reader may still see it
// outlives the read-side section even when its batch is handed to a grace period
// at once, and is gone after the barrier; the slab and vmalloc channels both.
#include <vorna/kvfree_rcu.h>
#include <vorna/ktest.h>
#include <vorna/rcupdate.h>
#include <vorna/shrinker.h>
#include <vorna/slab.h>
#include <vorna/vmalloc.h>

#include "slab.h"

namespace {

// A general-purpose block past the size classes is a page group of its own,
// marked as such until it is freed: the mark shows whether it was freed.
constexpr size_t LARGE = 8193;

bool large_alive(page *head) { return PageLargeKmalloc(head); }

// Head-less calls may sleep for a pointer block; they leave the page behind as a
// spare for the calls with head below.
void freed_by_barrier()
{
	void *blocks[3];
	page *pages[3];
	int n = 0;

	for (; n < 3; n++) {
		blocks[n] = kmalloc(LARGE, GFP_KERNEL);
		KTEST_EXPECT(blocks[n]);
		if (!blocks[n])
			break;
		pages[n] = virt_to_page(blocks[n]);
		kvfree_call_rcu(nullptr, blocks[n]);
	}
	void *area = vmalloc(2 * 4096);
	KTEST_EXPECT(area);
	if (area)
		kvfree_call_rcu(nullptr, area);

	kvfree_rcu_barrier();
	for (int i = 0; i < n; i++)
		KTEST_EXPECT(!large_alive(pages[i]));
	if (area)
		KTEST_EXPECT(find_vm_area(area) == nullptr);
}

// Queued inside a read-side section and pushed to a grace period at once by a
// pass of the shrinker: nothing may go before the section ends.
void kept_while_reader()
{
	auto *block = static_cast<rcu_head *>(kmalloc(LARGE, GFP_KERNEL));
	auto *area = static_cast<rcu_head *>(vmalloc(3 * 4096));

	KTEST_EXPECT(block && area);
	if (!block || !area) {
		kfree(block);
		vfree(area);
		return;
	}
	page *head = virt_to_page(block);

	rcu_read_lock();
	kvfree_call_rcu(block, block);
	kvfree_call_rcu(area, area);

	shrink_request req = {};
	req.gfp_mask = GFP_KERNEL;
	req.nr_to_scan = 1UL << 20;
	KTEST_EXPECT(kfree_rcu_shrink_count(kfree_rcu_shrinker, &req) >= 2);
	KTEST_EXPECT(kfree_rcu_shrink_scan(kfree_rcu_shrinker, &req) >= 2);

	KTEST_EXPECT(large_alive(head));
	KTEST_EXPECT(find_vm_area(area) != nullptr);
	rcu_read_unlock();

	kvfree_rcu_barrier();
	KTEST_EXPECT(!large_alive(head));
	KTEST_EXPECT(find_vm_area(area) == nullptr);
}

}  // namespace

KTEST_SUITE(kvfree_rcu, "kvfree_rcu",
	{ "freed_by_barrier", freed_by_barrier },
	{ "kept_while_reader", kept_while_reader });
