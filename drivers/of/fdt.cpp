// The flattened device tree: the early boot scan, read-only queries over the
// blob, and unflattening it into the live tree.
#define pr_fmt(fmt) "OF: fdt: " fmt

#include <arch/page.h>
#include <arch/setup.h>
#include <vorna/crc32.h>
#include <vorna/errno.h>
#include <vorna/initrd.h>
#include <vorna/kernel.h>
#include <vorna/libfdt.h>
#include <vorna/memblock.h>
#include <vorna/mutex.h>
#include <vorna/of.h>
#include <vorna/of_fdt.h>
#include <vorna/of_reserved_mem.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/serial_core.h>
#include <vorna/slab.h>
#include <vorna/string.h>

void *of_boot_fdt;
phys_addr_t of_boot_fdt_phys;
u32 of_boot_fdt_crc;
int of_root_addr_cells = OF_ROOT_NODE_ADDR_CELLS_DEFAULT;
int of_root_size_cells = OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
int of_chosen_offset = -1;

// The kernel segment maps physical memory from here, cached.
constexpr u32 KSEG0_BASE = 0x80000000;
constexpr u64 MAX_MEMBLOCK_ADDR = 0xffffffffull;

static u32 fdt_crc(const void *blob)
{
	return crc32_be(~0u, blob, fdt_totalsize(blob));
}

u64 dt_mem_next_cell(int s, const u32 **cellp)
{
	const u32 *p = *cellp;
	u64 r = 0;

	for (; s > 0; s--, p++)
		r = (r << 32) | fdt32_ld(p);
	*cellp = p;
	return r;
}

static u64 of_read_number(const void *cells, int n)
{
	const u32 *p = static_cast<const u32 *>(cells);
	return dt_mem_next_cell(n, &p);
}

// Cells of one (address, size) entry under the root; 0 when the root's counts
// make no sense, so that readers never loop without advancing.
static int dt_root_entry_cells()
{
	if (of_root_addr_cells < 0 || of_root_size_cells < 0 ||
	    of_root_addr_cells + of_root_size_cells > 2 * FDT_MAX_NCELLS)
		return 0;
	return of_root_addr_cells + of_root_size_cells;
}

// The string value of a property when it is exactly `s`.
static bool fdt_prop_str_eq(const void *val, int len, const char *s)
{
	return val && len > 0 && strnlen(static_cast<const char *>(val), size_t(len)) < size_t(len) &&
	       !strcmp(static_cast<const char *>(val), s);
}

// ---- Flat-tree queries ----

int of_get_flat_dt_root()
{
	return 0;
}

const void *of_get_flat_dt_prop(int node, const char *name, int *size)
{
	return fdt_getprop(of_boot_fdt, node, name, size);
}

int of_get_flat_dt_subnode_by_name(int node, const char *uname)
{
	return fdt_subnode_offset(of_boot_fdt, node, uname);
}

u32 of_get_flat_dt_phandle(int node)
{
	return fdt_get_phandle(of_boot_fdt, node);
}

static bool str_caseeq(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		char x = a[i], y = b[i];
		if (x >= 'A' && x <= 'Z')
			x = char(x - 'A' + 'a');
		if (y >= 'A' && y <= 'Z')
			y = char(y - 'A' + 'a');
		if (x != y)
			return false;
	}
	return true;
}

int of_fdt_is_compatible(const void *blob, int node, const char *compat)
{
	int cplen;
	const char *cp = static_cast<const char *>(fdt_getprop(blob, node, "compatible", &cplen));
	if (!cp)
		return 0;

	size_t want = strlen(compat);
	int score = 0;
	while (cplen > 0) {
		score++;
		size_t l = strnlen(cp, size_t(cplen));
		if (l == want && str_caseeq(cp, compat, l))
			return score;
		cp += l + 1;
		cplen -= int(l) + 1;
	}
	return 0;
}

int of_flat_dt_is_compatible(int node, const char *compat)
{
	return of_fdt_is_compatible(of_boot_fdt, node, compat);
}

