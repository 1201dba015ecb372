// The sysctl handler of static keys: a file of its own, so that the other
// handlers' users need not link the key patching.
#include <vorna/capability.h>
#include <vorna/errno.h>
#include <vorna/jump_label.h>
#include <vorna/mutex.h>
#include <vorna/sysctl.h>

// Keeps a key's read value and its change together.
static DEFINE_MUTEX(static_key_mutex);

int proc_do_static_key(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	static_key *key = static_cast<static_key *>(table->data);

	if (write && !capable(CAP_SYS_ADMIN))
		return -EPERM;

	mutex_lock(&static_key_mutex);
	int val = static_key_enabled(key) ? 1 : 0;
	ctl_table t = { table->procname, &val, sizeof(val), table->mode, nullptr, nullptr, SYSCTL_ZERO,
			SYSCTL_ONE };
	int ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (write && !ret) {
		if (val)
			static_key_enable(key);
		else
			static_key_disable(key);
	}
	mutex_unlock(&static_key_mutex);
	return ret ? -EINVAL : 0;
}
