// Committed memory: what mappings have promised to back, held against the
// overcommit policy.
#pragma once

#include <vorna/percpu_counter.h>
#include <vorna/sysctl.h>
#include <vorna/types.h>

struct mm_struct;

// mmap's protection and flag words (this processor's values).
constexpr unsigned long PROT_NONE = 0x0;
constexpr unsigned long PROT_READ = 0x1;
constexpr unsigned long PROT_WRITE = 0x2;
constexpr unsigned long PROT_EXEC = 0x4;
constexpr unsigned long PROT_SEM = 0x10;	// accepted and ignored
constexpr unsigned long PROT_GROWSDOWN = 0x1000000;	// mprotect: down to the stack's bottom
constexpr unsigned long PROT_GROWSUP = 0x2000000;	// mprotect: refused, no area grows upwards
constexpr unsigned long MAP_SHARED = 0x1;
constexpr unsigned long MAP_PRIVATE = 0x2;
constexpr unsigned long MAP_SHARED_VALIDATE = 0x3;	// unknown flag bits fail
constexpr unsigned long MAP_DROPPABLE = 0x8;		// refused here
constexpr unsigned long MAP_TYPE = 0xf;
constexpr unsigned long MAP_FIXED = 0x10;
constexpr unsigned long MAP_NORESERVE = 0x400;
constexpr unsigned long MAP_ANONYMOUS = 0x800;
constexpr unsigned long MAP_GROWSDOWN = 0x1000;
constexpr unsigned long MAP_DENYWRITE = 0x2000;
constexpr unsigned long MAP_EXECUTABLE = 0x4000;
constexpr unsigned long MAP_LOCKED = 0x8000;
constexpr unsigned long MAP_POPULATE = 0x10000;
constexpr unsigned long MAP_NONBLOCK = 0x20000;
constexpr unsigned long MAP_STACK = 0x40000;
constexpr unsigned long MAP_HUGETLB = 0x80000;
constexpr unsigned long MAP_FIXED_NOREPLACE = 0x100000;
// mremap's flags.
constexpr unsigned long MREMAP_MAYMOVE = 0x1;
constexpr unsigned long MREMAP_FIXED = 0x2;	// at new_addr, replacing what is there
constexpr unsigned long MREMAP_DONTUNMAP = 0x4;	// the old range stays mapped, empty
// msync's flags.
constexpr unsigned long MS_ASYNC = 0x1;
constexpr unsigned long MS_INVALIDATE = 0x2;
constexpr unsigned long MS_SYNC = 0x4;
// The flag bits a MAP_SHARED_VALIDATE mapping may carry.
constexpr unsigned long LEGACY_MAP_MASK = 0x7c0ffc13;
static_assert((MAP_SHARED | MAP_PRIVATE | MAP_FIXED | MAP_NORESERVE | MAP_ANONYMOUS | MAP_GROWSDOWN |
	       MAP_DENYWRITE | MAP_EXECUTABLE | MAP_LOCKED | MAP_POPULATE | MAP_NONBLOCK | MAP_STACK |
	       MAP_HUGETLB) == (LEGACY_MAP_MASK & 0xfffff));

// The mprotect call's body, for the current task's space: 0 or a negative error.
[[nodiscard]] int do_mprotect_pkey(unsigned long start, size_t len, unsigned long prot);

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