bool of_fdt_device_is_available(const void *blob, int node)
{
	int len;
	const void *status = fdt_getprop(blob, node, "status", &len);
	if (!status)
		return true;
	return fdt_prop_str_eq(status, len, "okay") || fdt_prop_str_eq(status, len, "ok");
}

const char *of_flat_dt_get_machine_name()
{
	int root = of_get_flat_dt_root();
	const char *name = static_cast<const char *>(of_get_flat_dt_prop(root, "model", nullptr));
	if (!name)
		name = static_cast<const char *>(of_get_flat_dt_prop(root, "compatible", nullptr));
	return name;
}

// The best (lowest non-zero) score of the root against any string of the list.
static int of_flat_dt_match(int node, const char *const *compat)
{
	int score = 0;

	for (; compat && *compat; compat++) {
		int tmp = of_fdt_is_compatible(of_boot_fdt, node, *compat);
		if (tmp && (score == 0 || tmp < score))
			score = tmp;
	}
	return score;
}

const void *of_flat_dt_match_machine(const void *default_match,
				     const void *(*get_next_compat)(const char *const **compat))
{
	const void *data, *best_data = default_match;
	const char *const *compat;
	unsigned int best_score = 0xfffffffe;
	int root = of_get_flat_dt_root();

	while ((data = get_next_compat(&compat))) {
		unsigned int score = unsigned(of_flat_dt_match(root, compat));
		if (score > 0 && score < best_score) {
			best_data = data;
			best_score = score;
		}
	}
	if (!best_data) {
		pr_err("\n unrecognized device tree list:\n[ ");
		int size;
		const char *prop = static_cast<const char *>(of_get_flat_dt_prop(root, "compatible", &size));
		while (prop && size > 0) {
			size_t l = strnlen(prop, size_t(size));
			pr_cont("'%.*s' ", int(l), prop);
			prop += l + 1;
			size -= int(l) + 1;
		}
		pr_cont("]\n\n");
		return nullptr;
	}
	pr_info("Machine model: %s\n", of_flat_dt_get_machine_name());
	return best_data;
}

int of_scan_flat_dt(int (*it)(int node, const char *uname, int depth, void *data), void *data)
{
	const void *blob = of_boot_fdt;
	int depth = -1, rc = 0;

	if (!blob)
		return 0;
	for (int offset = fdt_next_node(blob, -1, &depth); offset >= 0 && depth >= 0 && !rc;
	     offset = fdt_next_node(blob, offset, &depth))
		rc = it(offset, fdt_get_name(blob, offset, nullptr), depth, data);
	return rc;
}

int of_scan_flat_dt_subnodes(int parent, int (*it)(int node, const char *uname, void *data),
			     void *data)
{
	const void *blob = of_boot_fdt;

	for (int node = fdt_first_subnode(blob, parent); node >= 0; node = fdt_next_subnode(blob, node)) {
		int rc = it(node, fdt_get_name(blob, node, nullptr), data);
		if (rc)
			return rc;
	}
	return 0;
}

const u32 *of_flat_dt_get_addr_size_prop(int node, const char *name, int *entries)
{
	int len, cells = dt_root_entry_cells();
	const u32 *prop = static_cast<const u32 *>(of_get_flat_dt_prop(node, name, &len));

	if (!prop || !cells || len % (cells * int(sizeof(u32)))) {
		*entries = 0;
		return nullptr;
	}
	*entries = len / (cells * int(sizeof(u32)));
	return prop;
}

void of_flat_dt_read_addr_size(const u32 *prop, int entry_index, u64 *addr, u64 *size)
{
	const u32 *p = prop + entry_index * dt_root_entry_cells();

	*addr = dt_mem_next_cell(of_root_addr_cells, &p);
	*size = dt_mem_next_cell(of_root_size_cells, &p);
}

