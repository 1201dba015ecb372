// Quality-of-service constraints: independent requests for a bound on one
// setting, and the aggregate its owner follows.
#pragma once

#include <vorna/notifier.h>
#include <vorna/plist.h>
#include <vorna/types.h>

enum pm_qos_type {
	PM_QOS_UNITIALIZED = 0,
	PM_QOS_MAX = 1,		// the aggregate is the largest request
	PM_QOS_MIN = 2,		// the smallest
};

enum pm_qos_req_action {
	PM_QOS_ADD_REQ = 0,
	PM_QOS_UPDATE_REQ = 1,
	PM_QOS_REMOVE_REQ = 2,
};

// A request of this value stands for the constraints' default.
constexpr s32 PM_QOS_DEFAULT_VALUE = -1;

struct pm_qos_constraints {
	priority_list list;		// requests, ascending by value
	s32 target_value;		// the current aggregate
	s32 default_value;
	s32 no_constraint_value;	// the aggregate without requests
	pm_qos_type type;
	blocking_notifier_chain *notifiers;	// told the new aggregate, or none
};

// Returns 1 when the aggregate changed, else 0; the notifiers hear of a change.
int pm_qos_update_target(pm_qos_constraints *c, plist_node *node, pm_qos_req_action action, int value);

constexpr s32 FREQ_QOS_MIN_DEFAULT_VALUE = 0;
constexpr s32 FREQ_QOS_MAX_DEFAULT_VALUE = 0x7fffffff;

enum freq_qos_req_type {
	FREQ_QOS_MIN = 1,
	FREQ_QOS_MAX = 2,
};

struct freq_constraints {
	pm_qos_constraints min_freq;
	blocking_notifier_chain min_freq_notifiers;
	pm_qos_constraints max_freq;
	blocking_notifier_chain max_freq_notifiers;
};

struct freq_qos_request {
	freq_qos_req_type type;		// 0 while inactive
	plist_node pnode;
	freq_constraints *qos;
};

void freq_constraints_init(freq_constraints *qos);

[[nodiscard]] int freq_qos_add_request(freq_constraints *qos, freq_qos_request *req, freq_qos_req_type type,
				       s32 value);
int freq_qos_update_request(freq_qos_request *req, s32 new_value);
int freq_qos_remove_request(freq_qos_request *req);
int freq_qos_apply(freq_qos_request *req, pm_qos_req_action action, s32 value);

[[nodiscard]] int freq_qos_add_notifier(freq_constraints *qos, freq_qos_req_type type, notifier_entry *notifier);
int freq_qos_remove_notifier(freq_constraints *qos, freq_qos_req_type type, notifier_entry *notifier);
