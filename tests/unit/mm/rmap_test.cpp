// The reverse map on a host: both interval trees against a linear scan, the
// anon_vma family that fork builds (new, reused and freed anon_vmas, failed
// allocations undone), and folio map counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "mm/internal.h"
#include <leak_check.h>
#include <test_support.h>
#include <vorna/mm.h>
#include <vorna/rmap.h>

// No merging of areas here: every area gets an anon_vma of its own.
anon_vma *find_mergeable_anon_vma(vm_area_struct *) { return nullptr; }

// The node statistics, as the map counts move them.
pglist_data contig_page_data;
namespace {
long node_stat[NR_VM_NODE_STAT_ITEMS];
}
void mod_node_page_state(pglist_data *, node_stat_item item, long delta) { node_stat[item] += delta; }

namespace {

constexpr unsigned long PG = 4096;

struct space {
	mm_struct mm{};
	space()
	{
		spin_lock_init(&mm.page_table_lock);
		mmap_init_lock(&mm);
		mmap_write_lock(&mm);
	}
	~space() { mmap_write_unlock(&mm); }
};

vm_area_struct *new_area(mm_struct *mm, unsigned long start, unsigned long pages, unsigned long pgoff)
{
	auto *v = new vm_area_struct{};

	v->vm_mm = mm;
	v->vm_start = start;
	v->vm_end = start + pages * PG;
	v->vm_pgoff = pgoff;
	INIT_LIST_HEAD(&v->anon_vma_chain);
	return v;
}

// The copy fork makes of an area before it links it.
vm_area_struct *copy_area(mm_struct *mm, vm_area_struct *parent)
{
	auto *v = new vm_area_struct(*parent);

	v->vm_mm = mm;
	INIT_LIST_HEAD(&v->anon_vma_chain);
	return v;
}

unsigned long chains(vm_area_struct *v)
{
	unsigned long n = 0;

	for ([[maybe_unused]] anon_vma_chain *avc : list_entries<&anon_vma_chain::same_vma>(&v->anon_vma_chain))
		n++;
	return n;
}

class Rmap : public ::testing::Test {
protected:
	static void SetUpTestSuite() { anon_vma_init(); }
};

// Interval trees: random areas inserted and removed, every query compared with
// a scan of the live set, in order of start (ties in insertion order).
TEST_F(Rmap, FileTreeMatchesLinearScan)
{
	std::mt19937 rng(26);
	rb_root_cached root = RB_ROOT_CACHED;
	std::vector<vm_area_struct *> live;
	space s;

	for (int step = 0; step < 3000; step++) {
		if (live.empty() || rng() % 3) {
			auto *v = new_area(&s.mm, 0, 1 + rng() % 16, rng() % 200);
			vma_interval_tree_insert(v, &root);
			live.push_back(v);
		} else {
			size_t i = rng() % live.size();
			vma_interval_tree_remove(live[i], &root);
			delete live[i];
			live.erase(live.begin() + static_cast<long>(i));
		}
		unsigned long first = rng() % 220, last = first + rng() % 20;
		std::vector<vm_area_struct *> want;
		for (vm_area_struct *v : live)
			if (v->vm_pgoff <= last && v->vm_pgoff + vma_pages(v) - 1 >= first)
				want.push_back(v);
		std::stable_sort(want.begin(), want.end(), [](vm_area_struct *a, vm_area_struct *b) {
			return a->vm_pgoff < b->vm_pgoff;
		});
		std::vector<vm_area_struct *> got;
		for (vm_area_struct *v = vma_interval_tree_iter_first(&root, first, last); v;
		     v = vma_interval_tree_iter_next(v, first, last))
			got.push_back(v);
		ASSERT_EQ(got, want) << "step " << step << " [" << first << ", " << last << "]";
	}
	for (vm_area_struct *v : live) {
		vma_interval_tree_remove(v, &root);
		delete v;
	}
	EXPECT_TRUE(rb_root_is_empty(&root.root));
}

TEST_F(Rmap, FileTreeRangeEdges)
{
	rb_root_cached root = RB_ROOT_CACHED;
	space s;
	vm_area_struct *v = new_area(&s.mm, 0x10000, 4, 10);	// pages 10-13

	vma_interval_tree_insert(v, &root);
	EXPECT_EQ(vma_interval_tree_iter_first(&root, 13, 40), v);	// only its last page
	EXPECT_EQ(vma_interval_tree_iter_first(&root, 0, 9), nullptr);	// ends a page before it
	EXPECT_EQ(vma_interval_tree_iter_first(&root, 14, 20), nullptr);
	vma_interval_tree_remove(v, &root);
	delete v;
}

// Fork's placement: the child's area comes right after its parent's, before
// an area of equal start inserted earlier.
TEST_F(Rmap, InsertAfterPlacesChildNextToParent)
{
	rb_root_cached root = RB_ROOT_CACHED;
	space s;
	std::vector<vm_area_struct *> areas;

	for (int i = 0; i < 6; i++) {
		areas.push_back(new_area(&s.mm, 0, 2, 5));
		vma_interval_tree_insert(areas.back(), &root);
	}
	vm_area_struct *child = copy_area(&s.mm, areas[2]);
	vma_interval_tree_insert_after(child, areas[2], &root);
	std::vector<vm_area_struct *> got;
	for (vm_area_struct *v = vma_interval_tree_iter_first(&root, 0, 100); v;
	     v = vma_interval_tree_iter_next(v, 0, 100))
		got.push_back(v);
	std::vector<vm_area_struct *> want(areas.begin(), areas.end());
	want.insert(want.begin() + 3, child);
	EXPECT_EQ(got, want);
	for (vm_area_struct *v : got) {
		vma_interval_tree_remove(v, &root);
		delete v;
	}
}

// A parent area with its first anonymous page, forked: the child gets an
// anon_vma of its own under the parent's, in the same family, linked to both.
TEST_F(Rmap, ForkLinksChildIntoFamily)
{
	leak_check leaks;
	space p, c;
	vm_area_struct *pv = new_area(&p.mm, 0x400000, 8, 0x400);

	ASSERT_EQ(anon_vma_prepare(pv), 0);
	anon_vma *root = pv->anon_vma;
	ASSERT_NE(root, nullptr);
	EXPECT_EQ(root->root, root);
	EXPECT_EQ(root->num_children, 1ul);	// its link to itself
	EXPECT_EQ(atomic_read(&root->refcount), 1);

	vm_area_struct *cv = copy_area(&c.mm, pv);
	ASSERT_EQ(anon_vma_fork(cv, pv), 0);
	anon_vma *av = cv->anon_vma;
	ASSERT_NE(av, nullptr);
	EXPECT_NE(av, root);
	EXPECT_EQ(av->root, root);
	EXPECT_EQ(av->parent, root);
	EXPECT_EQ(atomic_read(&root->refcount), 2);	// the child's hold on its root
	EXPECT_EQ(root->num_children, 2ul);
	EXPECT_EQ(av->num_active_vmas, 1ul);
	EXPECT_EQ(chains(cv), 2ul);
	// The parent's anon_vma tree now finds both areas over their pages.
	std::vector<vm_area_struct *> found;
	for (anon_vma_chain *avc = anon_vma_interval_tree_iter_first(&root->rb_root, 0x400, 0x407); avc;
	     avc = anon_vma_interval_tree_iter_next(avc, 0x400, 0x407))
		found.push_back(avc->vma);
	EXPECT_EQ(found.size(), 2u);

	// Unlinking the parent first leaves the root alive for the child's sake.
	unlink_anon_vmas(pv);
	EXPECT_EQ(pv->anon_vma, nullptr);
	EXPECT_EQ(atomic_read(&root->refcount), 2);
	unlink_anon_vmas(cv);
	delete pv;
	delete cv;
	EXPECT_EQ(leaks.leaked(), 0);
}

// P forks C, C forks G, C's area goes: C's anon_vma has no active area and
// one child, so G's own fork reuses it instead of allocating.
TEST_F(Rmap, GrandchildReusesOrphanedAnonVma)
{
	leak_check leaks;
	space p, c, g, gg;
	vm_area_struct *pv = new_area(&p.mm, 0x400000, 4, 0x400);

	ASSERT_EQ(anon_vma_prepare(pv), 0);
	vm_area_struct *cv = copy_area(&c.mm, pv);
	ASSERT_EQ(anon_vma_fork(cv, pv), 0);
	anon_vma *av_c = cv->anon_vma;
	vm_area_struct *gv = copy_area(&g.mm, cv);
	ASSERT_EQ(anon_vma_fork(gv, cv), 0);
	EXPECT_EQ(av_c->num_children, 1ul);
	unlink_anon_vmas(cv);
	EXPECT_EQ(av_c->num_active_vmas, 0ul);

	long before = test_alloc_live();
	vm_area_struct *ggv = copy_area(&gg.mm, gv);
	ASSERT_EQ(anon_vma_fork(ggv, gv), 0);
	EXPECT_EQ(ggv->anon_vma, av_c);
	EXPECT_EQ(av_c->num_active_vmas, 1ul);
	EXPECT_EQ(test_alloc_live() - before, 3);	// three chains, no anon_vma

	for (vm_area_struct *v : { pv, gv, ggv })
		unlink_anon_vmas(v);
	for (vm_area_struct *v : { pv, cv, gv, ggv })
		delete v;
	EXPECT_EQ(leaks.leaked(), 0);
}

// Every allocation of a fork failing in turn: -ENOMEM, the child left with no
// links, the parent's family as it was.
TEST_F(Rmap, FailedForkUndoesItself)
{
	space p, c;
	vm_area_struct *pv = new_area(&p.mm, 0x400000, 4, 0x400);

	ASSERT_EQ(anon_vma_prepare(pv), 0);
	vm_area_struct *cv0 = copy_area(&c.mm, pv);
	ASSERT_EQ(anon_vma_fork(cv0, pv), 0);	// a family of two anon_vmas
	anon_vma *root = pv->anon_vma;
	int failures = 0;

	// Allocations after the first n fail (a chain is tried without sleeping,
	// then again with it).
	for (long n = 0;; n++) {
		leak_check leaks;
		vm_area_struct *cv = copy_area(&c.mm, cv0);

		test_alloc_fail_after(n);
		int err = anon_vma_fork(cv, cv0);
		test_alloc_reset();
		if (!err) {
			unlink_anon_vmas(cv);
			delete cv;
			EXPECT_EQ(leaks.leaked(), 0);
			break;
		}
		failures++;
		EXPECT_EQ(err, -ENOMEM) << n;
		EXPECT_EQ(cv->anon_vma, nullptr) << n;
		EXPECT_TRUE(list_empty(&cv->anon_vma_chain)) << n;
		EXPECT_EQ(atomic_read(&root->refcount), 2) << n;
		EXPECT_EQ(root->num_children, 2ul) << n;
		EXPECT_EQ(cv0->anon_vma->num_children, 0ul) << n;
		delete cv;
		EXPECT_EQ(leaks.leaked(), 0) << n;
	}
	EXPECT_EQ(failures, 4);	// each chain of the clone, the anon_vma, its chain
	unlink_anon_vmas(cv0);
	unlink_anon_vmas(pv);
	delete cv0;
	delete pv;
}

// A new anonymous page, shared by fork, then unmapped on both sides.
TEST_F(Rmap, AnonMapCounts)
{
	space p;
	vm_area_struct *v = new_area(&p.mm, 0x400000, 4, 0x400);
	page pg{};
	folio *f = reinterpret_cast<folio *>(&pg);

	atomic_set(&pg._mapcount, -1);
	atomic_set(&pg._refcount, 1);
	ASSERT_EQ(anon_vma_prepare(v), 0);
	long anon = node_stat[NR_ANON_MAPPED];

	folio_add_new_anon_rmap(f, v, 0x402000, RMAP_EXCLUSIVE);
	EXPECT_TRUE(folio_test_anon(f));
	EXPECT_EQ(reinterpret_cast<unsigned long>(pg.mapping), reinterpret_cast<unsigned long>(v->anon_vma) + 1);
	EXPECT_EQ(pg.index, 0x402ul);
	EXPECT_EQ(folio_mapcount(f), 1);
	EXPECT_TRUE(PageAnonExclusive(&pg));
	EXPECT_TRUE(PageFlag(&pg, PG_swapbacked));
	EXPECT_EQ(node_stat[NR_ANON_MAPPED], anon + 1);

	// Shared with a child: no longer exclusive, counted once in the statistic.
	ASSERT_EQ(folio_try_dup_anon_rmap_ptes(f, &pg, 1, &p.mm), 0);
	EXPECT_EQ(folio_mapcount(f), 2);
	EXPECT_FALSE(PageAnonExclusive(&pg));
	EXPECT_EQ(node_stat[NR_ANON_MAPPED], anon + 1);

	folio_remove_rmap_ptes(f, &pg, 1, v);
	EXPECT_EQ(node_stat[NR_ANON_MAPPED], anon + 1);
	folio_remove_rmap_ptes(f, &pg, 1, v);
	EXPECT_FALSE(folio_mapped(f));
	EXPECT_EQ(node_stat[NR_ANON_MAPPED], anon);
	unlink_anon_vmas(v);
	delete v;
}

// An exclusive page pinned for DMA in a space that pins is not shared at fork.
TEST_F(Rmap, PinnedExclusivePageRefusesSharing)
{
	space p;
	vm_area_struct *v = new_area(&p.mm, 0x400000, 1, 0x400);
	page pg{};
	folio *f = reinterpret_cast<folio *>(&pg);

	atomic_set(&pg._mapcount, -1);
	atomic_set(&pg._refcount, 1 + 1024);
	ASSERT_EQ(anon_vma_prepare(v), 0);
	folio_add_new_anon_rmap(f, v, 0x400000, RMAP_EXCLUSIVE);
	EXPECT_EQ(folio_try_dup_anon_rmap_ptes(f, &pg, 1, &p.mm), 0) << "space never pinned";
	SetPageAnonExclusive(&pg);
	folio_remove_rmap_ptes(f, &pg, 1, v);
	p.mm.flags |= MMF_HAS_PINNED;
	EXPECT_EQ(folio_try_dup_anon_rmap_ptes(f, &pg, 1, &p.mm), -EBUSY);
	EXPECT_EQ(folio_mapcount(f), 1);
	EXPECT_TRUE(PageAnonExclusive(&pg));
	folio_remove_rmap_ptes(f, &pg, 1, v);
	unlink_anon_vmas(v);
	delete v;
}

} // namespace
