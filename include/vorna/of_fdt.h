// The flattened device tree during early boot: validation, the early scan,
// read-only queries over the blob, and unflattening it into the live tree.
#pragma once

#include <vorna/types.h>

struct device_node;

// The address of a node that has none, or whose address does not translate.
constexpr u64 OF_BAD_ADDR = ~0ull;

// Cell counts of the root until it is scanned.
constexpr int OF_ROOT_NODE_ADDR_CELLS_DEFAULT = 1;
constexpr int OF_ROOT_NODE_SIZE_CELLS_DEFAULT = 1;

extern void *of_boot_fdt;		// the validated blob, null without one
extern phys_addr_t of_boot_fdt_phys;
extern u32 of_boot_fdt_crc;		// crc32_be(~0, blob, totalsize)
extern int of_root_addr_cells;
extern int of_root_size_cells;
extern int of_chosen_offset;		// -1 until /chosen is found

// An n-cell big-endian number; only the last two cells survive when n > 2.
u64 dt_mem_next_cell(int s, const u32 **cellp);

// Early scan.
bool early_init_dt_verify(void *blob, phys_addr_t phys);
// cmdline: the boot command-line buffer (COMMAND_LINE_SIZE bytes) that /chosen's
// "bootargs" fills; it belongs to architecture setup, which passes it in.
bool early_init_dt_scan(void *blob, phys_addr_t phys, char *cmdline);
void early_init_dt_scan_nodes(char *cmdline);
int early_init_dt_scan_root();
int early_init_dt_scan_chosen(char *cmdline);
int early_init_dt_scan_chosen_stdout();
int early_init_dt_scan_memory();
void early_init_dt_add_memory_arch(u64 base, u64 size);
void early_init_dt_check_for_usable_mem_range();
void *early_init_dt_alloc_memory_arch(u64 size, u64 align);
void early_init_fdt_reserve_self();
void early_init_fdt_scan_reserved_mem();
void of_fdt_limit_memory(int limit);

// Queries over the boot blob (boot only).
int of_get_flat_dt_root();
const void *of_get_flat_dt_prop(int node, const char *name, int *size);
int of_get_flat_dt_subnode_by_name(int node, const char *uname);
u32 of_get_flat_dt_phandle(int node);
int of_flat_dt_is_compatible(int node, const char *compat);
int of_fdt_is_compatible(const void *blob, int node, const char *compat);
bool of_fdt_device_is_available(const void *blob, int node);
const char *of_flat_dt_get_machine_name();
const void *of_flat_dt_match_machine(const void *default_match,
				     const void *(*get_next_compat)(const char *const **compat));
int of_scan_flat_dt(int (*it)(int node, const char *uname, int depth, void *data), void *data);
int of_scan_flat_dt_subnodes(int parent, int (*it)(int node, const char *uname, void *data),
			     void *data);
const u32 *of_flat_dt_get_addr_size_prop(int node, const char *name, int *entries);
void of_flat_dt_read_addr_size(const u32 *prop, int entry_index, u64 *addr, u64 *size);
bool of_flat_dt_get_addr_size(int node, const char *name, u64 *addr, u64 *size);
u64 of_flat_dt_translate_address(int node);

// Unflattening.
extern const u8 of_empty_root_fdt[131];
void *__unflatten_device_tree(const void *blob, device_node *dad, device_node **mynodes,
			      void *(*dt_alloc)(u64 size, u64 align), bool detached);
void *of_fdt_unflatten_tree(const void *blob, device_node *dad, device_node **mynodes);
void unflatten_device_tree();
void unflatten_and_copy_device_tree();
