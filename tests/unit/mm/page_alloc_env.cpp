// What the page allocator needs around it in a host process: the direct map is
// the test's RAM buffer, no high memory, nothing else is running.
#include <arch/page.h>
#include <string.h>
#include <test_support.h>
#include <vorna/highmem.h>
#include <vorna/jiffies.h>
#include <vorna/smp.h>
#include <vorna/start.h>
#include <vorna/timer.h>
#include <vorna/workqueue.h>

#include "../../../mm/internal.h"

void arch_mm_preinit() {}
void kmem_cache_init() {}
void vmalloc_init() {}
// Large boot tables come from the page allocator here, never from vmalloc.
void *vmalloc_huge_node_noprof(unsigned long, gfp_t, int) { return nullptr; }
bool slab_is_available() { return false; }
void preempt_disable() {}
void preempt_enable() {}

void *page_address(const page *p) { return __va(page_to_phys(p)); }
extern "C" void clear_page(void *addr) { memset(addr, 0, 4096); }
void clear_highpage(page *p) { clear_page(page_address(p)); }
unsigned long __totalhigh_pages() { return 0; }
unsigned long __nr_free_highpages() { return 0; }

unsigned int taints;
void add_taint(unsigned int flag, bool) { taints |= 1u << flag; }

// The statistics' periodic work: queues and timers that never run anything,
// and calls on every CPU that run on the only one.
workqueue *alloc_workqueue_noprof(const char *, unsigned int, int, ...) { return nullptr; }
void timer_init_key(timer_list *, void (*)(timer_list *), unsigned int, const char *, lock_class_key *) {}
void delayed_work_timer_fn(timer_list *) {}
bool queue_delayed_work_on(int, workqueue *, delayed_work *, unsigned long) { return true; }
bool cancel_delayed_work_sync(delayed_work *) { return false; }
unsigned long round_jiffies_relative(unsigned long j) { return j; }
void on_each_cpu_cond_mask(smp_cond_func_t cond, smp_call_func_t func, void *info, bool, const cpumask *)
{
	if (!cond || cond(0, info))
		func(info);
}

// The text views are read here, never copied to user memory.
unsigned long __raw_copy_to_user(void __user *, const void *, unsigned long n) { return n; }
