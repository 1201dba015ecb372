// The reverse map: from a folio back to the areas that may map it. Anonymous
// folios point to an anon_vma whose interval tree holds anon_vma_chain links
// to those areas; the anon_vmas of one fork family share their root's lock.
#pragma once

#include <vorna/atomic.h>
#include <vorna/list.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/rbtree.h>
#include <vorna/rwsem.h>
#include <vorna/types.h>

struct vm_area_struct;
struct address_space;

struct anon_vma {
	anon_vma *root;		// the family's root (itself for a root)
	rw_semaphore rwsem;	// only the root's is taken
	atomic_t refcount;
	unsigned long num_children;	// anon_vmas forked from this one, plus a root's self link
	unsigned long num_active_vmas;	// areas whose own anon_vma this is
	anon_vma *parent;	// forked from (itself for a root)
	rb_root_cached rb_root;	// interval tree of anon_vma_chain
};

struct anon_vma_chain {
	vm_area_struct *vma;
	::anon_vma *anon_vma;
	list_head same_vma;	// in the area's chain list, newest first
	rb_node rb;		// in the anon_vma's interval tree
	unsigned long rb_subtree_last;
};
#ifndef VORNA_HOSTED
static_assert(sizeof(anon_vma_chain) == 32);
#endif

void anon_vma_init();

void __put_anon_vma(anon_vma *av);
static inline void get_anon_vma(anon_vma *av) { atomic_inc(&av->refcount); }
static inline void put_anon_vma(anon_vma *av)
{
	if (atomic_dec_and_test(&av->refcount))
		__put_anon_vma(av);
}

static inline void anon_vma_lock_write(anon_vma *av) { down_write(&av->root->rwsem); }
static inline void anon_vma_unlock_write(anon_vma *av) { up_write(&av->root->rwsem); }
static inline void anon_vma_lock_read(anon_vma *av) { down_read(&av->root->rwsem); }
static inline void anon_vma_unlock_read(anon_vma *av) { up_read(&av->root->rwsem); }

// Map counts. Each page's count is biased by -1 (-1: unmapped); a large folio
// also keeps a folio-wide count (biased) and the number of its pages mapped.
constexpr int RMAP_NONE = 0;
constexpr int RMAP_EXCLUSIVE = 1;

static inline int folio_large_mapcount_raw(folio *f) { return static_cast<int>(*page_word(folio_page(f, 1), 3)); }
static inline atomic_t *folio_large_mapcount_ptr(folio *f)
{
	return reinterpret_cast<atomic_t *>(page_word(folio_page(f, 1), 3));
}
static inline atomic_t *folio_nr_pages_mapped_ptr(folio *f)
{
	return reinterpret_cast<atomic_t *>(page_word(folio_page(f, 1), 4));
}
// How many page-table entries map the folio.
static inline int folio_mapcount(folio *f)
{
	if (!folio_test_large(f))
		return page_mapcount_raw(&f->page_) + 1;
	return folio_large_mapcount_raw(f) + 1;
}
static inline bool folio_mapped(folio *f) { return folio_mapcount(f) > 0; }
static inline bool folio_test_anon(const folio *f)
{
	return reinterpret_cast<unsigned long>(f->page_.mapping) & PAGE_MAPPING_ANON;
}
// An anonymous page that only one mapping may write (no copy-on-write sharing).
static inline bool PageAnonExclusive(const page *p) { return PageFlag(p, PG_owner_2); }
static inline void SetPageAnonExclusive(page *p) { __atomic_fetch_or(&p->flags, 1ul << PG_owner_2, __ATOMIC_RELAXED); }
static inline void ClearPageAnonExclusive(page *p) { __atomic_fetch_and(&p->flags, ~(1ul << PG_owner_2), __ATOMIC_RELAXED); }

