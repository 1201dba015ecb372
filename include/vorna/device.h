// Devices of the driver model.
#pragma once

#include <vorna/gfp.h>
#include <vorna/types.h>

struct device;

// Managed actions: action(data) runs when the device's managed resources are
// released (driver detach or device removal). 0 or -ENOMEM.
[[nodiscard]] int __devm_add_action(device *dev, void (*action)(void *), void *data, const char *name);

// For callers that must not leak what the action would release: on failure the
// action runs at once.
[[nodiscard]] static inline int __devm_add_action_or_reset(device *dev, void (*action)(void *), void *data,
					     const char *name)
{
	int ret = __devm_add_action(dev, action, data, name);

	if (ret)
		action(data);
	return ret;
}

#define devm_add_action(dev, action, data) __devm_add_action(dev, action, data, #action)
#define devm_add_action_or_reset(dev, action, data) \
	__devm_add_action_or_reset(dev, action, data, #action)

// Device resources: a zeroed record whose payload the caller fills; once added,
// release(dev, payload) runs when the device's resources are released.
using dr_release_t = void (*)(device *dev, void *res);

[[nodiscard]] void *__devres_alloc_node(dr_release_t release, size_t size, gfp_t gfp, int nid, const char *name);
void devres_add(device *dev, void *res);
// Frees a record that was never added.
void devres_free(void *res);
// Finds the device's record of release that match accepts, runs release on it
// and frees it: 0, or -ENOENT when none matched.
using dr_match_t = int (*)(device *dev, void *res, void *match_data);
int devres_release(device *dev, dr_release_t release, dr_match_t match, void *match_data);

#define devres_alloc(release, size, gfp) __devres_alloc_node(release, size, gfp, -1, #release)

// The driver model's start-up: buses, classes and the device tree in sysfs.
void driver_init();

// Shuts every device down, the last registered first.
void device_shutdown();
