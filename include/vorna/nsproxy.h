// The namespaces a task reaches through one shared record.
#pragma once

#include <vorna/refcount.h>
#include <vorna/types.h>

struct pid_namespace;
struct task_struct;

// Stand-in: the count and the pid namespace for children; the other kinds come
// with their namespaces.
struct nsproxy {
	refcount_t count;
	pid_namespace *pid_space_for_children;
};

// The boot task's record.
extern nsproxy init_nsproxy;

static inline void get_nsproxy(nsproxy *ns) { refcount_inc(&ns->count); }
void free_nsproxy(nsproxy *ns);
static inline void put_nsproxy(nsproxy *ns)
{
	if (refcount_dec_and_test(&ns->count))
		free_nsproxy(ns);
}

// Installs ns (or null) under the task lock and drops the old record.
void switch_task_namespaces(task_struct *p, nsproxy *ns);
static inline void exit_nsproxy_namespaces(task_struct *p) { switch_task_namespaces(p, nullptr); }
