// Firmware nodes for the formatter's %pfw: none registered (drivers/base/property.cpp
// has the real ones).
#include <vorna/compiler.h>
#include <vorna/fwnode.h>

__weak const char *fwnode_get_name(const fwnode_handle *) { return nullptr; }
__weak const char *fwnode_get_name_prefix(const fwnode_handle *) { return nullptr; }
__weak unsigned int fwnode_count_parents(const fwnode_handle *) { return 0; }
__weak fwnode_handle *fwnode_get_nth_parent(fwnode_handle *fwnode, unsigned int depth) { return depth ? nullptr : fwnode; }
__weak void fwnode_handle_put(fwnode_handle *) {}
