// The area layer of the vmalloc window on a host: the augmented free tree with
// its lowest-fit search, clipping and merging, the busy and lazy trees, the
// lazy purge with its single TLB flush, and the congruent groups of the per-CPU
// allocator. The TLB, the work queue and the vmap blocks are fakes that record
// what the layer asks of them; page tables are never touched here.
//
// The layer's source is part of this file so that the tests can walk its
// private trees.
#include "../../../mm/vmap_area.cpp"

#include <gtest/gtest.h>

#include <string.h>

#include <test_support.h>
#include <vorna/memblock.h>
#include <vorna/start.h>
#include <vector>
#include <warn_record.h>

cpumask __cpu_possible_mask, __cpu_online_mask;
atomic_t __num_online_cpus;

// Every report gets through.
int ___ratelimit(ratelimit_state *, const char *) { return 1; }
void mem_dump_obj(void *) {}

namespace {

struct flush_call {
	unsigned long start, end;
};
std::vector<flush_call> flushes;
std::vector<work_item *> queued;
unsigned int fragmented_purges;

} // namespace

void flush_tlb_kernel_range(unsigned long start, unsigned long end) { flushes.push_back({start, end}); }

// Queued work is held until the test runs it, as a worker would later.
bool queue_work_on(int, workqueue *, work_item *work)
{
	if (__atomic_fetch_or(&work->data, WORK_PENDING, __ATOMIC_ACQUIRE) & WORK_PENDING)
		return false;
	queued.push_back(work);
	return true;
}

// The vmap blocks are not part of this test; the reclaim path only asks them.
void purge_fragmented_blocks_allcpus() { fragmented_purges++; }

void free_vm_area(vm_struct *area)
{
	vmap_area *va = find_unlink_vmap_area(reinterpret_cast<unsigned long>(area->addr));

	ASSERT_TRUE(va != nullptr);
	ASSERT_EQ(va->vm, area);
	free_vmap_area_noflush(va);
	kfree(area);
}

namespace {

constexpr unsigned long PG = 4096;
constexpr unsigned long MB = 1ul << 20;

struct range {
	unsigned long start, end;
	bool operator==(const range &o) const { return start == o.start && end == o.end; }
};

void PrintTo(const range &r, std::ostream *os) { *os << std::hex << "[0x" << r.start << ", 0x" << r.end << ")"; }

std::vector<range> free_ranges()
{
	std::vector<range> out;

	for (vmap_area *va : list_entries<&vmap_area::list>(&free_vmap_area_list))
		out.push_back({va->va_start, va->va_end});
	return out;
}

std::vector<range> list_ranges(list_head *head)
{
	std::vector<range> out;

	for (vmap_area *va : list_entries<&vmap_area::list>(head))
		out.push_back({va->va_start, va->va_end});
	return out;
}

// Checks every node of the free tree: in-order matches the list, ranges are
// sorted and never touch, and largest_free is exact. Returns the node count.
unsigned long check_subtree(rb_node *n, std::vector<range> *inorder)
{
	if (!n)
		return 0;
	vmap_area *va = rb_va(n);
	unsigned long left = check_subtree(n->left, inorder);
	inorder->push_back({va->va_start, va->va_end});
	unsigned long right = check_subtree(n->right, inorder);
	unsigned long want = max(va_size(va), max(left, right));
	EXPECT_EQ(va->subtree_max_size, want) << "at " << std::hex << va->va_start;
	return va->subtree_max_size;
}

void check_free_tree()
{
	std::vector<range> inorder;

	check_subtree(free_vmap_area_root.node, &inorder);
	EXPECT_EQ(inorder, free_ranges());
	for (size_t i = 1; i < inorder.size(); i++)
		EXPECT_LT(inorder[i - 1].end, inorder[i].start) << "ranges touch or overlap";
}

void set_online(unsigned int cpus)
{
	cpumask_clear(&__cpu_online_mask);
	for (unsigned int i = 0; i < cpus; i++)
		cpumask_set_cpu(i, &__cpu_online_mask);
	atomic_set(&__num_online_cpus, static_cast<int>(cpus));
}

class VmapArea : public ::testing::Test {
protected:
	void SetUp() override
	{
		system_state = SYSTEM_RUNNING;
		set_online(1);
		cpumask_clear(&__cpu_possible_mask);
		cpumask_set_cpu(0, &__cpu_possible_mask);
		nr_cpu_ids = 1;
		if (!vmap_area_cachep)
			vmap_area_cachep = kmem_cache_create("vmap_area", sizeof(vmap_area),
							     alignof(vmap_area), SLAB_PANIC, nullptr);
		vmap_nodes_init();
		free_vmap_area_root = RB_ROOT;
		INIT_LIST_HEAD(&free_vmap_area_list);
		atomic_long_set(&vmap_lazy_nr, 0);
		drain_vmap_work.data = WORK_DATA_INIT;
		flushes.clear();
		queued.clear();
		fragmented_purges = 0;
		warn_count = 0;
		live_before = test_alloc_live();
	}

