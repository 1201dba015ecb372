// Managed device resources for kernel code in unit tests: each registration
// takes one allocation (so fault injection can fail it, as memory running out
// does), and the actions run when the test releases the device.
#include <test_support.h>
#include <vorna/device.h>
#include <vorna/errno.h>
#include <vorna/slab.h>

namespace {

struct action_record {
	action_record *next;
	device *dev;
	void (*action)(void *);
	void *data;
	const char *name;
};

action_record *records;	// newest first

}

int __devm_add_action(device *dev, void (*action)(void *), void *data, const char *name)
{
	auto *r = static_cast<action_record *>(kmalloc(sizeof(action_record), GFP_KERNEL));

	if (!r)
		return -ENOMEM;
	*r = { records, dev, action, data, name };
	records = r;
	return 0;
}

int test_devres_release(device *dev)
{
	int ran = 0;

	for (action_record **p = &records; *p;) {
		action_record *r = *p;

		if (r->dev != dev) {
			p = &r->next;
			continue;
		}
		*p = r->next;
		r->action(r->data);
		kfree(r);
		ran++;
	}
	return ran;
}

const char *test_devres_name(device *dev)
{
	for (action_record *r = records; r; r = r->next)
		if (r->dev == dev)
			return r->name;
	return nullptr;
}
