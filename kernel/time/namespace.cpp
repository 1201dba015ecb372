#include <vorna/time_namespace.h>

void time_ns_init()
{
	// Stand-in: no time namespaces yet.
}

page *find_timens_vvar_page(vm_area_struct *vma)
{
	// Stand-in: no time namespaces yet; every task is in the initial one.
	(void)vma;
	return nullptr;
}