	void TearDown() override
	{
		// Everything goes back to the cache; nothing may be left over.
		for (vmap_area *va : list_entries<&vmap_area::list>(&free_vmap_area_list))
			kmem_cache_free(vmap_area_cachep, va);
		for (vmap_area *va : list_entries<&vmap_area::list>(&vmap_nodes[0].busy.head))
			kmem_cache_free(vmap_area_cachep, va);
		for (vmap_area *va : list_entries<&vmap_area::list>(&vmap_nodes[0].lazy.head))
			kmem_cache_free(vmap_area_cachep, va);
		if (vmap_area *spare = take_spare_record())
			kmem_cache_free(vmap_area_cachep, spare);
		vmap_initialized = false;
		EXPECT_EQ(test_alloc_live(), live_before);
		test_alloc_reset();
	}

	// The whole address space free but address 0 and the early areas.
	void init(vm_struct *early = nullptr)
	{
		vmap_init_free_space(early);
		vmap_initialized = true;
	}

	unsigned long alloc(unsigned long size, unsigned long align = PG,
			    unsigned long vstart = VMALLOC_START, unsigned long vend = VMALLOC_END)
	{
		vmap_area *va = alloc_vmap_area(size, align, vstart, vend, NUMA_NO_NODE,
						GFP_KERNEL | __GFP_NOWARN, 0, nullptr);
		if (IS_ERR(va))
			return static_cast<unsigned long>(PTR_ERR(va));
		return va->va_start;
	}

	// Releases the busy area at addr the way an unmapping path does.
	void release(unsigned long addr)
	{
		vmap_area *va = find_unlink_vmap_area(addr);
		ASSERT_TRUE(va != nullptr);
		free_vmap_area_noflush(va);
	}

	void purge()
	{
		mutex_lock(&vmap_purge_lock);
		__purge_vmap_area_lazy(VMAP_SPACE_END, 0, false);
		mutex_unlock(&vmap_purge_lock);
	}

	long live_before = 0;
};

TEST_F(VmapArea, InitialFreeSpaceSurroundsEarlyAreas)
{
	vm_struct a{}, b{};
	a.addr = reinterpret_cast<void *>(VMALLOC_START);
	a.size = 2 * PG;
	b.addr = reinterpret_cast<void *>(VMALLOC_START + 16 * PG);
	b.size = PG;
	a.next = &b;
	init(&a);

	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, VMALLOC_START},
						     {VMALLOC_START + 2 * PG, VMALLOC_START + 16 * PG},
						     {VMALLOC_START + 17 * PG, VMAP_SPACE_END}}));
	check_free_tree();
	vmap_area *va = find_vmap_area(VMALLOC_START + 16 * PG + 5);
	ASSERT_TRUE(va != nullptr);
	EXPECT_EQ(va->vm, &b);
	// The first request fits the gap between the early areas.
	EXPECT_EQ(alloc(PG), VMALLOC_START + 2 * PG);
}