bool of_flat_dt_get_addr_size(int node, const char *name, u64 *addr, u64 *size)
{
	int entries;
	const u32 *prop = of_flat_dt_get_addr_size_prop(node, name, &entries);

	if (!prop || entries != 1)
		return false;
	of_flat_dt_read_addr_size(prop, 0, addr, size);
	return true;
}

// A bus's cell counts; missing ones count as -1 and fail the check.
static bool fdt_bus_cells(const void *blob, int bus, int *na, int *ns)
{
	int len;
	const void *p = fdt_getprop(blob, bus, "#address-cells", &len);
	*na = p && len >= 4 ? int(fdt32_ld(p)) : -1;
	p = fdt_getprop(blob, bus, "#size-cells", &len);
	*ns = p && len >= 4 ? int(fdt32_ld(p)) : -1;
	return *na >= 1 && *na <= FDT_MAX_NCELLS && *ns > 0;
}

// Moves addr (na cells under `bus`) to the bus's parent (pna cells) through
// the bus's "ranges"; false when no range holds it.
static bool fdt_translate_one(const void *blob, int bus, u32 *addr, int na, int ns, int pna)
{
	int rlen;
	const u32 *ranges = static_cast<const u32 *>(fdt_getprop(blob, bus, "ranges", &rlen));
	u64 offset = OF_BAD_ADDR;

	if (!ranges)
		return false;
	if (rlen == 0) {
		// Empty ranges: the two address spaces are the same.
		offset = of_read_number(addr, na);
		memset(addr, 0, size_t(pna) * 4);
	} else {
		int rone = na + pna + ns;
		const u32 *match = nullptr;
		u64 da = of_read_number(addr, na);
		for (rlen /= 4; rlen >= rone; rlen -= rone, ranges += rone) {
			u64 cp = of_read_number(ranges, na);
			u64 s = of_read_number(ranges + na + pna, ns);
			if (da >= cp && da - cp < s) {
				offset = da - cp;
				match = ranges;
				break;
			}
		}
		if (!match)
			return false;
		memcpy(addr, match + na, size_t(pna) * 4);
	}

	u64 a = of_read_number(addr, pna) + offset;
	memset(addr, 0, size_t(pna) * 4);
	if (pna > 1)
		fdt32_st(&addr[pna - 2], u32(a >> 32));
	fdt32_st(&addr[pna - 1], u32(a));
	return true;
}

u64 of_flat_dt_translate_address(int node)
{
	const void *blob = of_boot_fdt;
	const char *name = fdt_get_name(blob, node, nullptr);
	u32 addr[FDT_MAX_NCELLS];
	int len, na, ns, pna, pns;

	const u32 *reg = static_cast<const u32 *>(fdt_getprop(blob, node, "reg", &len));
	if (!reg) {
		pr_err("warning: device tree node '%s' has no address.\n", name);
		return OF_BAD_ADDR;
	}
	int parent = fdt_parent_offset(blob, node);
	if (parent < 0)
		return OF_BAD_ADDR;
	if (!fdt_bus_cells(blob, parent, &na, &ns)) {
		pr_err("Bad cell count for %s\n", name);
		return OF_BAD_ADDR;
	}
	if (len < na * 4)
		return OF_BAD_ADDR;
	memcpy(addr, reg, size_t(na) * 4);

	for (;;) {
		int bus = parent;
		parent = fdt_parent_offset(blob, bus);
		if (parent < 0)
			return of_read_number(addr, na);
		if (!fdt_bus_cells(blob, parent, &pna, &pns)) {
			pr_err("Bad cell count for %s\n", fdt_get_name(blob, bus, nullptr));
			return OF_BAD_ADDR;
		}
		if (!fdt_translate_one(blob, bus, addr, na, ns, pna))
			return OF_BAD_ADDR;
		na = pna;
		ns = pns;
	}
}

// ---- Early scan ----

