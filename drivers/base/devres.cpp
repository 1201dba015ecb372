// Managed device resources.
#include <vorna/device.h>
#include <vorna/errno.h>

int __devm_add_action(device *dev, void (*action)(void *), void *data, const char *name)
{
	// Stand-in: no driver model yet, so no managed-resource record can be
	// allocated; registration fails as it does when memory runs out.
	return -ENOMEM;
}

void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid, const char *name)
{
	// Stand-in: no driver model yet, so no managed-resource record can be
	// allocated; allocation fails as it does when memory runs out.
	return nullptr;
}

void devres_add(device *dev, void *res)
{
	// Stand-in: __devres_alloc_node hands out no records yet, so none can arrive here.
}

void devres_free(void *res)
{
	// Stand-in: __devres_alloc_node hands out no records yet, so there is none to free.
}

int devres_release(device *dev, dr_release_t release, dr_match_t match, void *match_data)
{
	// Stand-in: __devres_alloc_node hands out no records yet, so none matches.
	return -ENOENT;
}