TEST_F(VmapArea, RejectsMalformedRequests)
{
	EXPECT_EQ(alloc(PG), static_cast<unsigned long>(-EBUSY)) << "nothing before start-up";
	init();
	auto before = free_ranges();
	struct { unsigned long size, align; } cases[] = {
		{0, PG}, {PG + 1, PG}, {PG, 0}, {PG, 3 * PG},
	};
	for (auto c : cases)
		EXPECT_EQ(alloc(c.size, c.align), static_cast<unsigned long>(-EINVAL)) << c.size << " " << c.align;
	EXPECT_EQ(free_ranges(), before);
	EXPECT_TRUE(flushes.empty());
}

// Allocation with alignment at the window's boundaries: each case runs on a
// fresh space with one page already taken at the window's start.
TEST_F(VmapArea, AlignmentAndBoundaries)
{
	struct {
		const char *what;
		unsigned long size, align, vstart, vend, want;
	} cases[] = {
		{"page aligned: next to the taken page", PG, PG, VMALLOC_START, VMALLOC_END, VMALLOC_START + PG},
		{"4 MiB aligned: next boundary", 4 * MB, 4 * MB, VMALLOC_START, VMALLOC_END, VMALLOC_START + 4 * MB},
		{"unaligned window start rounds up", PG, 64 * 1024, VMALLOC_START + PG, VMALLOC_END,
		 VMALLOC_START + 64 * 1024},
		{"ends exactly at the window's end", 2 * PG, PG, VMALLOC_END - 2 * PG, VMALLOC_END, VMALLOC_END - 2 * PG},
		{"exact window with large alignment", 64 * 1024, 64 * 1024, VMALLOC_START + 64 * 1024,
		 VMALLOC_START + 128 * 1024, VMALLOC_START + 64 * 1024},
		{"window one page short", 2 * PG, PG, VMALLOC_END - PG, VMALLOC_END, static_cast<unsigned long>(-EBUSY)},
		{"aligned start beyond the window", PG, 4 * MB, VMALLOC_START + PG, VMALLOC_START + 4 * MB,
		 static_cast<unsigned long>(-EBUSY)},
		{"more than the window", VMALLOC_END - VMALLOC_START, PG, VMALLOC_START, VMALLOC_END,
		 static_cast<unsigned long>(-EBUSY)},
		{"top of the address space", PG, PG, 0xfffff000ul - PG, 0xfffff000ul, 0xfffff000ul - PG},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		TearDown();
		SetUp();
		init();
		ASSERT_EQ(alloc(PG), VMALLOC_START);
		unsigned long got = alloc(c.size, c.align, c.vstart, c.vend);
		EXPECT_EQ(got, c.want);
		if (!IS_ERR_VALUE(got)) {
			EXPECT_EQ(got % c.align, 0u);
			vmap_area *va = find_vmap_area(got + c.size - 1);
			ASSERT_TRUE(va != nullptr);
			EXPECT_EQ(va->va_start, got);
			EXPECT_EQ(va->va_end, got + c.size);
		}
		check_free_tree();
	}
}

