// What the page allocator needs around it in a host process: the direct map is
// the test's RAM buffer, no high memory, nothing else is running.
#include <arch/page.h>
#include <string.h>
#include <test_support.h>
#include <vorna/highmem.h>
#include <vorna/jiffies.h>
#include <vorna/start.h>

#include "../../../mm/internal.h"

volatile unsigned long jiffies;
int system_state = SYSTEM_BOOTING;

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