int early_init_dt_scan_root()
{
	const void *blob = of_boot_fdt;
	int node = fdt_path_offset(blob, "/");
	if (node < 0)
		return -ENODEV;

	of_root_size_cells = OF_ROOT_NODE_SIZE_CELLS_DEFAULT;
	of_root_addr_cells = OF_ROOT_NODE_ADDR_CELLS_DEFAULT;

	int len;
	const void *prop = fdt_getprop(blob, node, "#size-cells", &len);
	if (!WARN(!prop || len < 4, "No '#size-cells' in root node\n"))
		of_root_size_cells = int(fdt32_ld(prop));
	prop = fdt_getprop(blob, node, "#address-cells", &len);
	if (!WARN(!prop || len < 4, "No '#address-cells' in root node\n"))
		of_root_addr_cells = int(fdt32_ld(prop));
	return 0;
}

static void early_init_dt_check_for_initrd(int node)
{
	int len;
	const void *prop = fdt_getprop(of_boot_fdt, node, "vorna,initrd-start", &len);
	if (!prop)
		return;
	u64 start = of_read_number(prop, len / 4);
	prop = fdt_getprop(of_boot_fdt, node, "vorna,initrd-end", &len);
	if (!prop)
		return;
	u64 end = of_read_number(prop, len / 4);
	if (start > end)
		return;

	initrd_start_va = u32(start) + KSEG0_BASE;
	initrd_end_va = u32(end) + KSEG0_BASE;
	initrd_below_ok = true;
}

int early_init_dt_scan_chosen(char *cmdline)
{
	void *blob = of_boot_fdt;
	int node = fdt_path_offset(blob, "/chosen");
	if (node < 0)
		node = fdt_path_offset(blob, "/chosen@0");
	if (node < 0)
		return 0;
	of_chosen_offset = node;

	early_init_dt_check_for_initrd(node);

	int l;
	const void *rng_seed = fdt_getprop(blob, node, "rng-seed", &l);
	if (rng_seed && l > 0) {
		add_bootloader_randomness(rng_seed, size_t(l));
		// Once mixed in, the seed must not be readable from the blob again.
		fdt_nop_property(blob, node, "rng-seed");
		of_boot_fdt_crc = fdt_crc(blob);
	}

	const char *p = static_cast<const char *>(fdt_getprop(blob, node, "bootargs", &l));
	if (p && l > 0) {
		size_t n = strnlen(p, min(size_t(l), size_t(COMMAND_LINE_SIZE)) - 1);
		memcpy(cmdline, p, n);
		cmdline[n] = '\0';
	}

	p = static_cast<const char *>(fdt_getprop(blob, node, "bootargs-append", &l));
	if (p && l > 0) {
		size_t used = strnlen(cmdline, COMMAND_LINE_SIZE - 1);
		size_t n = strnlen(p, min(size_t(l), COMMAND_LINE_SIZE - 1 - used));
		memcpy(cmdline + used, p, n);
		cmdline[used + n] = '\0';
	}
	return 0;
}

int early_init_dt_scan_chosen_stdout()
{
	const void *blob = of_boot_fdt;
	if (!blob)
		return -ENOENT;
	int offset = fdt_path_offset(blob, "/chosen");
	if (offset < 0)
		offset = fdt_path_offset(blob, "/chosen@0");
	if (offset < 0)
		return -ENOENT;

	int l;
	const char *p = static_cast<const char *>(fdt_getprop(blob, offset, "stdout-path", &l));
	if (!p)
		p = static_cast<const char *>(fdt_getprop(blob, offset, "vorna,stdout-path", &l));
	if (!p || l <= 0)
		return -ENOENT;
	size_t len = strnlen(p, size_t(l));
	if (!len)
		return -ENOENT;

	const char *q = strnchrnul(p, len, ':');
	const char *options = q < p + len ? q + 1 : nullptr;
	int namelen = int(q - p);

	offset = fdt_path_offset_namelen(blob, p, namelen);
	if (offset < 0) {
		pr_warn("earlycon: stdout-path %.*s not found\n", namelen, p);
		return 0;
	}

	for (size_t i = 0; i < earlycon_table_size; i++) {
		const earlycon_id *match = &earlycon_table[i];
		if (!match->compatible[0])
			continue;
		if (fdt_node_check_compatible(blob, offset, match->compatible))
			continue;
		int ret = of_setup_earlycon(match, offset, options);
		if (!ret || ret == -EALREADY)
			return 0;
	}
	return -ENODEV;
}

