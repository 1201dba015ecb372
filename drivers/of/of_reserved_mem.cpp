// Reserved memory regions: the children of /reserved-memory are reserved or
// allocated in boot memory before the page allocator starts, and recorded.
#define pr_fmt(fmt) "OF: reserved mem: " fmt

#include <vorna/cache.h>
#include <vorna/dma_coherent.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/libfdt.h>
#include <vorna/memblock.h>
#include <vorna/of.h>
#include <vorna/of_fdt.h>
#include <vorna/of_reserved_mem.h>
#include <vorna/printk.h>
#include <vorna/string.h>

constexpr phys_addr_t SZ_1K = 1024;
constexpr phys_addr_t SZ_1M = 1024 * 1024;

// The table starts in the image; unflattening moves it to boot memory sized by
// what the early scan counted.
static reserved_mem_region reserved_mem_array[MAX_RESERVED_REGIONS];
static reserved_mem_region *reserved_mem = reserved_mem_array;
static int total_reserved_mem_cnt = MAX_RESERVED_REGIONS;
static int reserved_mem_count;

static const reserved_mem_type reserved_mem_types[] = {
	{"", "", "shared-dma-pool", rmem_dma_setup},
};

reserved_mem_region *of_reserved_mem_table(int *count)
{
	*count = reserved_mem_count;
	return reserved_mem;
}

static int entry_cells()
{
	return of_root_addr_cells + of_root_size_cells;
}

// /reserved-memory must use the root's cell counts and map 1:1 ("ranges").
static int __reserved_mem_check_root(int node)
{
	const void *blob = of_boot_fdt;
	int len;
	const void *prop = fdt_getprop(blob, node, "#size-cells", &len);
	if (!prop || len < 4 || int(fdt32_ld(prop)) != of_root_size_cells)
		return -EINVAL;
	prop = fdt_getprop(blob, node, "#address-cells", &len);
	if (!prop || len < 4 || int(fdt32_ld(prop)) != of_root_addr_cells)
		return -EINVAL;
	if (!fdt_getprop(blob, node, "ranges", nullptr))
		return -EINVAL;
	if (entry_cells() <= 0 || entry_cells() > 2 * FDT_MAX_NCELLS)
		return -EINVAL;
	return 0;
}

static int early_init_dt_reserve_memory(phys_addr_t base, phys_addr_t size, bool nomap)
{
	if (nomap) {
		// Memory someone else reserved cannot be taken out of the map under them.
		if (memblock_overlaps_region(&memblock.memory, base, size) &&
		    memblock_is_region_reserved(base, size))
			return -EBUSY;
		return memblock_mark_nomap(base, size);
	}
	return memblock_reserve(base, size);
}

static int __reserved_mem_reserve_reg(int node, const char *uname)
{
	const void *blob = of_boot_fdt;
	int t_len = entry_cells() * int(sizeof(u32));
	int len;
	const u32 *prop = static_cast<const u32 *>(fdt_getprop(blob, node, "reg", &len));

	if (!prop)
		return -ENOENT;
	if (len && len % t_len) {
		pr_err("Reserved memory: invalid reg property in '%s', skipping node.\n", uname);
		return -EINVAL;
	}
	bool nomap = fdt_getprop(blob, node, "no-map", nullptr);

	for (; len >= t_len; len -= t_len) {
		phys_addr_t base = phys_addr_t(dt_mem_next_cell(of_root_addr_cells, &prop));
		phys_addr_t size = phys_addr_t(dt_mem_next_cell(of_root_size_cells, &prop));
		if (!size || early_init_dt_reserve_memory(base, size, nomap))
			pr_err("Reserved memory: failed to reserve memory for node '%s': base %pa, size %lu MiB\n",
			       uname, &base, static_cast<unsigned long>(size / SZ_1M));
	}
	return 0;
}

int early_init_dt_alloc_reserved_memory_arch(phys_addr_t size, phys_addr_t align, phys_addr_t start,
					     phys_addr_t end, bool nomap, phys_addr_t *res_base)
{
	if (!end)
		end = MEMBLOCK_ALLOC_ANYWHERE;
	if (!align)
		align = SMP_CACHE_BYTES;

	phys_addr_t base = memblock_phys_alloc_range(size, align, start, end);
	if (!base)
		return -ENOMEM;
	*res_base = base;
	if (nomap) {
		int err = memblock_mark_nomap(base, size);
		if (err) {
			memblock_phys_free(base, size);
			*res_base = 0;
			return err;
		}
	}
	return 0;
}

