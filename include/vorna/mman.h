// Committed memory: what mappings have promised to back, held against the
// overcommit policy.
#pragma once

#include <vorna/percpu_counter.h>
#include <vorna/sysctl.h>
#include <vorna/types.h>

struct mm_struct;

// "overcommit_memory" policies.
constexpr int OVERCOMMIT_GUESS = 0;
constexpr int OVERCOMMIT_ALWAYS = 1;
constexpr int OVERCOMMIT_NEVER = 2;

extern int sysctl_overcommit_memory;
extern int sysctl_overcommit_ratio;
extern unsigned long sysctl_overcommit_kbytes;
extern unsigned long sysctl_user_reserve_kbytes;
extern unsigned long sysctl_admin_reserve_kbytes;

// Committed pages, and the batch its per-CPU deltas fold at.
extern percpu_counter vm_commit_counter;
extern s32 vm_commit_batch;

static inline void vm_acct_memory(long pages)
{
	percpu_counter_add_batch(&vm_commit_counter, pages, vm_commit_batch);
}
static inline void vm_unacct_memory(long pages) { vm_acct_memory(-pages); }

// Charges pages to the committed total when the policy allows it: 0, or -ENOMEM
// with nothing charged. mm (or null) is the space the charge is for.
int __vm_enough_memory(mm_struct *mm, long pages, bool cap_sys_admin);
// The most that may be committed under the never policy, in pages.
unsigned long vm_commit_limit();
// The exact committed total in pages, never negative.
unsigned long vm_memory_committed();
// Sets the batch of the committed counter for a policy.
void mm_compute_batch(int overcommit_policy);

int overcommit_policy_handler(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int overcommit_ratio_handler(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
int overcommit_kbytes_handler(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos);