void early_init_dt_add_memory_arch(u64 base, u64 size)
{
	u64 in_page = base & (PAGE_SIZE - 1);

	if (size < PAGE_SIZE - in_page) {
		pr_warn("Ignoring memory block 0x%llx - 0x%llx\n", base, base + size);
		return;
	}
	if (in_page) {
		size -= PAGE_SIZE - in_page;
		base += PAGE_SIZE - in_page;
	}
	size &= ~u64(PAGE_SIZE - 1);

	if (base > MAX_MEMBLOCK_ADDR) {
		pr_warn("Ignoring memory block 0x%llx - 0x%llx\n", base, base + size);
		return;
	}
	if (base + size - 1 > MAX_MEMBLOCK_ADDR) {
		pr_warn("Ignoring memory range 0x%llx - 0x%llx\n", MAX_MEMBLOCK_ADDR + 1, base + size);
		size = MAX_MEMBLOCK_ADDR - base + 1;
	}
	memblock_add(phys_addr_t(base), phys_addr_t(size));
}

int early_init_dt_scan_memory()
{
	const void *blob = of_boot_fdt;
	int cells = dt_root_entry_cells();
	int found = 0;

	if (!cells)
		return 0;
	for (int node = fdt_first_subnode(blob, 0); node >= 0; node = fdt_next_subnode(blob, node)) {
		int l;
		const void *type = fdt_getprop(blob, node, "device_type", &l);
		if (!fdt_prop_str_eq(type, l, "memory"))
			continue;
		if (!of_fdt_device_is_available(blob, node))
			continue;

		const u32 *reg = static_cast<const u32 *>(fdt_getprop(blob, node, "vorna,usable-memory", &l));
		if (!reg)
			reg = static_cast<const u32 *>(fdt_getprop(blob, node, "reg", &l));
		if (!reg)
			continue;
		const u32 *endp = reg + l / 4;
		bool hotpluggable = fdt_getprop(blob, node, "hotpluggable", nullptr);

		while (endp - reg >= cells) {
			u64 base = dt_mem_next_cell(of_root_addr_cells, &reg);
			u64 size = dt_mem_next_cell(of_root_size_cells, &reg);
			if (size == 0)
				continue;
			early_init_dt_add_memory_arch(base, size);
			found = 1;
			if (hotpluggable && memblock_mark_hotplug(phys_addr_t(base), phys_addr_t(size)))
				pr_warn("failed to mark hotplug range 0x%llx - 0x%llx\n", base, base + size);
		}
	}
	return found;
}

void early_init_dt_check_for_usable_mem_range()
{
	if (of_chosen_offset < 0)
		return;
	int entries;
	const u32 *prop = of_flat_dt_get_addr_size_prop(of_chosen_offset, "vorna,usable-memory-range",
							&entries);
	if (!prop || !entries)
		return;

	u64 base[2], size[2] = {0, 0};
	int n = min(entries, 2);
	for (int i = 0; i < n; i++)
		of_flat_dt_read_addr_size(prop, i, &base[i], &size[i]);

	memblock_cap_memory_range(phys_addr_t(base[0]), phys_addr_t(size[0]));
	if (n > 1 && size[1])
		memblock_add(phys_addr_t(base[1]), phys_addr_t(size[1]));
}

void early_init_dt_scan_nodes(char *cmdline)
{
	early_init_dt_scan_chosen(cmdline);
	early_init_dt_scan_memory();
	early_init_dt_check_for_usable_mem_range();
}