// Allocates inside [start, end), from the end that touches a region already
// recorded, so that neighbouring regions stay together.
static int __reserved_mem_alloc_in_range(phys_addr_t size, phys_addr_t align, phys_addr_t start,
					 phys_addr_t end, bool nomap, phys_addr_t *res_base)
{
	bool prev_bottom_up = memblock_bottom_up();
	bool bottom_up = false, top_down = false;

	for (int i = 0; i < reserved_mem_count; i++) {
		const reserved_mem_region *rmem = &reserved_mem[i];
		if (!rmem->size)
			continue;
		if (rmem->base <= start && start <= rmem->base + rmem->size)
			bottom_up = true;
		if (rmem->base <= end && end <= rmem->base + rmem->size)
			top_down = true;
	}
	if (bottom_up != top_down)
		memblock_set_bottom_up(bottom_up);
	int ret = early_init_dt_alloc_reserved_memory_arch(size, align, start, end, nomap, res_base);
	if (bottom_up != top_down)
		memblock_set_bottom_up(prev_bottom_up);
	return ret;
}

static int __reserved_mem_init_node(reserved_mem_region *rmem)
{
	int ret = -ENOENT;

	for (const reserved_mem_type &type : reserved_mem_types) {
		if (!of_flat_dt_is_compatible(rmem->fdt_node, type.compatible))
			continue;
		ret = type.setup(rmem);
		if (!ret) {
			pr_info("initialized node %s, compatible id %s\n", rmem->name, type.compatible);
			break;
		}
	}
	return ret;
}

void fdt_reserved_mem_save_node(int node, const char *uname, phys_addr_t base, phys_addr_t size)
{
	if (reserved_mem_count >= total_reserved_mem_cnt) {
		pr_err("not enough space for all defined regions.\n");
		return;
	}
	reserved_mem_region *rmem = &reserved_mem[reserved_mem_count];
	rmem->fdt_node = node;
	rmem->name = uname;
	rmem->base = base;
	rmem->size = size;

	bool nomap = of_get_flat_dt_prop(node, "no-map", nullptr);
	int err = __reserved_mem_init_node(rmem);
	if (err && err != -ENOENT) {
		pr_info("node %s compatible matching fail\n", rmem->name);
		if (nomap)
			memblock_clear_nomap(base, size);
		else
			memblock_phys_free(base, size);
	} else {
		phys_addr_t end = base + size - 1;
		bool reusable = of_get_flat_dt_prop(node, "reusable", nullptr);
		pr_info("%pa..%pa (%lu KiB) %s %s %s\n", &rmem->base, &end,
			static_cast<unsigned long>(size / SZ_1K), nomap ? "nomap" : "map",
			reusable ? "reusable" : "non-reusable", rmem->name ? rmem->name : "unknown");
	}
	reserved_mem_count++;
}

static int __reserved_mem_alloc_size(int node, const char *uname)
{
	const void *blob = of_boot_fdt;
	int t_len = entry_cells() * int(sizeof(u32));
	phys_addr_t base = 0, size, align = 0;
	int len, ret = 0;

	const u32 *prop = static_cast<const u32 *>(fdt_getprop(blob, node, "size", &len));
	if (!prop)
		return -EINVAL;
	if (len != of_root_size_cells * int(sizeof(u32))) {
		pr_err("invalid size property in '%s' node.\n", uname);
		return -EINVAL;
	}
	size = phys_addr_t(dt_mem_next_cell(of_root_size_cells, &prop));

	prop = static_cast<const u32 *>(fdt_getprop(blob, node, "alignment", &len));
	if (prop) {
		if (len != of_root_addr_cells * int(sizeof(u32))) {
			pr_err("invalid alignment property in '%s' node.\n", uname);
			return -EINVAL;
		}
		align = phys_addr_t(dt_mem_next_cell(of_root_addr_cells, &prop));
	}
	bool nomap = fdt_getprop(blob, node, "no-map", nullptr);

	prop = static_cast<const u32 *>(fdt_getprop(blob, node, "alloc-ranges", &len));
	if (prop) {
		if (len % t_len) {
			pr_err("invalid alloc-ranges property in '%s', skipping node.\n", uname);
			return -EINVAL;
		}
		for (; len > 0; len -= t_len) {
			phys_addr_t start = phys_addr_t(dt_mem_next_cell(of_root_addr_cells, &prop));
			phys_addr_t end = start + phys_addr_t(dt_mem_next_cell(of_root_size_cells, &prop));
			ret = __reserved_mem_alloc_in_range(size, align, start, end, nomap, &base);
			if (!ret)
				break;
		}
	} else {
		ret = early_init_dt_alloc_reserved_memory_arch(size, align, 0, 0, nomap, &base);
	}

	if (!base) {
		pr_err("failed to allocate memory for node '%s': size %lu MiB\n", uname,
		       static_cast<unsigned long>(size / SZ_1M));
		return -ENOMEM;
	}
	fdt_reserved_mem_save_node(node, uname, base, size);
	return 0;
}

