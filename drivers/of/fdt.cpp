// The flattened device tree during early boot.
#include <vorna/errno.h>
#include <vorna/of_fdt.h>

int early_init_dt_scan_chosen_stdout()
{
	// Stand-in: no tree is scanned yet, so there is no /chosen node to follow.
	return -ENOENT;
}

const void *of_get_flat_dt_prop(int node, const char *name, int *size)
{
	// Stand-in: no tree is scanned yet, so no node has properties.
	return nullptr;
}

u64 of_flat_dt_translate_address(int node)
{
	// Stand-in: no tree is scanned yet, so no node has an address.
	return OF_BAD_ADDR;
}