bool early_init_dt_verify(void *blob, phys_addr_t phys)
{
	if (!blob || fdt_check_header(blob))
		return false;
	of_boot_fdt = blob;
	of_boot_fdt_phys = phys;
	of_boot_fdt_crc = fdt_crc(blob);
	early_init_dt_scan_root();
	return true;
}

bool early_init_dt_scan(void *blob, phys_addr_t phys, char *cmdline)
{
	if (!early_init_dt_verify(blob, phys))
		return false;
	early_init_dt_scan_nodes(cmdline);
	return true;
}

void *early_init_dt_alloc_memory_arch(u64 size, u64 align)
{
	return __memblock_alloc_or_panic(phys_addr_t(size), phys_addr_t(align),
					 "early_init_dt_alloc_memory_arch");
}

void early_init_fdt_reserve_self()
{
	if (!of_boot_fdt)
		return;
	memblock_reserve(of_boot_fdt_phys, fdt_totalsize(of_boot_fdt));
}

void early_init_fdt_scan_reserved_mem()
{
	if (!of_boot_fdt)
		return;
	fdt_scan_reserved_mem();

	for (int n = 0;; n++) {
		u64 base, size;
		if (fdt_get_mem_rsv(of_boot_fdt, n, &base, &size)) {
			pr_err("Invalid memory reservation block index %d\n", n);
			break;
		}
		if (!size)
			break;
		memblock_reserve(phys_addr_t(base), phys_addr_t(size));
	}
}

void of_fdt_limit_memory(int limit)
{
	void *blob = of_boot_fdt;
	int memory = fdt_path_offset(blob, "/memory");
	if (memory <= 0)
		return;
	int len;
	const void *val = fdt_getprop(blob, memory, "reg", &len);
	int cell_size = int(sizeof(u32)) * dt_root_entry_cells();
	if (val && cell_size && len > limit * cell_size)
		fdt_setprop_namelen(blob, memory, "reg", 3, val, limit * cell_size);
}

// ---- Unflattening ----

// A version-17 tree with only a root of two address and two size cells.
const u8 of_empty_root_fdt[131] = {
	0xd0, 0x0d, 0xfe, 0xed, 0x00, 0x00, 0x00, 0x83, 0x00, 0x00, 0x00, 0x38,
	0x00, 0x00, 0x00, 0x68, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x11,
	0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1b,
	0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,
	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x04,
	0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03,
	0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x0f, 0x00, 0x00, 0x00, 0x02,
	0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x09, 0x23, 0x61, 0x64, 0x64,
	0x72, 0x65, 0x73, 0x73, 0x2d, 0x63, 0x65, 0x6c, 0x6c, 0x73, 0x00, 0x23,
	0x73, 0x69, 0x7a, 0x65, 0x2d, 0x63, 0x65, 0x6c, 0x6c, 0x73, 0x00,
};

constexpr int FDT_MAX_DEPTH = 64;
// Records sit at their natural alignment: 4 bytes on this processor.
constexpr size_t DT_ALIGN = alignof(device_node) > alignof(property) ? alignof(device_node) : alignof(property);
constexpr u32 FDT_END_MARKER = 0xdeadbeef;

static DEFINE_MUTEX(of_fdt_unflatten_lock);

// Carves the next record from the block; a dry run (no block) only counts.
static void *unflatten_dt_alloc(uintptr_t *mem, size_t size, size_t align)
{
	*mem = (*mem + align - 1) & ~uintptr_t(align - 1);
	void *res = reinterpret_cast<void *>(*mem);
	*mem += size;
	return res;
}