// Cutting an allocation out of a free range: middle, right-edge, left-edge
// and full fits.
TEST_F(VmapArea, Clipping)
{
	init();
	const unsigned long s = VMALLOC_START;

	// Middle: the one free range splits around the first allocation...
	EXPECT_EQ(alloc(4 * PG), s);
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, s}, {s + 4 * PG, VMAP_SPACE_END}}));
	// ...and again around one placed further up.
	EXPECT_EQ(alloc(PG, PG, s + 10 * PG), s + 10 * PG);
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, s}, {s + 4 * PG, s + 10 * PG},
						     {s + 11 * PG, VMAP_SPACE_END}}));
	check_free_tree();

	// Right edge: the gap's last two pages.
	EXPECT_EQ(alloc(2 * PG, PG, s + 8 * PG, s + 10 * PG), s + 8 * PG);
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, s}, {s + 4 * PG, s + 8 * PG},
						     {s + 11 * PG, VMAP_SPACE_END}}));
	// Left edge: the gap's first page.
	EXPECT_EQ(alloc(PG), s + 4 * PG);
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, s}, {s + 5 * PG, s + 8 * PG},
						     {s + 11 * PG, VMAP_SPACE_END}}));
	check_free_tree();

	// Full fit: the gap disappears with its record.
	EXPECT_EQ(alloc(3 * PG), s + 5 * PG);
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, s}, {s + 11 * PG, VMAP_SPACE_END}}));
	check_free_tree();
	EXPECT_EQ(list_ranges(&vmap_nodes[0].busy.head),
		  (std::vector<range>{{s, s + 4 * PG}, {s + 4 * PG, s + 5 * PG}, {s + 5 * PG, s + 8 * PG},
				      {s + 8 * PG, s + 10 * PG}, {s + 10 * PG, s + 11 * PG}}));
}

// A middle fit needs a record under the free-space lock: the CPU's spare or a
// non-sleeping allocation. Without either the request fails cleanly.
TEST_F(VmapArea, MiddleFitWithoutRecordFails)
{
	init();
	auto before = free_ranges();
	// The area record, then the spare, then the split's own record all fail.
	test_alloc_fail_after(1);
	EXPECT_EQ(alloc(PG, PG, VMALLOC_START + 10 * PG), static_cast<unsigned long>(-EBUSY));
	test_alloc_reset();
	EXPECT_EQ(free_ranges(), before);
	EXPECT_TRUE(list_empty(&vmap_nodes[0].busy.head));
	check_free_tree();
}

TEST_F(VmapArea, LowestFitSkipsTooSmallGaps)
{
	init();
	const unsigned long s = VMALLOC_START;
	unsigned long a[10];

	for (auto &x : a)
		x = alloc(PG);
	// Gaps of one page at a[1], two at a[3..4] and three at a[6..8].
	for (int i : {1, 3, 4, 6, 7, 8})
		release(a[i]);
	purge();
	check_free_tree();
	EXPECT_EQ(alloc(2 * PG), s + 3 * PG);
	EXPECT_EQ(alloc(3 * PG), s + 6 * PG);
	EXPECT_EQ(alloc(PG), s + PG);
	EXPECT_EQ(alloc(PG), s + 10 * PG);
	check_free_tree();
}

// Freed ranges merge with the free neighbours on both sides into one range.
TEST_F(VmapArea, MergeWithBothNeighbours)
{
	init();
	unsigned long x = alloc(PG), a = alloc(2 * PG), b = alloc(3 * PG), c = alloc(PG), y = alloc(PG);

	release(a);
	release(c);
	purge();
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, x}, {a, b}, {c, y}, {y + PG, VMAP_SPACE_END}}));
	long records = test_alloc_live();
	release(b);
	purge();
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, x}, {a, y}, {y + PG, VMAP_SPACE_END}}));
	EXPECT_EQ(test_alloc_live(), records - 2) << "two of the three records are gone";
	check_free_tree();

	// Releasing the last two busy ranges restores one free range.
	release(x);
	release(y);
	purge();
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, VMAP_SPACE_END}}));
	check_free_tree();
}

// An unmapping path only takes the kind of area it made: asked to remove a
// vm_map_ram area (no record), the vmalloc path must leave it in place.
TEST_F(VmapArea, UnlinkLeavesOtherKindsAlone)
{
	init();
	unsigned long a = alloc(2 * PG);
	auto has_vm = [](const vmap_area *v) { return v->vm != nullptr; };

	EXPECT_EQ(find_unlink_vmap_area_if(a + PG, has_vm), nullptr);
	EXPECT_EQ(list_ranges(&vmap_nodes[0].busy.head), (std::vector<range>{{a, a + 2 * PG}}));
	vmap_area *va = find_unlink_vmap_area_if(a + PG, nullptr);
	ASSERT_TRUE(va != nullptr);
	EXPECT_EQ(va->va_start, a);
	EXPECT_TRUE(list_empty(&vmap_nodes[0].busy.head));
	// Unlinked once, the area cannot be found a second time.
	EXPECT_EQ(find_unlink_vmap_area(a), nullptr);
	free_vmap_area_noflush(va);
}