int fdt_scan_reserved_mem()
{
	const void *blob = of_boot_fdt;
	int dynamic_nodes[MAX_RESERVED_REGIONS];
	int dynamic_nodes_cnt = 0, count = 0;

	int node = fdt_path_offset(blob, "/reserved-memory");
	if (node < 0)
		return -ENODEV;
	if (__reserved_mem_check_root(node)) {
		pr_err("Reserved memory: unsupported node format, ignoring\n");
		return -EINVAL;
	}

	for (int child = fdt_first_subnode(blob, node); child >= 0; child = fdt_next_subnode(blob, child)) {
		if (!of_fdt_device_is_available(blob, child))
			continue;
		const char *uname = fdt_get_name(blob, child, nullptr);
		int err = __reserved_mem_reserve_reg(child, uname);
		if (!err)
			count++;
		if (err == -ENOENT && fdt_getprop(blob, child, "size", nullptr)) {
			if (dynamic_nodes_cnt >= MAX_RESERVED_REGIONS) {
				pr_err("too many defined dynamic regions, skip '%s'\n", uname);
				continue;
			}
			dynamic_nodes[dynamic_nodes_cnt++] = child;
		}
	}

	for (int i = 0; i < dynamic_nodes_cnt; i++) {
		int child = dynamic_nodes[i];
		if (!__reserved_mem_alloc_size(child, fdt_get_name(blob, child, nullptr)))
			count++;
	}
	total_reserved_mem_cnt = count;
	return 0;
}

// Moves the table into boot memory of exactly the counted size.
static bool alloc_reserved_mem_array()
{
	if (!total_reserved_mem_cnt)
		return true;
	size_t alloc_size = size_t(total_reserved_mem_cnt) * sizeof(reserved_mem_region);
	auto *new_array = static_cast<reserved_mem_region *>(memblock_alloc(alloc_size, SMP_CACHE_BYTES));
	if (!new_array) {
		pr_err("Failed to allocate memory for reserved_mem array with err: %d", -ENOMEM);
		total_reserved_mem_cnt = 0;
		return false;
	}
	memcpy(new_array, reserved_mem, size_t(reserved_mem_count) * sizeof(reserved_mem_region));
	memset(new_array + reserved_mem_count, 0,
	       size_t(total_reserved_mem_cnt - reserved_mem_count) * sizeof(reserved_mem_region));
	reserved_mem = new_array;
	return true;
}

static bool rmem_before(const reserved_mem_region *a, const reserved_mem_region *b)
{
	if (a->base != b->base)
		return a->base < b->base;
	if (a->size != b->size)
		return a->size < b->size;
	return a->fdt_node < b->fdt_node;
}

static void __rmem_check_for_overlap()
{
	if (reserved_mem_count < 2)
		return;
	// A handful of rows: insertion sort keeps the table in place.
	for (int i = 1; i < reserved_mem_count; i++) {
		reserved_mem_region key = reserved_mem[i];
		int j = i - 1;
		for (; j >= 0 && rmem_before(&key, &reserved_mem[j]); j--)
			reserved_mem[j + 1] = reserved_mem[j];
		reserved_mem[j + 1] = key;
	}
	for (int i = 0; i < reserved_mem_count - 1; i++) {
		const reserved_mem_region *a = &reserved_mem[i], *b = &reserved_mem[i + 1];
		phys_addr_t this_end = a->base + a->size;
		phys_addr_t next_end = b->base + b->size;
		if (this_end > b->base)
			pr_err("OVERLAP DETECTED!\n%s (%pa--%pa) overlaps with %s (%pa--%pa)\n", a->name,
			       &a->base, &this_end, b->name, &b->base, &next_end);
	}
}

void fdt_scan_reserved_mem_reg_nodes()
{
	const void *blob = of_boot_fdt;

	if (!blob)
		return;
	int node = fdt_path_offset(blob, "/reserved-memory");
	if (node < 0) {
		pr_info("Reserved memory: No reserved-memory node in the DT\n");
		return;
	}
	if (!alloc_reserved_mem_array())
		return;
	if (__reserved_mem_check_root(node)) {
		pr_err("Reserved memory: unsupported node format, ignoring\n");
		return;
	}

	int t_len = entry_cells() * int(sizeof(u32));
	for (int child = fdt_first_subnode(blob, node); child >= 0; child = fdt_next_subnode(blob, child)) {
		if (!of_fdt_device_is_available(blob, child))
			continue;
		int len;
		const u32 *prop = static_cast<const u32 *>(fdt_getprop(blob, child, "reg", &len));
		if (!prop || len != t_len)
			continue;
		phys_addr_t base = phys_addr_t(dt_mem_next_cell(of_root_addr_cells, &prop));
		phys_addr_t size = phys_addr_t(dt_mem_next_cell(of_root_size_cells, &prop));
		if (size)
			fdt_reserved_mem_save_node(child, fdt_get_name(blob, child, nullptr), base, size);
	}
	__rmem_check_for_overlap();
}

reserved_mem_region *of_reserved_mem_lookup(device_node *np)
{
	if (!np || !np->full_name)
		return nullptr;
	const char *name = strrchr(np->full_name, '/');
	name = name ? name + 1 : np->full_name;
	for (int i = 0; i < reserved_mem_count; i++)
		if (reserved_mem[i].name && !strcmp(reserved_mem[i].name, name))
			return &reserved_mem[i];
	return nullptr;
}
