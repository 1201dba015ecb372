// The flattened-device-tree interface as a table, so that one walk or edit
// sequence runs over both our layer and the reference library.
#pragma once

#include <stdint.h>
#include <string>
#include <vector>

struct fdt_api {
	int (*check_header)(const void *fdt);
	int (*next_node)(const void *fdt, int offset, int *depth);
	int (*first_subnode)(const void *fdt, int offset);
	int (*next_subnode)(const void *fdt, int offset);
	const char *(*get_name)(const void *fdt, int offset, int *lenp);
	int (*first_property_offset)(const void *fdt, int offset);
	int (*next_property_offset)(const void *fdt, int offset);
	const void *(*getprop_by_offset)(const void *fdt, int offset, const char **namep, int *lenp);
	const void *(*getprop)(const void *fdt, int offset, const char *name, int *lenp);
	uint32_t (*get_phandle)(const void *fdt, int offset);
	int (*parent_offset)(const void *fdt, int offset);
	int (*path_offset)(const void *fdt, const char *path);
	int (*subnode_offset)(const void *fdt, int offset, const char *name);
	int (*node_offset_by_compatible)(const void *fdt, int start, const char *compatible);
	int (*num_mem_rsv)(const void *fdt);
	int (*get_mem_rsv)(const void *fdt, int n, uint64_t *address, uint64_t *size);
	int (*open_into)(const void *fdt, void *buf, int bufsize);
	int (*pack)(void *fdt);
	int (*add_subnode)(void *fdt, int parent, const char *name);
	int (*setprop)(void *fdt, int offset, const char *name, const void *val, int len);
	int (*nop_node)(void *fdt, int offset);
	int (*nop_property)(void *fdt, int offset, const char *name);
};

extern const fdt_api ref_api;	// the real library
extern const fdt_api our_api;	// lib/fdt

// Everything a reader can learn from the blob, as text; errors appear as codes.
std::string fdt_dump(const fdt_api &api, const void *fdt);
// Loads a blob compiled by dtc at build time.
std::vector<char> fdt_load(const char *name);