// An overlapping range is reported and dropped; the trees stay intact.
TEST_F(VmapArea, OverlapIsRefused)
{
	init();
	unsigned long a = alloc(2 * PG);
	vmap_area *dup = static_cast<vmap_area *>(kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL));
	dup->va_start = a + PG;
	dup->va_end = a + 3 * PG;
	INIT_LIST_HEAD(&dup->list);
	insert_vmap_area(dup, &vmap_nodes[0].busy.root, &vmap_nodes[0].busy.head);
	EXPECT_EQ(warn_count, 1u);
	EXPECT_NE(strstr(warn_text, "overlaps with"), nullptr) << warn_text;
	EXPECT_EQ(list_ranges(&vmap_nodes[0].busy.head), (std::vector<range>{{a, a + 2 * PG}}));
	kmem_cache_free(vmap_area_cachep, dup);

	// The same for a range merged into the free space that is already free.
	dup = static_cast<vmap_area *>(kmem_cache_zalloc(vmap_area_cachep, GFP_KERNEL));
	dup->va_start = a + 4 * PG;
	dup->va_end = a + 5 * PG;
	LIST_HEAD(one);
	list_add(&dup->list, &one);
	auto before = free_ranges();
	reclaim_list_global(&one);
	EXPECT_EQ(warn_count, 2u);
	EXPECT_EQ(free_ranges(), before);
	check_free_tree();
}

// Released ranges are held with their stale translations until the lazy page
// count passes the limit; then the drain purges them all with one flush.
TEST_F(VmapArea, LazyPurgeAtThreshold)
{
	init();
	const unsigned long limit = lazy_max_pages();
	ASSERT_EQ(limit, 8192u) << "one online CPU: 32 MiB of pages";

	unsigned long x = alloc(PG);
	unsigned long a = alloc(limit / 2 * PG), b = alloc(PG), c = alloc(limit / 2 * PG), d = alloc(PG);
	release(a);
	release(c);
	EXPECT_EQ(vmap_lazy_pages(), limit);
	EXPECT_TRUE(queued.empty()) << "at the limit nothing is drained yet";
	EXPECT_TRUE(flushes.empty());
	// The lazy ranges are not free: a request goes past them.
	EXPECT_EQ(alloc(PG), d + PG);
	EXPECT_EQ(list_ranges(&vmap_nodes[0].lazy.head),
		  (std::vector<range>{{a, b}, {c, d}}));

	release(b);
	EXPECT_EQ(vmap_lazy_pages(), limit + 1);
	ASSERT_EQ(queued.size(), 1u);
	EXPECT_TRUE(flushes.empty()) << "the freeing thread never purges";

	// The worker runs: one flush covering the lowest to the highest range.
	work_item *w = queued[0];
	__atomic_fetch_and(&w->data, ~WORK_PENDING, __ATOMIC_RELEASE);
	w->func(w);
	ASSERT_EQ(flushes.size(), 1u);
	EXPECT_EQ(flushes[0].start, a);
	EXPECT_EQ(flushes[0].end, d);
	EXPECT_EQ(vmap_lazy_pages(), 0u);
	EXPECT_TRUE(list_empty(&vmap_nodes[0].lazy.head));
	EXPECT_EQ(free_ranges(), (std::vector<range>{{1, x}, {a, d}, {d + 2 * PG, VMAP_SPACE_END}}));
	check_free_tree();

	// A purge with nothing lazy flushes nothing.
	purge();
	EXPECT_EQ(flushes.size(), 1u);
}

