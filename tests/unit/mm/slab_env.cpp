// A small machine for the object allocator in a host process: page records over a
// 16 MiB buffer served by a first-fit page allocator that checks every page it
// gets back, two CPUs that the test switches between, work items run on the CPU
// they are queued for, and a recording stand-in for virtually contiguous memory.
#include "slab_env.h"
#include "../../../mm/slab.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <arch/page.h>
#include <arch/thread_info.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/slab.h>
#include <vorna/irq_work.h>
#include <vorna/kvfree_rcu.h>
#include <vorna/mmzone.h>
#include <vorna/prandom.h>
#include <vorna/random.h>
#include <vorna/vmalloc.h>
#include <vorna/workqueue.h>

page *mem_map;
void *high_memory;
unsigned long max_mapnr;
gfp_t gfp_allowed_mask = 0x1ffffff;
bool init_on_alloc, init_on_free;
pglist_data contig_page_data;
cpumask __cpu_possible_mask, __cpu_present_mask, __cpu_online_mask;

sim_state sim;

namespace {

u8 *ram;
bool used[SIM_PAGES];

void init_record(page *p)
{
	memset(static_cast<void *>(p), 0, sizeof(*p));
	p->page_type = 0xffffffffu;
}

page *sim_alloc(gfp_t gfp, unsigned int order)
{
	if (void (*interrupt)() = sim.before_next_request) {
		sim.before_next_request = nullptr;
		interrupt();
	}
	sim.attempts.push_back({gfp, order});
	if (sim.fail_above_order >= 0 && static_cast<int>(order) > sim.fail_above_order)
		return nullptr;
	if (sim.fail_next > 0) {
		sim.fail_next--;
		return nullptr;
	}
	unsigned long n = 1ul << order;
	for (unsigned long pfn = 0; pfn + n <= SIM_PAGES; pfn += n) {
		bool free = true;
		for (unsigned long i = 0; i < n && free; i++)
			free = !used[pfn + i];
		if (!free)
			continue;
		page *p = mem_map + pfn;
		for (unsigned long i = 0; i < n; i++) {
			used[pfn + i] = true;
			init_record(p + i);
		}
		if ((gfp & __GFP_COMP) && order) {
			SetPageFlag(p, PG_head);
			for (unsigned long i = 1; i < n; i++) {
				p[i].compound_head = reinterpret_cast<unsigned long>(p) + 1;
				p[i].mapping = reinterpret_cast<address_space *>(TAIL_MAPPING);
			}
			p[1].flags = order;
		}
		if (sim.reserve_pages) {
			sim.reserve_pages--;
			p->compound_head = 2;	// taken from the emergency reserves
		}
		sim.pages_out += n;
		return p;
	}
	return nullptr;
}

void sim_free(page *p, unsigned int order)
{
	unsigned long pfn = page_to_pfn(p);
	unsigned long n = 1ul << order;

	if (PageHead(p) && folio_order(reinterpret_cast<folio *>(p)) != order)
		sim.bad_frees++;
	// What the page allocator checks: no leftover slab bits, mapping or charge.
	if ((p->flags & ((1ul << 0) | (1ul << 8) | (1ul << 9))) || p->mapping || p->memcg_data ||
	    atomic_read(&p->_refcount) || (p->page_type >> 24) == PGTY_slab)
		sim.bad_frees++;
	for (unsigned long i = 0; i < n; i++) {
		if (!used[pfn + i])
			sim.bad_frees++;
		used[pfn + i] = false;
	}
	sim.pages_out -= n;
}

}	// namespace

void sim_boot()
{
	ram = static_cast<u8 *>(aligned_alloc(4096, SIM_PAGES * 4096ul));
	test_phys_base = ram;
	mem_map = static_cast<page *>(calloc(SIM_PAGES, sizeof(page)));
	max_mapnr = SIM_PAGES;
	high_memory = ram + SIM_PAGES * 4096ul;
	__cpu_possible_mask.bits[0] = 3;
	__cpu_present_mask.bits[0] = 3;
	__cpu_online_mask.bits[0] = 3;
	nr_cpu_ids = 2;
	kmem_cache_init();
	kmem_cache_init_late();
}

