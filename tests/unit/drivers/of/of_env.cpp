// What the device-tree code reaches outside the tree: the early-console table,
// the random pool, the RAM-disk words and the page allocator's hand-over.
#include <cstring>

#include <vorna/errno.h>
#include <vorna/initrd.h>
#include <vorna/mm.h>
#include <vorna/serial_core.h>

#include "of_env.h"

unsigned long initrd_start_va, initrd_end_va;
bool initrd_below_ok;

unsigned char seed_bytes[64];
size_t seed_len;

void add_bootloader_randomness(const void *buf, size_t len)
{
	seed_len = len;
	memcpy(seed_bytes, buf, len < sizeof(seed_bytes) ? len : sizeof(seed_bytes));
}

// One early console that takes 16550-compatible nodes.
const earlycon_id earlycon_table[] = {
	{"none", "", nullptr},
	{"uart", "ns16550a", nullptr},
};
const size_t earlycon_table_size = 2;

int earlycon_node = -1;
const char *earlycon_options;
int earlycon_result;

int of_setup_earlycon(const earlycon_id *match, int node, const char *options)
{
	earlycon_node = node;
	earlycon_options = options;
	return earlycon_result;
}

// Boot memory is never handed to the page allocator here.
bool slab_is_available() { return false; }
page *pfn_to_page(unsigned long pfn) { return nullptr; }
void memblock_free_pages(page *, unsigned long, unsigned int) {}
void reserve_bootmem_region(phys_addr_t, phys_addr_t, int) {}
void totalram_pages_add(long) {}
void reset_all_zones_managed_pages() {}
