// The device tree for the formatter's %pOF: no properties (drivers/of/base.cpp has
// the real lookups).
#include <vorna/compiler.h>
#include <vorna/errno.h>
#include <vorna/of.h>

__weak property *of_find_property(const device_node *, const char *, int *) { return nullptr; }
__weak const char *of_prop_next_string(const property *, const char *) { return nullptr; }
__weak int of_property_read_string(const device_node *, const char *, const char **) { return -EINVAL; }
