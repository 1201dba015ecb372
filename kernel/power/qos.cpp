// Quality-of-service constraints and the frequency constraints built on them.
#include <vorna/errno.h>
#include <vorna/kernel.h>
#include <vorna/panic.h>
#include <vorna/pm_qos.h>
#include <vorna/spinlock.h>

// One lock for every constraint set: changes are rare and short.
static DEFINE_SPINLOCK(pm_qos_lock);

static s32 pm_qos_get_value(pm_qos_constraints *c)
{
	if (plist_head_empty(&c->list))
		return c->no_constraint_value;

	switch (c->type) {
	case PM_QOS_MIN:
		return plist_first(&c->list)->prio;
	case PM_QOS_MAX:
		return plist_last(&c->list)->prio;
	default:
		WARN(1, "Unknown PM QoS type in %s\n", __func__);
		return PM_QOS_DEFAULT_VALUE;
	}
}

int pm_qos_update_target(pm_qos_constraints *c, plist_node *node, pm_qos_req_action action, int value)
{
	unsigned long flags;
	s32 prev_value, curr_value;
	int new_value;

	spin_lock_irqsave(&pm_qos_lock, flags);

	prev_value = pm_qos_get_value(c);
	new_value = value == PM_QOS_DEFAULT_VALUE ? c->default_value : value;

	switch (action) {
	case PM_QOS_REMOVE_REQ:
		plist_del(node, &c->list);
		break;
	case PM_QOS_UPDATE_REQ:
		// The node's value is its place in the list: take it out and put it
		// back where the new value sorts.
		plist_del(node, &c->list);
		[[fallthrough]];
	case PM_QOS_ADD_REQ:
		plist_node_init(node, new_value);
		plist_add(node, &c->list);
		break;
	default:
		break;
	}

	curr_value = pm_qos_get_value(c);
	WRITE_ONCE(c->target_value, curr_value);

	spin_unlock_irqrestore(&pm_qos_lock, flags);

	if (prev_value == curr_value)
		return 0;

	if (c->notifiers)
		blocking_notifier_call_chain(c->notifiers, static_cast<unsigned long>(curr_value), nullptr);
	return 1;
}

void freq_constraints_init(freq_constraints *qos)
{
	pm_qos_constraints *c = &qos->min_freq;

	plist_head_init(&c->list);
	c->target_value = FREQ_QOS_MIN_DEFAULT_VALUE;
	c->default_value = FREQ_QOS_MIN_DEFAULT_VALUE;
	c->no_constraint_value = FREQ_QOS_MIN_DEFAULT_VALUE;
	c->type = PM_QOS_MAX;
	c->notifiers = &qos->min_freq_notifiers;
	BLOCKING_INIT_NOTIFIER_HEAD(c->notifiers);

	c = &qos->max_freq;
	plist_head_init(&c->list);
	c->target_value = FREQ_QOS_MAX_DEFAULT_VALUE;
	c->default_value = FREQ_QOS_MAX_DEFAULT_VALUE;
	c->no_constraint_value = FREQ_QOS_MAX_DEFAULT_VALUE;
	c->type = PM_QOS_MIN;
	c->notifiers = &qos->max_freq_notifiers;
	BLOCKING_INIT_NOTIFIER_HEAD(c->notifiers);
}

static bool freq_qos_request_active(freq_qos_request *req)
{
	return !IS_ERR_OR_NULL(req->qos);
}

int freq_qos_apply(freq_qos_request *req, pm_qos_req_action action, s32 value)
{
	switch (req->type) {
	case FREQ_QOS_MIN:
		return pm_qos_update_target(&req->qos->min_freq, &req->pnode, action, value);
	case FREQ_QOS_MAX:
		return pm_qos_update_target(&req->qos->max_freq, &req->pnode, action, value);
	default:
		return -EINVAL;
	}
}

int freq_qos_add_request(freq_constraints *qos, freq_qos_request *req, freq_qos_req_type type, s32 value)
{
	int ret;

	if (IS_ERR_OR_NULL(qos) || !req || value < PM_QOS_DEFAULT_VALUE)
		return -EINVAL;

	if (WARN(freq_qos_request_active(req), "%s() called for active request\n", __func__))
		return -EINVAL;

	req->qos = qos;
	req->type = type;
	ret = freq_qos_apply(req, PM_QOS_ADD_REQ, value);
	if (ret < 0) {
		req->qos = nullptr;
		req->type = static_cast<freq_qos_req_type>(0);
	}
	return ret;
}

int freq_qos_update_request(freq_qos_request *req, s32 new_value)
{
	if (!req || new_value < PM_QOS_DEFAULT_VALUE)
		return -EINVAL;

	if (WARN(!freq_qos_request_active(req), "%s() called for unknown object\n", __func__))
		return -EINVAL;

	if (req->pnode.prio == new_value)
		return 0;

	return freq_qos_apply(req, PM_QOS_UPDATE_REQ, new_value);
}

int freq_qos_remove_request(freq_qos_request *req)
{
	int ret;

	if (!req)
		return -EINVAL;

	if (WARN(!freq_qos_request_active(req), "%s() called for unknown object\n", __func__))
		return -EINVAL;

	ret = freq_qos_apply(req, PM_QOS_REMOVE_REQ, PM_QOS_DEFAULT_VALUE);
	req->qos = nullptr;
	req->type = static_cast<freq_qos_req_type>(0);
	return ret;
}

int freq_qos_add_notifier(freq_constraints *qos, freq_qos_req_type type, notifier_entry *notifier)
{
	if (IS_ERR_OR_NULL(qos) || !notifier)
		return -EINVAL;

	switch (type) {
	case FREQ_QOS_MIN:
		return blocking_notifier_chain_register(qos->min_freq.notifiers, notifier);
	case FREQ_QOS_MAX:
		return blocking_notifier_chain_register(qos->max_freq.notifiers, notifier);
	default:
		WARN_ON(1);
		return -EINVAL;
	}
}

int freq_qos_remove_notifier(freq_constraints *qos, freq_qos_req_type type, notifier_entry *notifier)
{
	if (IS_ERR_OR_NULL(qos) || !notifier)
		return -EINVAL;

	switch (type) {
	case FREQ_QOS_MIN:
		return blocking_notifier_chain_unregister(qos->min_freq.notifiers, notifier);
	case FREQ_QOS_MAX:
		return blocking_notifier_chain_unregister(qos->max_freq.notifiers, notifier);
	default:
		WARN_ON(1);
		return -EINVAL;
	}
}
