// System-core hooks: suspend, resume and shut-down callbacks of core devices
// that are not on any bus.
#pragma once

#include <vorna/list.h>

struct syscore_ops {
	int (*suspend)(void *data);
	void (*resume)(void *data);
	void (*shutdown)(void *data);
};

struct syscore {
	list_head node;
	const syscore_ops *ops;
	void *data;
};

void register_syscore(syscore *syscore);
void unregister_syscore(syscore *syscore);
// Runs the shut-down hooks, the last registered first.
void syscore_shutdown();