void on_cpu(int cpu) { current_thread_info()->cpu = cpu; }
int this_cpu() { return current_thread_info()->cpu; }

page *__alloc_frozen_pages_noprof(gfp_t gfp, unsigned int order, int, const void *)
{
	return sim_alloc(gfp, order);
}

page *alloc_frozen_pages_nolock_noprof(gfp_t gfp, int, unsigned int order) { return sim_alloc(gfp, order); }

page *__alloc_pages_noprof(gfp_t gfp, unsigned int order, int, const void *)
{
	page *p = sim_alloc(gfp, order);
	if (p)
		set_page_count(p, 1);
	return p;
}

void free_frozen_pages(page *p, unsigned int order) { sim_free(p, order); }

void __free_pages(page *p, unsigned int order)
{
	if (atomic_dec_return(&p->_refcount) == 0)
		sim_free(p, order);
}

void *page_address(const page *p) { return __va(page_to_phys(p)); }

bool gfp_pfmemalloc_allowed(gfp_t gfp) { return gfp & __GFP_MEMALLOC; }

void mod_node_page_state(pglist_data *, node_stat_item item, long delta) { sim.node_stat[item] += delta; }

int __cpuhp_setup_state(int, const char *name, bool, int (*)(unsigned int), int (*teardown)(unsigned int),
			bool)
{
	sim.cpu_dead = teardown;
	return 0;
}

// Interrupt work runs when the test says so.
bool irq_work_queue(irq_work *work)
{
	sim.irq_work.push_back(work);
	return true;
}

void sim_run_irq_work()
{
	auto pending = sim.irq_work;
	sim.irq_work.clear();
	for (irq_work *w : pending)
		w->func(w);
}

struct workqueue {
	const char *name;
};

workqueue *alloc_workqueue_noprof(const char *fmt, unsigned int, int, ...)
{
	static workqueue wq;
	wq.name = fmt;
	sim.workqueue_name = fmt;
	return &wq;
}

// The item runs at once, on the CPU it was queued for.
bool queue_work_on(int cpu, workqueue *, work_item *work)
{
	int was = this_cpu();
	sim.work_cpus.push_back(cpu);
	on_cpu(cpu);
	work->func(work);
	on_cpu(was);
	return true;
}

bool flush_work(work_item *) { return false; }

u32 get_random_u32()
{
	sim.rng = sim.rng * 6364136223846793005ull + 1442695040888963407ull;
	return static_cast<u32>(sim.rng >> 33);
}

u32 __get_random_u32_below(u32 ceil) { return get_random_u32() % ceil; }

void prandom_seed_full_state(prandom_state __percpu *) {}
u32 prandom_u32_state(prandom_state *) { return get_random_u32(); }

// Virtually contiguous memory: recorded, never touched.
void *__vmalloc_node_range_noprof(unsigned long size, unsigned long align, unsigned long, unsigned long,
				  gfp_t gfp, u32, unsigned long, int, const void *)
{
	sim.vmalloc_calls++;
	sim.vmalloc_gfp = gfp;
	return reinterpret_cast<void *>(VMALLOC_START + 0x1000);
}

void vfree(const void *addr) { sim.vfreed.push_back(addr); }

void *vrealloc_node_align_noprof(const void *, size_t, unsigned long, gfp_t, int) { return nullptr; }

u32 pgprot_kernel() { return 0; }

char *kasprintf(gfp_t gfp, const char *fmt, ...)
{
	char buf[128];
	va_list args;

	va_start(args, fmt);
	vsnprintf(buf, sizeof(buf), fmt, args);
	va_end(args);
	return kstrdup(buf, gfp);
}

// No pointer blocks here: a destroy waits only for the grace-period sheaves.
void kvfree_rcu_barrier_on_cache(kmem_cache *s)
{
	if (s->cpu_sheaves) {
		flush_rcu_sheaves_on_cache(s);
		rcu_barrier();
	}
}
