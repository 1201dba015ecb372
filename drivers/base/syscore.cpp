// System-core hooks.
#include <vorna/list.h>
#include <vorna/mutex.h>
#include <vorna/printk.h>
#include <vorna/syscore_ops.h>

static LIST_HEAD(syscore_list);
static DEFINE_MUTEX(syscore_mutex);

void register_syscore(syscore *syscore)
{
	mutex_guard guard(&syscore_mutex);
	list_add_tail(&syscore->node, &syscore_list);
}

void unregister_syscore(syscore *syscore)
{
	mutex_guard guard(&syscore_mutex);
	list_del(&syscore->node);
}

// Hooks registered later may rely on earlier ones, so they go down first.
void syscore_shutdown()
{
	mutex_guard guard(&syscore_mutex);
	for (syscore *s : list_entries_reverse<&syscore::node>(&syscore_list)) {
		if (s->ops->shutdown) {
			pr_debug("PM: Calling %ps\n", s->ops->shutdown);
			s->ops->shutdown(s->data);
		}
	}
}
