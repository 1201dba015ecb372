// The texts and write rules of the work-queue files under
// /sys/devices/virtual/workqueue, and the default affinity scope parameter.
// Each write copies the queue's attributes, changes one field and applies
// them whole, so a refused write changes nothing.
#include <vorna/bitmap.h>
#include <vorna/ctype.h>
#include <vorna/errno.h>
#include <vorna/kstrtox.h>
#include <vorna/moduleparam.h>
#include <vorna/panic.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>

#include "workqueue_internal.h"

const char *const wq_affn_names[WQ_AFFN_NR_TYPES] = { "default", "cpu", "smt", "cache", "numa", "system" };
wq_affn_scope wq_affn_dfl = WQ_AFFN_CACHE;

namespace {

constexpr size_t SHOW_LEN = 4096;

char lower(char c) { return isupper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// A scope named by the text's beginning, ignoring case; -EINVAL for none.
int parse_affn_scope(const char *val)
{
	for (int i = 0; i < WQ_AFFN_NR_TYPES; i++) {
		size_t len = strlen(wq_affn_names[i]);
		size_t j = 0;
		while (j < len && val[j] && lower(val[j]) == wq_affn_names[i][j])
			j++;
		if (j == len)
			return i;
	}
	return -EINVAL;
}

// A hexadecimal CPU mask as written to a file: one trailing newline allowed.
int parse_cpumask(const char *buf, size_t count, cpumask *mask)
{
	cpumask_clear(mask);
	if (count && buf[count - 1] == '\n')
		count--;
	return bitmap_parse(buf, static_cast<unsigned int>(count), cpumask_bits(mask), NR_CPUS);
}

// The queue's attributes with one field changed, applied whole.
template <typename Change> ssize_t apply_one(workqueue *wq, size_t count, Change change)
{
	workqueue_attrs *attrs = alloc_workqueue_attrs_noprof();
	int ret;

	if (!attrs)
		return -ENOMEM;
	mutex_lock(&wq_pool_mutex);
	copy_workqueue_attrs(attrs, wq->unbound_attrs);
	ret = change(attrs);
	if (!ret)
		ret = apply_workqueue_attrs_locked(wq, attrs);
	mutex_unlock(&wq_pool_mutex);
	free_workqueue_attrs(attrs);
	return ret ? ret : static_cast<ssize_t>(count);
}

}

ssize_t wq_per_cpu_show(workqueue *wq, char *buf)
{
	return scnprintf(buf, SHOW_LEN, "%d\n", !(wq->flags & WQ_UNBOUND));
}

ssize_t wq_max_active_show(workqueue *wq, char *buf)
{
	return scnprintf(buf, SHOW_LEN, "%d\n", READ_ONCE(wq->saved_max_active));
}

ssize_t wq_max_active_store(workqueue *wq, const char *buf, size_t count)
{
	int val;

	if (kstrtoint(buf, 10, &val) || val <= 0)
		return -EINVAL;
	workqueue_set_max_active(wq, val);
	return static_cast<ssize_t>(count);
}

ssize_t wq_nice_show(workqueue *wq, char *buf)
{
	mutex_lock(&wq->mutex);
	ssize_t n = scnprintf(buf, SHOW_LEN, "%d\n", wq->unbound_attrs->nice);
	mutex_unlock(&wq->mutex);
	return n;
}

ssize_t wq_nice_store(workqueue *wq, const char *buf, size_t count)
{
	int nice;

	if (kstrtoint(buf, 0, &nice) || nice < -20 || nice > 19)
		return -EINVAL;
	return apply_one(wq, count, [nice](workqueue_attrs *attrs) {
		attrs->nice = nice;
		return 0;
	});
}

ssize_t wq_cpumask_show(workqueue *wq, char *buf)
{
	mutex_lock(&wq->mutex);
	ssize_t n = scnprintf(buf, SHOW_LEN, "%*pb\n", NR_CPUS, cpumask_bits(&wq->unbound_attrs->cpumask));
	mutex_unlock(&wq->mutex);
	return n;
}

ssize_t wq_cpumask_store(workqueue *wq, const char *buf, size_t count)
{
	cpumask mask;
	int ret = parse_cpumask(buf, count, &mask);

	if (ret)
		return ret;
	return apply_one(wq, count, [&mask](workqueue_attrs *attrs) {
		cpumask_copy(&attrs->cpumask, &mask);
		return 0;
	});
}

ssize_t wq_affn_scope_show(workqueue *wq, char *buf)
{
	ssize_t n;

	mutex_lock(&wq->mutex);
	if (wq->unbound_attrs->affn_scope == WQ_AFFN_DFL)
		n = scnprintf(buf, SHOW_LEN, "%s (%s)\n", wq_affn_names[WQ_AFFN_DFL], wq_affn_names[wq_affn_dfl]);
	else
		n = scnprintf(buf, SHOW_LEN, "%s\n", wq_affn_names[wq->unbound_attrs->affn_scope]);
	mutex_unlock(&wq->mutex);
	return n;
}

ssize_t wq_affn_scope_store(workqueue *wq, const char *buf, size_t count)
{
	int scope = parse_affn_scope(buf);

	if (scope < 0)
		return scope;
	return apply_one(wq, count, [scope](workqueue_attrs *attrs) {
		attrs->affn_scope = static_cast<wq_affn_scope>(scope);
		return 0;
	});
}

ssize_t wq_affinity_strict_show(workqueue *wq, char *buf)
{
	return scnprintf(buf, SHOW_LEN, "%d\n", wq->unbound_attrs->affn_strict);
}

ssize_t wq_affinity_strict_store(workqueue *wq, const char *buf, size_t count)
{
	int v;

	if (kstrtoint(buf, 0, &v))
		return -EINVAL;
	return apply_one(wq, count, [v](workqueue_attrs *attrs) {
		attrs->affn_strict = v != 0;
		return 0;
	});
}

ssize_t wq_unbound_cpumask_show(char *buf)
{
	mutex_lock(&wq_pool_mutex);
	ssize_t n = scnprintf(buf, SHOW_LEN, "%*pb\n", NR_CPUS, cpumask_bits(&wq_unbound_cpumask));
	mutex_unlock(&wq_pool_mutex);
	return n;
}

ssize_t wq_unbound_cpumask_store(const char *buf, size_t count)
{
	cpumask mask;
	int ret = parse_cpumask(buf, count, &mask);

	if (ret)
		return ret;
	cpumask_and(&mask, &mask, cpu_possible_mask);
	if (cpumask_empty(&mask))
		return -EINVAL;
	mutex_lock(&wq_pool_mutex);
	if (!cpumask_equal(&mask, &wq_unbound_cpumask))
		ret = workqueue_apply_unbound_cpumask(&mask);
	if (!ret)
		cpumask_copy(&wq_requested_unbound_cpumask, &mask);
	mutex_unlock(&wq_pool_mutex);
	return ret ? ret : static_cast<ssize_t>(count);
}

ssize_t wq_requested_cpumask_show(char *buf)
{
	return scnprintf(buf, SHOW_LEN, "%*pb\n", NR_CPUS, cpumask_bits(&wq_requested_unbound_cpumask));
}

ssize_t wq_isolated_cpumask_show(char *buf)
{
	return scnprintf(buf, SHOW_LEN, "%*pb\n", NR_CPUS, cpumask_bits(&wq_isolated_cpumask));
}

int wq_affn_dfl_set(const char *val, const kernel_param *)
{
	int scope = parse_affn_scope(val);

	if (scope < 0 || scope == WQ_AFFN_DFL)
		return -EINVAL;
	mutex_lock(&wq_pool_mutex);
	wq_affn_dfl = static_cast<wq_affn_scope>(scope);
	for (workqueue *wq : list_entries<&workqueue::list>(&workqueues))
		wq_update_pod_all(wq);
	mutex_unlock(&wq_pool_mutex);
	return 0;
}

int wq_affn_dfl_get(char *buffer, const kernel_param *)
{
	return scnprintf(buffer, SHOW_LEN, "%s\n", wq_affn_names[wq_affn_dfl]);
}

static const param_operations wq_affn_dfl_ops = { 0, wq_affn_dfl_set, wq_affn_dfl_get, nullptr };
define_kernel_param(wq_affn_dfl, "workqueue.default_affinity_scope", wq_affn_dfl_ops, nullptr, 0644, -1, 0);

int workqueue_sysfs_register(workqueue *wq)
{
	// Ordered queues keep their single pool workqueue: no attribute may change.
	if (WARN_ON(wq->flags & WQ_ORDERED))
		return -EINVAL;
	// Stand-in: no sysfs device registry yet; the files' texts and rules above
	// wait for it.
	return 0;
}

void workqueue_sysfs_unregister(workqueue *wq)
{
	// Stand-in: no sysfs device registry yet, so nothing was registered.
	(void)wq;
}
