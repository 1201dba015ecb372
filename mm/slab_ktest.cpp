// The object allocator on the board: size classes and large blocks, the
// zero-size marker, resizing, a cache with a constructor, allocation with
// interrupts disabled, the 32-bit object layout, and the cost of the kmalloc and
// kfree fast paths.
#include "slab.h"

#include <arch/irqflags.h>
#include <arch/timex.h>
#include <vorna/ktest.h>
#include <vorna/kvfree_rcu.h>
#include <vorna/string.h>

#include "internal.h"

namespace {

const char *home_of(const void *p)
{
	slab *sl = virt_to_slab(p);
	return sl ? sl->slab_cache->name : nullptr;
}

bool named(const void *p, const char *name)
{
	const char *home = home_of(p);
	return home && !strcmp(home, name);
}

void size_classes()
{
	struct {
		size_t size;
		const char *cache;
		size_t usable;
	} rows[] = {
		{ 1, "kmalloc-128", 128 }, { 8, "kmalloc-128", 128 }, { 100, "kmalloc-128", 128 },
		{ 128, "kmalloc-128", 128 }, { 129, "kmalloc-256", 256 }, { 192, "kmalloc-256", 256 },
		{ 8192, "kmalloc-8k", 8192 },
	};
	for (auto &r : rows) {
		void *p = kmalloc(r.size, GFP_KERNEL);
		KTEST_EXPECT(p);
		if (!p)
			continue;
		KTEST_EXPECT(named(p, r.cache));
		KTEST_EXPECT_EQ(ksize(p), r.usable);
		KTEST_EXPECT_EQ(reinterpret_cast<unsigned long>(p) & (min<size_t>(r.usable, 4096) - 1), 0);
		memset(p, 0x6b, ksize(p));
		kfree(p);
	}
	// Past the last class: an order-2 page group of its own.
	void *big = kmalloc(8193, GFP_KERNEL);
	KTEST_EXPECT(big && !home_of(big));
	if (big) {
		page *head = virt_to_page(big);
		KTEST_EXPECT(PageLargeKmalloc(head));
		KTEST_EXPECT_EQ(folio_order(page_folio(head)), 2);
		KTEST_EXPECT_EQ(ksize(big), 16384);
		kfree(big);
		KTEST_EXPECT(!PageLargeKmalloc(head));
	}
	KTEST_EXPECT_EQ(kmalloc_size_roundup(8193), 16384);
	void *dma = kmalloc(300, GFP_KERNEL | __GFP_DMA | __GFP_ACCOUNT);
	KTEST_EXPECT(named(dma, "dma-kmalloc-512"));
	KTEST_EXPECT_EQ(page_zonenum(virt_to_page(dma)), ZONE_DMA);
	kfree(dma);
}

void zero_size()
{
	void *z = kmalloc(0, GFP_KERNEL);
	KTEST_EXPECT_EQ(z, ZERO_SIZE_PTR);
	KTEST_EXPECT(ksize(z) == 0 && ksize(nullptr) == 0);
	kfree(z);
	kfree(nullptr);
	kvfree(z);
	void *p = kmalloc(40, GFP_KERNEL);
	KTEST_EXPECT_EQ(krealloc(p, 0, GFP_KERNEL), ZERO_SIZE_PTR);
	void *q = krealloc(ZERO_SIZE_PTR, 40, GFP_KERNEL);
	KTEST_EXPECT(named(q, "kmalloc-128"));
	kfree(q);
}

void realloc_and_size()
{
	auto *p = static_cast<u8 *>(kmalloc(100, GFP_KERNEL));
	memset(p, 0xa5, 128);
	auto *q = static_cast<u8 *>(krealloc(p, 60, GFP_KERNEL | __GFP_ZERO));
	KTEST_EXPECT_EQ(q, p);
	KTEST_EXPECT(q[59] == 0xa5 && q[60] == 0 && q[127] == 0);
	auto *r = static_cast<u8 *>(krealloc(q, 3000, GFP_KERNEL));
	KTEST_EXPECT(r && r != q && named(r, "kmalloc-4k"));
	KTEST_EXPECT(r[0] == 0xa5 && r[59] == 0xa5);
	auto *big = static_cast<u8 *>(krealloc(r, 20000, GFP_KERNEL));
	KTEST_EXPECT(big && !home_of(big) && big[0] == 0xa5);
	KTEST_EXPECT_EQ(ksize(big), 32768);
	kfree(big);
}

int ctor_calls;

void construct(void *p)
{
	ctor_calls++;
	memset(p, 0x3c, 24);
}

void constructor_cache()
{
	ctor_calls = 0;
	kmem_cache *s = kmem_cache_create("ktest_ctor", 24, 0, 0, construct);
	KTEST_ASSERT(s);
	auto *a = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	unsigned int per = oo_objects(s->oo);
	KTEST_EXPECT_EQ(ctor_calls, static_cast<int>(per));
	KTEST_EXPECT(a[0] == 0x3c && a[23] == 0x3c);
	// The free pointer lives behind the object: a freed object keeps its state.
	KTEST_EXPECT(s->offset == 24 && s->size == 32);
	kmem_cache_free(s, a);
	auto *b = static_cast<u8 *>(kmem_cache_alloc(s, GFP_KERNEL));
	KTEST_EXPECT(b == a && b[0] == 0x3c && b[23] == 0x3c);
	KTEST_EXPECT_EQ(ctor_calls, static_cast<int>(per));
	kmem_cache_free(s, b);
	kmem_cache_destroy(s);
}

void irqs_disabled_non_sleeping()
{
	constexpr int n = 200;	// more than a slab of kmalloc-256 holds
	void *v[n];
	unsigned long flags;

	local_irq_save(flags);
	for (int i = 0; i < n; i++) {
		v[i] = kmalloc(200, i & 1 ? GFP_ATOMIC : GFP_NOWAIT);
		KTEST_EXPECT(v[i]);
	}
	KTEST_EXPECT(irqs_disabled());
	for (int i = 0; i < n; i++)
		kfree(v[i]);
	KTEST_EXPECT(irqs_disabled());
	local_irq_restore(flags);
}

// Numbers of the 32-bit layout.
void layout()
{
	KTEST_EXPECT_EQ(node_cache->size, 128);
	KTEST_EXPECT(cache_cache->size == 256 && cache_cache->object_size == 148);
	kmem_cache *tiny = kmem_cache_create("ktest_tiny", 4, 0, SLAB_NO_MERGE, [](void *) {});
	KTEST_EXPECT(tiny && tiny->offset == 4 && tiny->size == 8);
	kmem_cache_destroy(tiny);
	kmem_cache *mid = kmem_cache_create("ktest_mid", 100, 0, SLAB_NO_MERGE, nullptr);
	KTEST_EXPECT(mid && mid->offset == 48 && mid->size == 104);
	kmem_cache_destroy(mid);
	kmem_cache *whole = kmem_cache_create("ktest_page", 4096, 0, SLAB_NO_MERGE, nullptr);
	KTEST_EXPECT(whole && oo_order(whole->oo) == 3 && oo_objects(whole->oo) == 8);
	KTEST_EXPECT(whole && oo_order(whole->min) == 0 && oo_objects(whole->min) == 1);
	kmem_cache_destroy(whole);
}

// A cache with sheaves: frees and allocations stay in this CPU's sheaves,
// prefilled sheaves of any size, objects freed after a grace period, and
// nothing left in the slabs once everything is back.
void sheaves()
{
	kmem_cache_args args = {};
	args.sheaf_capacity = 32;
	kmem_cache *s = __kmem_cache_create_args("ktest_sheaves", 64, &args, 0);
	KTEST_ASSERT(s);
	KTEST_EXPECT(s->cpu_sheaves);
	KTEST_EXPECT_EQ(s->sheaf_capacity, 32);
	constexpr int n = 100;
	void *v[n];
	for (int i = 0; i < n; i++) {
		v[i] = kmem_cache_alloc(s, GFP_KERNEL);
		KTEST_EXPECT(v[i]);
	}
	for (int i = 0; i < n; i++)
		kmem_cache_free(s, v[i]);

	unsigned long flags;
	local_irq_save(flags);
	cpu_sheaves *pcs = this_cpu_ptr(s->cpu_sheaves);
	unsigned int held = pcs->main->size;
	kmem_cache_free(s, kmem_cache_alloc(s, GFP_NOWAIT));
	KTEST_EXPECT_EQ(pcs->main->size, held);
	void *top = held ? pcs->main->objects[held - 1] : nullptr;
	KTEST_EXPECT_EQ(kmem_cache_alloc(s, GFP_NOWAIT), top);
	if (top)
		kmem_cache_free(s, top);
	local_irq_restore(flags);
	KTEST_EXPECT(held > 0);

	sheaf *big = kmem_cache_prefill_sheaf(s, GFP_KERNEL, 40);
	KTEST_EXPECT(big && big->capacity == 40 && kmem_cache_sheaf_size(big) == 40);
	sheaf *small = kmem_cache_prefill_sheaf(s, GFP_KERNEL, 5);
	KTEST_EXPECT(small && small->capacity == 32 && kmem_cache_sheaf_size(small) >= 5);
	if (big) {
		auto *o = static_cast<u8 *>(kmem_cache_alloc_from_sheaf(s, GFP_KERNEL | __GFP_ZERO, big));
		KTEST_EXPECT(o && o[0] == 0 && o[63] == 0);
		kmem_cache_free(s, o);
		kmem_cache_return_sheaf(s, GFP_KERNEL, big);
	}
	if (small)
		kmem_cache_return_sheaf(s, GFP_KERNEL, small);

	// Grace-period frees collect in a sheaf of their own.
	for (int i = 0; i < n; i++) {
		v[i] = kmem_cache_alloc(s, GFP_KERNEL);
		if (v[i])
			kvfree_call_rcu(static_cast<rcu_head *>(v[i]), v[i]);
	}
	kvfree_rcu_barrier_on_cache(s);
	kmem_cache_shrink(s);
	kmem_cache_node *node = get_node(s, 0);
	KTEST_EXPECT_EQ(atomic_long_read(&node->nr_slabs), 0);
	KTEST_EXPECT(node->barn->nr_full == 0 && node->barn->nr_empty == 0);
	kmem_cache_destroy(s);
}

// kmalloc(64) and kfree, each timed on its own, in batches that stay on the
// CPU's slab.
constexpr int cost_batch = 16;

void kmalloc64_cost()
{
	void *v[cost_batch];

	ktest_bench("slab.kmalloc64", cost_batch, [&v] {
		cycles_t start = get_cycles();
		for (int i = 0; i < cost_batch; i++)
			v[i] = kmalloc(64, GFP_KERNEL);
		cycles_t cycles = get_cycles() - start;
		for (int i = 0; i < cost_batch; i++)
			kfree(v[i]);
		return cycles;
	});
	kmem_cache_cpu *c = this_cpu_ptr(kmalloc_caches[KMALLOC_NORMAL][7]->cpu_slab);
	KTEST_EXPECT(c->slab && c->freelist);
}

void kfree64_cost()
{
	void *v[cost_batch];

	ktest_bench("slab.kfree64", cost_batch, [&v] {
		for (int i = 0; i < cost_batch; i++)
			v[i] = kmalloc(64, GFP_KERNEL);
		cycles_t start = get_cycles();
		for (int i = 0; i < cost_batch; i++)
			kfree(v[i]);
		return get_cycles() - start;
	});
	kmem_cache_cpu *c = this_cpu_ptr(kmalloc_caches[KMALLOC_NORMAL][7]->cpu_slab);
	KTEST_EXPECT(c->slab && c->freelist);
}

}	// namespace

KTEST_SUITE(slab, "slab",
	{"size_classes", size_classes},
	{"zero_size", zero_size},
	{"realloc_and_size", realloc_and_size},
	{"constructor_cache", constructor_cache},
	{"irqs_disabled_non_sleeping", irqs_disabled_non_sleeping},
	{"layout", layout},
	{"sheaves", sheaves});

KTEST_SUITE(slab_bench, "bench",
	{"slab.kmalloc64", kmalloc64_cost},
	{"slab.kfree64", kfree64_cost});