static void populate_properties(const void *blob, int offset, uintptr_t *mem, device_node *np,
				const char *nodename, bool dryrun)
{
	// A dry run only measures: np is not memory then.
	property **pprev = dryrun ? nullptr : &np->properties;
	bool has_name = false;

	for (int cur = fdt_first_property_offset(blob, offset); cur >= 0;
	     cur = fdt_next_property_offset(blob, cur)) {
		const char *pname = nullptr;
		int sz;
		const void *val = fdt_getprop_by_offset(blob, cur, &pname, &sz);
		if (!val) {
			pr_warn("Cannot locate property at 0x%x\n", cur);
			continue;
		}
		if (!pname) {
			pr_warn("Cannot find property name at 0x%x\n", cur);
			continue;
		}
		if (!strcmp(pname, "name"))
			has_name = true;

		property *pp = static_cast<property *>(unflatten_dt_alloc(mem, sizeof(property), DT_ALIGN));
		if (dryrun)
			continue;

		// The first "phandle" or "vorna,phandle" wins; "ibm,phandle" always does.
		if (sz >= 4) {
			if ((!strcmp(pname, "phandle") || !strcmp(pname, "vorna,phandle")) && !np->phandle)
				np->phandle = fdt32_ld(val);
			if (!strcmp(pname, "ibm,phandle"))
				np->phandle = fdt32_ld(val);
		}
		pp->name = pname;
		pp->length = sz;
		pp->value = const_cast<void *>(val);
		*pprev = pp;
		pprev = &pp->next;
	}

	// Without a "name" property, the node name up to its unit address stands in.
	if (!has_name) {
		const char *p = nodename, *ps = p, *pa = nullptr;
		for (; *p; p++) {
			if (*p == '@')
				pa = p;
			else if (*p == '/')
				ps = p + 1;
		}
		if (!pa || pa < ps)
			pa = p;
		int len = int(pa - ps) + 1;
		property *pp = static_cast<property *>(unflatten_dt_alloc(mem, sizeof(property) + size_t(len), DT_ALIGN));
		if (!dryrun) {
			pp->name = "name";
			pp->length = len;
			pp->value = pp + 1;
			*pprev = pp;
			memcpy(pp->value, ps, size_t(len) - 1);
			static_cast<char *>(pp->value)[len - 1] = '\0';
		}
	}
}

static int populate_node(const void *blob, int offset, uintptr_t *mem, device_node *dad,
			 device_node **pnp, bool dryrun)
{
	int len;
	const char *pathp = fdt_get_name(blob, offset, &len);
	if (!pathp) {
		*pnp = nullptr;
		return len;
	}
	size_t l = size_t(len) + 1;

	device_node *np = static_cast<device_node *>(unflatten_dt_alloc(mem, sizeof(device_node) + l, DT_ALIGN));
	if (!dryrun) {
		char *fn = reinterpret_cast<char *>(np + 1);
		memcpy(fn, pathp, l);
		np->full_name = fn;
		np->fwnode.ops = &of_fwnode_ops;
		if (dad) {
			np->parent = dad;
			np->sibling = dad->child;
			dad->child = np;
		}
	}

	populate_properties(blob, offset, mem, np, pathp, dryrun);
	if (!dryrun) {
		np->name = static_cast<const char *>(of_get_property(np, "name", nullptr));
		if (!np->name)
			np->name = "<NULL>";
	}
	*pnp = np;
	return 0;
}

// Children were pushed at the head of their parent's list; put them back in blob order.
static void reverse_nodes(device_node *parent)
{
	if (!parent)
		return;
	for (device_node *child = parent->child; child; child = child->sibling)
		reverse_nodes(child);

	device_node *child = parent->child;
	parent->child = nullptr;
	while (child) {
		device_node *next = child->sibling;
		child->sibling = parent->child;
		parent->child = child;
		child = next;
	}
}

