// The live tree in sysfs: one directory per node, one file per property.
#include <vorna/of.h>

void __of_add_property_sysfs(device_node *np, property *pp)
{
	// Stand-in: no sysfs yet, so there is no property file to add.
	(void)np;
	(void)pp;
}

void __of_remove_property_sysfs(device_node *np, property *prop)
{
	// Stand-in: no sysfs yet, so there is no property file to remove.
	(void)np;
	(void)prop;
}

void __of_update_property_sysfs(device_node *np, property *newprop, property *oldprop)
{
	// Stand-in: no sysfs yet, so there is no property file to replace.
	(void)np;
	(void)newprop;
	(void)oldprop;
}