TEST_F(VmapArea, LazyLimitGrowsWithOnlineCpus)
{
	struct { unsigned int cpus; unsigned long pages; } cases[] = {{1, 8192}, {2, 16384}, {3, 16384}, {4, 24576}};
	for (auto c : cases) {
		set_online(c.cpus);
		EXPECT_EQ(lazy_max_pages(), c.pages) << c.cpus << " CPUs";
	}
}

// A full window is purged and retried before the request fails; the purge
// notifier chain gets one round when the purge does not help.
TEST_F(VmapArea, ExhaustedWindowPurgesAndRetries)
{
	init();
	const unsigned long s = VMALLOC_START, e = VMALLOC_START + 4 * PG;
	unsigned long a = alloc(2 * PG, PG, s, e);
	ASSERT_EQ(alloc(2 * PG, PG, s, e), s + 2 * PG);
	release(a);
	EXPECT_EQ(alloc(2 * PG, PG, s, e), s) << "reused after the purge";
	EXPECT_EQ(fragmented_purges, 1u);
	ASSERT_EQ(flushes.size(), 1u);
	EXPECT_EQ(flushes[0].start, s);
	EXPECT_EQ(flushes[0].end, s + 2 * PG);

	struct counter {
		notifier_entry nb;
		unsigned int calls;
	} cnt{};
	cnt.nb.callback = [](notifier_entry *nb, unsigned long, void *data) -> int {
		container_of(nb, &counter::nb)->calls++;
		EXPECT_EQ(*static_cast<unsigned long *>(data), 0u);
		return NOTIFY_OK;
	};
	ASSERT_EQ(register_vmap_purge_notifier(&cnt.nb), 0);
	test_log_clear();
	vmap_area *va = alloc_vmap_area(PG, PG, s, e, NUMA_NO_NODE, GFP_KERNEL, 0, nullptr);
	EXPECT_TRUE(IS_ERR(va) && PTR_ERR(va) == -EBUSY);
	EXPECT_EQ(cnt.calls, 1u);
	EXPECT_NE(strstr(test_log_text(), "vmalloc_node_range for size 4096 failed: Address range restricted to 0xc0000000 - 0xc0004000"),
		  nullptr) << test_log_text();
	EXPECT_EQ(unregister_vmap_purge_notifier(&cnt.nb), 0);
}

// The per-CPU allocator's groups keep their offsets from one base, as high in
// the window as they fit.
TEST_F(VmapArea, CongruentAreas)
{
	init();
	const unsigned long align = 64 * 1024;
	const unsigned long offsets[] = {0, 4 * align, 2 * align};
	const size_t sizes[] = {align, align, 2 * align};
	// Something at the very top pushes the group below it.
	unsigned long top = alloc(PG, PG, VMALLOC_END - PG, VMALLOC_END);
	ASSERT_EQ(top, VMALLOC_END - PG);

	vm_struct **vms = pcpu_get_vm_areas(offsets, sizes, 3, align);
	ASSERT_TRUE(vms != nullptr);
	unsigned long base = reinterpret_cast<unsigned long>(vms[0]->addr);
	EXPECT_EQ(base % align, 0u);
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(reinterpret_cast<unsigned long>(vms[i]->addr), base + offsets[i]);
		EXPECT_EQ(vms[i]->size, sizes[i]);
		EXPECT_EQ(vms[i]->flags, VM_ALLOC);
		EXPECT_EQ(find_vmap_area(base + offsets[i])->vm, vms[i]);
	}
	// The last area ends at the highest aligned address below the top page.
	EXPECT_EQ(base + 5 * align, (VMALLOC_END - PG) & ~(align - 1));
	check_free_tree();
	pcpu_free_vm_areas(vms, 3);
	EXPECT_EQ(vmap_lazy_pages(), 4 * align / PG);
}

} // namespace
