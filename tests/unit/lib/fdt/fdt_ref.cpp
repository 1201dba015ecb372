// The reference library behind the table; only this file sees its header.
#include <libfdt.h>

#include "fdt_api.h"

const fdt_api ref_api = {
	fdt_check_header, fdt_next_node, fdt_first_subnode, fdt_next_subnode, fdt_get_name,
	fdt_first_property_offset, fdt_next_property_offset, fdt_getprop_by_offset, fdt_getprop,
	fdt_get_phandle, fdt_parent_offset, fdt_path_offset, fdt_subnode_offset,
	fdt_node_offset_by_compatible, fdt_num_mem_rsv, fdt_get_mem_rsv, fdt_open_into, fdt_pack,
	fdt_add_subnode, fdt_setprop, fdt_nop_node, fdt_nop_property,
};