// Bytes the tree takes (dry run when mem is null) or a negative error.
static int unflatten_dt_nodes(const void *blob, void *mem, device_node *dad, device_node **nodepp)
{
	device_node *nps[FDT_MAX_DEPTH];
	device_node *root = dad;
	int depth = 0, initial_depth = 0, offset;
	uintptr_t base = reinterpret_cast<uintptr_t>(mem), cur = base;
	bool dryrun = !mem;

	if (nodepp)
		*nodepp = nullptr;
	// Unflattening under a parent takes every top-level node of the blob.
	if (dad)
		depth = initial_depth = 1;
	nps[depth] = dad;

	for (offset = 0; offset >= 0 && depth >= initial_depth;
	     offset = fdt_next_node(blob, offset, &depth)) {
		if (depth >= FDT_MAX_DEPTH - 1) {
			WARN_ONCE(1, "device tree nested deeper than %d levels\n", FDT_MAX_DEPTH - 2);
			continue;
		}
		int err = populate_node(blob, offset, &cur, nps[depth], &nps[depth + 1], dryrun);
		if (err)
			return err;
		if (!dryrun && nodepp && !*nodepp)
			*nodepp = nps[depth + 1];
		if (!dryrun && !root)
			root = nps[depth + 1];
	}

	if (offset < 0 && offset != -FDT_ERR_NOTFOUND) {
		pr_err("Error %d processing FDT\n", offset);
		return -EINVAL;
	}
	if (!dryrun)
		reverse_nodes(root);
	return int(cur - base);
}

void *__unflatten_device_tree(const void *blob, device_node *dad, device_node **mynodes,
			      void *(*dt_alloc)(u64 size, u64 align), bool detached)
{
	if (mynodes)
		*mynodes = nullptr;
	if (!blob)
		return nullptr;
	if (fdt_check_header(blob)) {
		pr_err("Invalid device tree blob header\n");
		return nullptr;
	}

	int size = unflatten_dt_nodes(blob, nullptr, dad, nullptr);
	if (size <= 0)
		return nullptr;
	size = ALIGN(size, int(DT_ALIGN));

	char *mem = static_cast<char *>(dt_alloc(u64(size) + 4, DT_ALIGN));
	if (!mem)
		return nullptr;
	memset(mem, 0, size_t(size));
	fdt32_st(mem + size, FDT_END_MARKER);

	int ret = unflatten_dt_nodes(blob, mem, dad, mynodes);
	if (fdt32_ld(mem + size) != FDT_END_MARKER)
		pr_warn("End of tree marker overwritten: %08x\n", fdt32_ld(mem + size));
	if (ret <= 0)
		return nullptr;
	if (detached && mynodes && *mynodes)
		of_node_set_flag(*mynodes, OF_DETACHED);
	return mem;
}

static void *kernel_tree_alloc(u64 size, u64 align)
{
	return kzalloc(size_t(size), GFP_KERNEL);
}

void *of_fdt_unflatten_tree(const void *blob, device_node *dad, device_node **mynodes)
{
	mutex_lock(&of_fdt_unflatten_lock);
	void *mem = __unflatten_device_tree(blob, dad, mynodes, kernel_tree_alloc, true);
	mutex_unlock(&of_fdt_unflatten_lock);
	return mem;
}

// The live tree points into the blob, so it must live in memory nobody reuses.
static void *copy_device_tree(const void *fdt)
{
	u32 size = fdt_totalsize(fdt);
	void *dt = early_init_dt_alloc_memory_arch(size, 64);
	memcpy(dt, fdt, size);
	return dt;
}

void unflatten_device_tree()
{
	fdt_scan_reserved_mem_reg_nodes();

	if (!of_boot_fdt) {
		if (fdt_totalsize(of_empty_root_fdt) > sizeof(of_empty_root_fdt)) {
			pr_err("invalid size in dtb_empty_root\n");
			return;
		}
		of_boot_fdt_crc = crc32_be(~0u, of_empty_root_fdt, sizeof(of_empty_root_fdt));
		of_boot_fdt = copy_device_tree(of_empty_root_fdt);
	}

	__unflatten_device_tree(of_boot_fdt, nullptr, &of_root, early_init_dt_alloc_memory_arch, false);
	of_alias_scan(early_init_dt_alloc_memory_arch);
}

void unflatten_and_copy_device_tree()
{
	if (of_boot_fdt)
		of_boot_fdt = copy_device_tree(of_boot_fdt);
	unflatten_device_tree();
}
