// Task records and process creation: the record and its kernel stack, their
// reference counts and release, the creation limits, and copy_process with
// the entry points that start kernel threads and idle tasks.
#include <arch/thread_info.h>
#include <vorna/cgroup.h>
#include <vorna/completion.h>
#include <vorna/cpumask.h>
#include <vorna/cred.h>
#include <vorna/errno.h>
#include <vorna/fdtable.h>
#include <vorna/fs_struct.h>
#include <vorna/futex.h>
#include <vorna/highmem.h>
#include <vorna/init.h>
#include <vorna/kstrtox.h>
#include <vorna/kthread.h>
#include <vorna/memblock.h>
#include <vorna/mm.h>
#include <vorna/mmzone.h>
#include <vorna/nsproxy.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/pid.h>
#include <vorna/pid_namespace.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/sched.h>
#include <vorna/sched_mm.h>
#include <vorna/sched_task.h>
#include <vorna/signal.h>
#include <vorna/signal_records.h>
#include <vorna/slab.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>
#include <vorna/sysctl.h>
#include <vorna/timekeeping.h>
#include <vorna/uaccess.h>

#include "internals.h"

DEFINE_RWLOCK(task_list_lock);
int thread_count;
unsigned long fork_total;
int thread_limit;
// Thread-group leaders created on each CPU, less those released there.
DEFINE_PER_CPU(long, fork_counts);

kmem_cache *task_struct_cachep;
static kmem_cache *sighand_cachep;
static kmem_cache *signal_cachep;
static kmem_cache *mm_cachep;

// The kernel stack: two pages, naturally aligned, so that the thread record at
// its base is found by masking the stack pointer.
constexpr unsigned int THREAD_SIZE_ORDER = 1;
static_assert((PAGE_SIZE << THREAD_SIZE_ORDER) == THREAD_SIZE);

// The lowest word above the thread record holds a marker that overflow checks look for.
void set_task_stack_end_magic(task_struct *tsk)
{
	auto *end = static_cast<unsigned long *>(tsk->stack) + sizeof(thread_info) / sizeof(unsigned long);
	*end = STACK_END_MAGIC;
}

static void account_kernel_stack(task_struct *tsk, int sign)
{
	page *pg = virt_to_page(tsk->stack);

	mod_node_page_state(page_zone(pg)->zone_pgdat, NR_KERNEL_STACK_KB, sign * int(THREAD_SIZE / 1024));
}

void exit_task_stack_account(task_struct *tsk)
{
	account_kernel_stack(tsk, -1);
}

static int alloc_thread_stack_node(task_struct *tsk, int node)
{
	(void)node;	// one memory node
	page *pg = alloc_pages(GFP_KERNEL_ACCOUNT | __GFP_ZERO, THREAD_SIZE_ORDER);

	if (!pg)
		return -ENOMEM;
	tsk->stack = page_address(pg);
	account_kernel_stack(tsk, 1);
	return 0;
}

// The stack's own memory carries the callback, so freeing needs no allocation.
static void thread_stack_free_rcu(rcu_head *rh)
{
	__free_pages(virt_to_page(rh), THREAD_SIZE_ORDER);
}

static void thread_stack_delayed_free(task_struct *tsk)
{
	call_rcu(static_cast<rcu_head *>(tsk->stack), thread_stack_free_rcu);
}

static void free_task_struct(task_struct *tsk)
{
	kmem_cache_free(task_struct_cachep, tsk);
}

static void free_task(task_struct *tsk)
{
	// A stack whose task could still run on it is leaked rather than freed.
	if (!WARN_ON(READ_ONCE(tsk->state) != TS_DEAD)) {
		thread_stack_delayed_free(tsk);
		tsk->stack = nullptr;
	}
	if (tsk->flags & TASK_KTHREAD)
		free_kthread_struct(tsk);
	free_task_struct(tsk);
}

static void __delayed_free_task(rcu_head *rhp)
{
	free_task(container_of(rhp, &task_struct::rcu));
}

static void put_signal_state(signal_state *sig)
{
	if (refcount_dec_and_test(&sig->share_count))
		kmem_cache_free(signal_cachep, sig);
}

static void __put_task_struct(task_struct *tsk)
{
	WARN_ON(!tsk->exit_stage);
	WARN_ON(refcount_read(&tsk->usage));
	WARN_ON(tsk == get_current());

	cgroup_free(tsk);
	exit_creds(tsk);
	put_signal_state(tsk->signal);
	free_task(tsk);
}

static void __put_task_struct_rcu_cb(rcu_head *rhp)
{
	__put_task_struct(container_of(rhp, &task_struct::rcu));
}

void get_task_struct(task_struct *t)
{
	refcount_inc(&t->usage);
}

void put_task_struct(task_struct *t)
{
	// Readers that found the task under RCU may still look at it.
	if (refcount_dec_and_test(&t->usage))
		call_rcu(&t->rcu, __put_task_struct_rcu_cb);
}

static void delayed_put_task_struct(rcu_head *rhp)
{
	put_task_struct(container_of(rhp, &task_struct::rcu));
}

void put_task_struct_rcu_user(task_struct *t)
{
	if (refcount_dec_and_test(&t->rcu_holders))
		call_rcu(&t->rcu, delayed_put_task_struct);
}

static void sighand_ctor(void *data)
{
	auto *sighand = static_cast<signal_handlers *>(data);

	spin_lock_init(&sighand->handler_lock);
}

void __cleanup_sighand(signal_handlers *sighand)
{
	if (refcount_dec_and_test(&sighand->count))
		kmem_cache_free(sighand_cachep, sighand);
}

void fork_init()
{
	task_struct_cachep = kmem_cache_create("task_struct", sizeof(task_struct), 64,
					       SLAB_PANIC | SLAB_ACCOUNT, nullptr);
	thread_limit = thread_limit_for(memblock_estimated_nr_free_pages(), PAGE_SIZE, THREAD_SIZE);
}

void proc_caches_init()
{
	constexpr unsigned int flags = SLAB_HWCACHE_ALIGN | SLAB_PANIC | SLAB_ACCOUNT;

	// Handler tables keep their type across frees: a reader that raced with a
	// free still finds a lock to take and recheck under.
	sighand_cachep = kmem_cache_create("sighand_cache", sizeof(signal_handlers), 0,
					   flags | SLAB_TYPESAFE_BY_RCU, sighand_ctor);
	signal_cachep = kmem_cache_create("signal_cache", sizeof(signal_state), 0, flags, nullptr);
	mm_cachep = kmem_cache_create("mm_struct", sizeof(mm_struct), 0, flags, nullptr);
	files_cachep = kmem_cache_create("files_cache", sizeof(files_struct), 0, flags, nullptr);
	fs_cachep = kmem_cache_create("fs_cache", sizeof(fs_struct), 0, flags, nullptr);
	mmap_init();
	nsproxy_cachep = kmem_cache_create("nsproxy", sizeof(nsproxy), 0, SLAB_PANIC | SLAB_ACCOUNT, nullptr);
}

// "threads-max": a private copy of the entry bounds the value, which becomes
// the limit only when the write succeeds.
static int sysctl_max_threads(const ctl_table *table, int write, void *buffer, size_t *lenp, loff_t *ppos)
{
	int threads = thread_limit;
	int min = 1;
	int max = MAX_THREADS;
	ctl_table t = *table;

	t.data = &threads;
	t.bound_min = &min;
	t.bound_max = &max;
	int ret = proc_dointvec_minmax(&t, write, buffer, lenp, ppos);
	if (ret || !write)
		return ret;
	thread_limit = threads;
	return 0;
}

static const ctl_table fork_sysctl[] = {
	{"threads-max", nullptr, sizeof(int), 0644, sysctl_max_threads, nullptr, nullptr, nullptr},
};

static int fork_sysctl_init()
{
	__register_sysctl_init("kernel", fork_sysctl, "fork_sysctl", 1);
	return 0;
}
subsys_initcall(fork_sysctl_init);

int nr_processes()
{
	long total = 0;
	unsigned int cpu;

	for_each_possible_cpu(cpu)
		total += per_cpu(fork_counts, cpu);
	return static_cast<int>(total);
}

// A new record and stack as a copy of orig's; null when memory is short.
static task_struct *copy_task_record(task_struct *orig, int node)
{
	// A node of -1 would be the parent's preferred one: any node here.
	auto *tsk = static_cast<task_struct *>(kmem_cache_alloc_node(task_struct_cachep, GFP_KERNEL, node));
	if (!tsk)
		return nullptr;
	if (arch_dup_task_struct(tsk, orig)) {
		free_task_struct(tsk);
		return nullptr;
	}
	if (alloc_thread_stack_node(tsk, node)) {
		free_task_struct(tsk);
		return nullptr;
	}

	thread_info *ti = task_thread_info(tsk);
	*ti = *task_thread_info(orig);
	ti->task = tsk;
	ti->flags &= ~WORK_NEED_RESCHED;
	set_task_stack_end_magic(tsk);
	tsk->stack_canary = get_random_u32();

	if (orig->allowed_ptr == &orig->allowed_mask)
		tsk->allowed_ptr = &tsk->allowed_mask;
	// No task carries a user-requested mask yet (affinity changes come later),
	// and a copied pointer would be freed twice.
	tsk->user_allowed_mask = nullptr;

	refcount_set(&tsk->rcu_holders, 2);
	refcount_set(&tsk->usage, 1);
	tsk->wake_q.next = nullptr;
	tsk->worker_data = nullptr;
	return tsk;
}

static int copy_fs(u64 clone_flags, task_struct *tsk)
{
	fs_struct *fs = get_current()->fs;

	if (clone_flags & CLONE_FS) {
		// An exec in progress is about to make the context private again.
		spin_lock(&fs->seq.lock);
		if (fs->in_exec) {
			spin_unlock(&fs->seq.lock);
			return -EAGAIN;
		}
		fs->users++;
		spin_unlock(&fs->seq.lock);
		return 0;
	}
	tsk->fs = copy_fs_struct(fs);
	return tsk->fs ? 0 : -ENOMEM;
}

static int copy_sighand(u64 clone_flags, task_struct *tsk)
{
	if (clone_flags & CLONE_SIGHAND) {
		refcount_inc(&get_current()->sighand->count);
		return 0;
	}
	auto *sig = static_cast<signal_handlers *>(kmem_cache_alloc(sighand_cachep, GFP_KERNEL));
	tsk->sighand = sig;
	if (!sig)
		return -ENOMEM;
	refcount_set(&sig->count, 1);
	init_waitqueue_head(&sig->signalfd_wqh);
	spin_lock_irq(&get_current()->sighand->handler_lock);
	memcpy(sig->action, get_current()->sighand->action, sizeof(sig->action));
	spin_unlock_irq(&get_current()->sighand->handler_lock);
	return 0;
}

static int copy_signal(u64 clone_flags, task_struct *tsk)
{
	if (clone_flags & CLONE_THREAD)
		return 0;
	auto *sig = static_cast<signal_state *>(kmem_cache_zalloc(signal_cachep, GFP_KERNEL));
	tsk->signal = sig;
	if (!sig)
		return -ENOMEM;
	refcount_set(&sig->share_count, 1);
	atomic_set(&sig->live, 1);
	sig->thread_total = 1;
	atomic_set(&sig->unsynced_threads, 1);
	spin_lock_init(&sig->stats_lock);
	raw_spin_lock_init(&sig->prev_cputime.lock);
	INIT_LIST_HEAD(&sig->thread_list);
	list_add(&tsk->thread_link, &sig->thread_list);
	init_waitqueue_head(&sig->wait_chldexit);
	sig->next_target_thread = tsk;
	INIT_LIST_HEAD(&sig->group_pending.list);
	INIT_LIST_HEAD(&sig->fork_watchers);
	return 0;
}

// Memory descriptors.

// Flag bits that pass from a parent's space to a child's: the dump mode and
// filter and the inherited settings. A deny-write-execute setting marked not
// to be inherited stays behind; of the area defaults only "no huge pages" passes.
constexpr unsigned long MMF_INIT_MASK = 0xd18007ff;
constexpr unsigned long MMF_HAS_MDWE_NO_INHERIT = 0x20000000;
constexpr unsigned long VM_INIT_DEF_MASK = 0x40000000;

// The dump filter of spaces made without a parent space ("coredump_filter=").
static unsigned long default_dump_filter = MMF_DUMP_FILTER_DEFAULT;

static int __init coredump_filter_setup(char *s)
{
	unsigned long value;

	if (kstrtoul(s, 0, &value))
		return 0;
	default_dump_filter = (value << MMF_DUMP_FILTER_SHIFT) & MMF_DUMP_FILTER_MASK;
	return 1;
}
__setup("coredump_filter=", coredump_filter_setup);

static const char *const resident_page_types[NR_MM_COUNTERS] = {
	"MM_FILEPAGES",
	"MM_ANONPAGES",
	"MM_SWAPENTS",
	"MM_SHMEMPAGES",
};

static void check_mm(mm_struct *mm)
{
	for (int i = 0; i < NR_MM_COUNTERS; i++) {
		long x = static_cast<long>(percpu_counter_sum(&mm->rss_counters[i]));

		if (unlikely(x))
			pr_alert("BUG: Bad rss-counter state mm:%p type:%s val:%ld Comm:%s Pid:%d\n", mm,
				 resident_page_types[i], x, get_current()->comm, task_pid_nr(get_current()));
	}
	long bytes = atomic_long_read(&mm->pgtables_bytes);
	if (bytes)
		pr_alert("BUG: non-zero pgtables_bytes on freeing mm: %ld\n", bytes);
}

void __mmdrop(mm_struct *mm)
{
	WARN_ON_ONCE(mm == get_current()->mm);
	WARN_ON_ONCE(mm == get_current()->active_mm);
	pgd_free(mm, mm->pgd);
	check_mm(mm);
	percpu_counter_destroy_many(mm->rss_counters, NR_MM_COUNTERS);
	kmem_cache_free(mm_cachep, mm);
}

static void mmgrab(mm_struct *mm)
{
	atomic_inc(&mm->descriptor_refs);
}

void mmdrop(mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->descriptor_refs))
		__mmdrop(mm);
}

static void mmdrop_async_fn(work_item *work)
{
	__mmdrop(container_of(work, &mm_struct::deferred_put_work));
}

void mmdrop_async(mm_struct *mm)
{
	// The last reference may go where sleeping is not allowed.
	if (atomic_dec_and_test(&mm->descriptor_refs)) {
		INIT_WORK(&mm->deferred_put_work, mmdrop_async_fn);
		schedule_work(&mm->deferred_put_work);
	}
}

void mmgrab_lazy_tlb(mm_struct *mm)
{
	mmgrab(mm);
}

void mmdrop_lazy_tlb(mm_struct *mm)
{
	mmdrop(mm);
}

// Initialises a zeroed or copied descriptor for owner p: it, or null after freeing it.
static mm_struct *mm_init(mm_struct *mm, task_struct *p, user_namespace *user_ns)
{
	mt_init_flags(&mm->mm_mt, MM_MT_FLAGS);
	atomic_set(&mm->mm_users, 1);
	atomic_set(&mm->descriptor_refs, 1);
	mm->write_protect_seq = {};
	atomic_set(&mm->tlb_flush_pending, 0);
	mmap_init_lock(mm);
	INIT_LIST_HEAD(&mm->swap_list_link);
	atomic_long_set(&mm->pgtables_bytes, 0);
	mm->map_count = 0;
	mm->locked_vm = 0;
	atomic64_set(&mm->pinned_vm, 0);
	spin_lock_init(&mm->page_table_lock);
	spin_lock_init(&mm->bounds_lock);
	cpumask_clear(&mm->cpu_bitmap);
	mm->owner = p;
	mm->exec_file = nullptr;
	atomic_set(&mm->barrier_state, 0);

	if (mm_struct *cur = get_current()->mm) {
		// What passes to a child: the dump mode and filter and the other
		// inherited bits; a running space's own state does not.
		unsigned long w = cur->flags;
		mm->flags = w & MMF_INIT_MASK;
		if (w & MMF_HAS_MDWE_NO_INHERIT)
			mm->flags &= ~MMF_HAS_MDWE;
		mm->def_flags = cur->def_flags & VM_INIT_DEF_MASK;
	} else {
		mm->flags = default_dump_filter;
		mm->def_flags = 0;
	}

	for (auto &asid : mm->context.asid)
		asid = 0;
	mm->pgd = pgd_alloc(mm);
	if (!mm->pgd)
		goto fail_nopgd;
	if (__percpu_counter_init_many(mm->rss_counters, 0, GFP_KERNEL_ACCOUNT, NR_MM_COUNTERS, nullptr))
		goto fail_pcpu;
	// No user namespaces yet: every space belongs to the initial one.
	(void)user_ns;
	mm->owner_userns = nullptr;
	return mm;

fail_pcpu:
	pgd_free(mm, mm->pgd);
fail_nopgd:
	kmem_cache_free(mm_cachep, mm);
	return nullptr;
}

mm_struct *mm_alloc()
{
	auto *mm = static_cast<mm_struct *>(kmem_cache_alloc(mm_cachep, GFP_KERNEL));

	if (!mm)
		return nullptr;
	memset(static_cast<void *>(mm), 0, sizeof(*mm));
	return mm_init(mm, get_current(), nullptr);
}

// The last user is gone: the mappings go, the record stays while referenced.
static void __mmput(mm_struct *mm)
{
	exit_mmap(mm);
	// No swap yet, so no space is ever on the list of those with swap entries.
	WARN_ON_ONCE(!list_empty(&mm->swap_list_link));
	mmdrop(mm);
}

void mmput(mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_users))
		__mmput(mm);
}

static void mmput_async_fn(work_item *work)
{
	__mmput(container_of(work, &mm_struct::deferred_put_work));
}

void mmput_async(mm_struct *mm)
{
	if (atomic_dec_and_test(&mm->mm_users)) {
		INIT_WORK(&mm->deferred_put_work, mmput_async_fn);
		schedule_work(&mm->deferred_put_work);
	}
}

mm_struct *get_task_mm(task_struct *task)
{
	// A kernel thread's space is borrowed, not its own to lend out.
	if (task->flags & TASK_KTHREAD)
		return nullptr;
	task_lock(task);
	mm_struct *mm = task->mm;
	if (mm)
		atomic_inc(&mm->mm_users);
	task_unlock(task);
	return mm;
}

// The task lets go of its space: the child-tid word is cleared for the
// threads still using the space, and a vfork creator goes on.
static void mm_release(task_struct *tsk, mm_struct *mm)
{
	if (tsk->tid_clear_addr) {
		if (mm && atomic_read(&mm->mm_users) > 1) {
			u32 zero = 0;
			// A bad address is the task's own problem.
			if (!copy_to_user(tsk->tid_clear_addr, &zero, sizeof(zero)))
				do_futex(reinterpret_cast<u32 __user *>(tsk->tid_clear_addr), FUTEX_WAKE, 1, nullptr,
					 nullptr, 0, 0);
		}
		tsk->tid_clear_addr = nullptr;
	}
	if (tsk->vfork_completion) {
		task_lock(tsk);
		completion *vfork = tsk->vfork_completion;
		if (vfork) {
			tsk->vfork_completion = nullptr;
			complete(vfork);
		}
		task_unlock(tsk);
	}
}

void exit_mm_release(task_struct *tsk, mm_struct *mm)
{
	futex_exit_release(tsk);
	mm_release(tsk, mm);
}

void exec_mm_release(task_struct *tsk, mm_struct *mm)
{
	futex_exec_release(tsk);
	mm_release(tsk, mm);
}

// A copy of the parent's space for a new task, or null.
static mm_struct *copy_address_space(task_struct *tsk, mm_struct *oldmm)
{
	auto *mm = static_cast<mm_struct *>(kmem_cache_alloc(mm_cachep, GFP_KERNEL));

	if (!mm)
		return nullptr;
	memcpy(static_cast<void *>(mm), static_cast<const void *>(oldmm), sizeof(*mm));
	if (!mm_init(mm, tsk, oldmm->owner_userns))
		return nullptr;
	if (dup_mmap(mm, oldmm)) {
		mm->exec_format = nullptr;
		mm->owner = nullptr;
		mmput(mm);
		return nullptr;
	}
	mm->hiwater_rss = get_mm_rss(mm);
	mm->hiwater_vm = mm->total_vm;
	return mm;
}

static int copy_mm(u64 clone_flags, task_struct *tsk)
{
	mm_struct *oldmm = get_current()->mm;
	mm_struct *mm;

	tsk->min_flt = tsk->maj_flt = 0;
	tsk->nr_voluntary_switches = 0;
	tsk->nr_involuntary_switches = 0;
	tsk->mm = nullptr;
	tsk->active_mm = nullptr;
	// Kernel threads have no address space of their own.
	if (!oldmm)
		return 0;
	if (clone_flags & CLONE_VM) {
		atomic_inc(&oldmm->mm_users);
		mm = oldmm;
	} else {
		mm = copy_address_space(tsk, oldmm);
		if (!mm)
			return -ENOMEM;
	}
	tsk->mm = mm;
	tsk->active_mm = mm;
	return 0;
}

static bool is_child_reaper(pid *pid)
{
	return pid->numbers[pid->level].nr == 1;
}

task_struct *copy_process(pid *pid, int trace, int node, clone_request *args)
{
	u64 clone_flags = args->flags;
	task_struct *cur = get_current();
	task_struct *p;
	int retval;

	(void)trace;	// no tracers yet
	if ((clone_flags & (CLONE_NEWNS | CLONE_FS)) == (CLONE_NEWNS | CLONE_FS))
		return ERR_PTR<task_struct>(-EINVAL);
	if ((clone_flags & (CLONE_NEWUSER | CLONE_FS)) == (CLONE_NEWUSER | CLONE_FS))
		return ERR_PTR<task_struct>(-EINVAL);
	// Threads share the handlers, and shared handlers need a shared address space.
	if ((clone_flags & CLONE_THREAD) && (clone_flags & (CLONE_SIGHAND | CLONE_VM)) != (CLONE_SIGHAND | CLONE_VM))
		return ERR_PTR<task_struct>(-EINVAL);
	if ((clone_flags & CLONE_SIGHAND) && !(clone_flags & CLONE_VM))
		return ERR_PTR<task_struct>(-EINVAL);
	// The init of a namespace has no parent inside it to give a sibling.
	if ((clone_flags & CLONE_PARENT) && (cur->signal->flags & SIGSTATE_UNKILLABLE))
		return ERR_PTR<task_struct>(-EINVAL);
	if (clone_flags & CLONE_THREAD) {
		if (clone_flags & (CLONE_NEWUSER | CLONE_NEWPID))
			return ERR_PTR<task_struct>(-EINVAL);
		if (task_active_pid_ns(cur) != cur->nsproxy->pid_space_for_children)
			return ERR_PTR<task_struct>(-EINVAL);
	}
	if ((clone_flags & CLONE_PIDFD) && (clone_flags & CLONE_DETACHED))
		return ERR_PTR<task_struct>(-EINVAL);
	// No pid files yet.
	if (clone_flags & CLONE_PIDFD)
		return ERR_PTR<task_struct>(-EINVAL);

	// Group and session signals sent while the fork runs are collected and
	// become pending in the child. One that came before is handled first;
	// the call then starts again.
	fork_watcher delayed;
	sigemptyset(&delayed.signal);
	INIT_LIST_HEAD(&delayed.link);
	spin_lock_irq(&cur->sighand->handler_lock);
	if (!(clone_flags & CLONE_THREAD))
		list_add(&delayed.link, &cur->signal->fork_watchers);
	recalc_sigpending();
	bool pending = current_thread_info()->flags & WORK_SIGPENDING;
	spin_unlock_irq(&cur->sighand->handler_lock);
	retval = -ERESTARTNOINTR;
	if (pending)
		goto fork_out;

	retval = -ENOMEM;
	p = copy_task_record(cur, node);
	if (!p)
		goto fork_out;

	p->flags &= ~TASK_KTHREAD;
	if (args->kthread)
		p->flags |= TASK_KTHREAD;
	if (args->is_user_worker)
		p->flags |= TASK_USER_WORKER;
	if (args->is_io_worker)
		p->flags |= TASK_IO_WORKER;
	if (args->name) {
		memset(p->comm, 0, sizeof(p->comm));
		strscpy(p->comm, args->name);
	}
	p->tid_set_addr = (clone_flags & CLONE_CHILD_SETTID) ? args->child_tid : nullptr;
	p->tid_clear_addr = (clone_flags & CLONE_CHILD_CLEARTID) ? args->child_tid : nullptr;
	// The record was copied while other CPUs may have held the parent's lock.
	raw_spin_lock_init(&p->prio_lock);
	p->blocked_on = nullptr;
	// The parent's rt_mutexes and boost stay with the parent.
	p->top_waiters = RB_ROOT_CACHED;
	p->boost_donor = nullptr;
	p->blocked_on_waiter = nullptr;

	retval = copy_creds(p, clone_flags);
	if (retval < 0)
		goto bad_fork_free;
	cur->flags &= ~TASK_NPROC_EXCEEDED;

	// Read without the lock: concurrent forks may overshoot by their number.
	retval = -EAGAIN;
	if (READ_ONCE(thread_count) >= READ_ONCE(thread_limit))
		goto bad_fork_cleanup_count;

	p->flags &= ~(TASK_USED_PRIVILEGE | TASK_WQ_WORKER | TASK_IDLE_THREAD | TASK_NO_SETAFFINITY);
	p->flags |= TASK_FORKNOEXEC;
	INIT_LIST_HEAD(&p->children);
	INIT_LIST_HEAD(&p->sibling_link);
	INIT_LIST_HEAD(&p->tracees);
	INIT_LIST_HEAD(&p->tracee_link);
	p->trc_reader_nesting = 0;
	p->trc_reader_special.s = 0;
	INIT_LIST_HEAD(&p->trc_holdout_list);
	INIT_LIST_HEAD(&p->trc_blkd_node);
	p->vfork_completion = nullptr;
	p->files = nullptr;
	spin_lock_init(&p->task_guard_lock);
	p->default_timer_slack = cur->timer_slack;
	p->utime = p->stime = p->guest_time = 0;
	p->prev_cputime.utime = p->prev_cputime.stime = 0;
	raw_spin_lock_init(&p->prev_cputime.lock);
	p->exit_stage = 0;
	p->exit_value = 0;
	// Signals: the private queue starts empty; the mask and the alternate stack are inherited.
	INIT_LIST_HEAD(&p->pending.list);
	sigemptyset(&p->pending.signal);
	sigemptyset(&p->saved_blocked);
	p->job_control = 0;
	p->stop_siginfo = nullptr;
	p->trace_message = 0;
	cgroup_fork(p);
	if ((p->flags & TASK_KTHREAD) && !set_kthread_struct(p))
		goto bad_fork_cleanup_count;

	retval = sched_fork(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_count;

	// No task has a System V undo list yet, so there is nothing to copy or share.
	retval = copy_files(clone_flags, p, false);
	if (retval)
		goto bad_fork_sched_cancel;
	retval = copy_fs(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_files;
	retval = copy_sighand(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_fs;
	// Handlers of the parent's mean nothing in the child; ignoring stays.
	if (clone_flags & CLONE_CLEAR_SIGHAND)
		flush_signal_handlers(p, false);
	retval = copy_signal(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_sighand;
	retval = copy_mm(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_signal;
	retval = copy_namespaces(clone_flags, p);
	if (retval)
		goto bad_fork_cleanup_mm;
	retval = copy_thread(p, args);
	if (retval)
		goto bad_fork_cleanup_namespaces;

	if (pid != &boot_pid) {
		pid = alloc_pid(p->nsproxy->pid_space_for_children, args->set_tid, args->set_tid_size);
		if (IS_ERR(pid)) {
			retval = PTR_ERR(pid);
			goto bad_fork_cleanup_thread;
		}
	}

	// A thread sharing the space would share the alternate stack too: it
	// starts without one. A vfork child borrows the parent's until it execs.
	if ((clone_flags & (CLONE_VM | CLONE_VFORK)) == CLONE_VM) {
		p->altstack_base = 0;
		p->altstack_size = 0;
		p->altstack_flags = SS_DISABLE;
	}
	// System-call tracing does not pass to the child.
	task_thread_info(p)->flags &= ~WORK_SYSCALL_TRACE;
	p->tid = pid_nr(pid);
	if (clone_flags & CLONE_THREAD) {
		p->leader_task = cur->leader_task;
		p->tgid = cur->tgid;
	} else {
		p->leader_task = p;
		p->tgid = p->tid;
	}
	p->parent_death_signal = 0;
	p->work_list = nullptr;

	retval = cgroup_can_fork(p, args);
	if (retval)
		goto bad_fork_put_pid;
	sched_cgroup_fork(p, args);

	p->start_mono_ns = ktime_get();
	p->start_boot_ns = ktime_get_boottime();

	// From here until the task is linked nothing may wait on user space.
	write_lock_irq(&task_list_lock);
	if (clone_flags & (CLONE_PARENT | CLONE_THREAD)) {
		p->birth_parent = cur->birth_parent;
		p->parent_exec_generation = cur->parent_exec_generation;
		p->exit_signal = (clone_flags & CLONE_THREAD) ? -1 : cur->leader_task->exit_signal;
	} else {
		p->birth_parent = cur;
		p->parent_exec_generation = cur->exec_generation;
		p->exit_signal = args->exit_signal;
	}

	spin_lock(&cur->sighand->handler_lock);
	// Under both locks against exit and group signals: a namespace that is
	// shutting down takes no new tasks, and a killed caller creates none.
	retval = -ENOMEM;
	if (!(pid->numbers[pid->level].ns->pid_count & PIDNS_OPEN))
		goto bad_fork_core_free;
	retval = -EINTR;
	if (fatal_signal_pending(cur))
		goto bad_fork_core_free;

	for (auto &link : p->pid_list_links)
		INIT_HLIST_NODE(&link);
	if (p->tid) {
		p->ptrace_flags = 0;
		p->parent = p->birth_parent;
		p->own_pid = pid;
		if (thread_group_leader(p)) {
			signal_state *sig = p->signal;

			sig->pids[PIDKIND_TGID] = pid;
			sig->group_pending.signal = delayed.signal;
			sig->pids[PIDKIND_PGID] = cur->signal->pids[PIDKIND_PGID];
			sig->pids[PIDKIND_SID] = cur->signal->pids[PIDKIND_SID];
			if (is_child_reaper(pid)) {
				pid->numbers[pid->level].ns->ns_reaper = p;
				sig->flags |= SIGSTATE_UNKILLABLE;
			}
			list_add_tail(&p->sibling_link, &p->birth_parent->children);
			list_add_tail_rcu(&p->tasks, &init_task.tasks);
			attach_pid(p, PIDKIND_TGID);
			attach_pid(p, PIDKIND_PGID);
			attach_pid(p, PIDKIND_SID);
			(*this_cpu_ptr(&fork_counts))++;
		} else {
			signal_state *sig = cur->signal;

			sig->thread_total++;
			atomic_inc(&sig->live);
			atomic_inc(&sig->unsynced_threads);
			refcount_inc(&sig->share_count);
			list_add_tail_rcu(&p->thread_link, &sig->thread_list);
		}
		attach_pid(p, PIDKIND_PID);
		thread_count++;
	}
	fork_total++;
	list_del_init(&delayed.link);
	spin_unlock(&cur->sighand->handler_lock);
	write_unlock_irq(&task_list_lock);

	sched_post_fork(p);
	cgroup_post_fork(p, args);
	return p;

bad_fork_core_free:
	spin_unlock(&cur->sighand->handler_lock);
	write_unlock_irq(&task_list_lock);
	cgroup_cancel_fork(p, args);
bad_fork_put_pid:
	if (pid != &boot_pid)
		free_pid(pid);
bad_fork_cleanup_thread:
	exit_thread(p);
bad_fork_cleanup_namespaces:
	exit_nsproxy_namespaces(p);
bad_fork_cleanup_mm:
	if (p->mm)
		mmput(p->mm);
bad_fork_cleanup_signal:
	if (!(clone_flags & CLONE_THREAD))
		kmem_cache_free(signal_cachep, p->signal);
bad_fork_cleanup_sighand:
	if (p->sighand)
		__cleanup_sighand(p->sighand);
bad_fork_cleanup_fs:
	exit_fs(p);
bad_fork_cleanup_files:
	exit_files(p);
bad_fork_sched_cancel:
	sched_cancel_fork(p);
bad_fork_cleanup_count:
	exit_creds(p);
bad_fork_free:
	WRITE_ONCE(p->state, TS_DEAD);
	exit_task_stack_account(p);
	call_rcu(&p->rcu, __delayed_free_task);
fork_out:
	spin_lock_irq(&cur->sighand->handler_lock);
	list_del_init(&delayed.link);
	spin_unlock_irq(&cur->sighand->handler_lock);
	return ERR_PTR<task_struct>(retval);
}

int kernel_clone(clone_request *args)
{
	u64 clone_flags = args->flags;
	completion vfork;

	// Both would be stored at the same address.
	if ((clone_flags & CLONE_PIDFD) && (clone_flags & CLONE_PARENT_SETTID) && args->pidfd == args->parent_tid)
		return -EINVAL;

	// No tracers yet, so there is no creation event to report.
	task_struct *p = copy_process(nullptr, 0, NUMA_NO_NODE, args);
	add_device_randomness(nullptr, 0);
	if (IS_ERR(p))
		return PTR_ERR(p);

	pid *pid = get_task_pid(p, PIDKIND_PID);
	int nr = pid_vnr(pid);
	if (clone_flags & CLONE_PARENT_SETTID)
		(void)copy_to_user(args->parent_tid, &nr, sizeof(nr));
	if (clone_flags & CLONE_VFORK) {
		p->vfork_completion = &vfork;
		init_completion(&vfork);
		get_task_struct(p);
	}

	wake_up_new_task(p);

	if (clone_flags & CLONE_VFORK) {
		// The child lets go of the address space at exit or exec. A killed
		// creator stops waiting, and the child must then not complete a
		// completion that is gone with the creator's stack.
		if (wait_for_completion_state(&vfork, TS_KILLABLE | TS_FREEZABLE)) {
			task_lock(p);
			p->vfork_completion = nullptr;
			task_unlock(p);
		}
		put_task_struct(p);
	}
	put_pid(pid);
	return nr;
}

// The user record of clone3: eleven 64-bit fields.
struct clone_args {
	u64 flags;
	u64 pidfd;		// user address
	u64 child_tid;
	u64 parent_tid;
	u64 exit_signal;
	u64 stack;		// lowest address
	u64 stack_size;
	u64 tls;
	u64 set_tid;		// user address of 32-bit numbers
	u64 set_tid_size;
	u64 cgroup;		// descriptor
};
static_assert(offsetof(clone_args, exit_signal) == 32 && offsetof(clone_args, set_tid) == 64);
static_assert(offsetof(clone_args, cgroup) == 80 && sizeof(clone_args) == 88);

long sys_fork()
{
	clone_request args = {};

	args.exit_signal = SIGCHLD;
	return kernel_clone(&args);
}

long sys_clone(unsigned long clone_flags, unsigned long newsp, int __user *parent_tidptr,
			  unsigned long tls, int __user *child_tidptr)
{
	clone_request args = {};

	args.flags = clone_flags & ~CSIGNAL;
	args.pidfd = parent_tidptr;
	args.child_tid = child_tidptr;
	args.parent_tid = parent_tidptr;
	args.exit_signal = static_cast<int>(clone_flags & CSIGNAL);
	args.stack = newsp;
	args.tls = tls;
	return kernel_clone(&args);
}

// Reads and checks a clone3 record of usize bytes into kargs.
static int copy_clone_args_from_user(clone_request *kargs, const clone_args __user *uargs, size_t usize,
				     int *kset_tid)
{
	clone_args args = {};

	if (usize > PAGE_SIZE)
		return -E2BIG;
	if (usize < CLONE_ARGS_SIZE_VER0)
		return -EINVAL;
	// A newer caller's record: what this kernel does not know must be zero.
	if (usize > sizeof(args)) {
		u8 tail[64];
		for (size_t off = sizeof(args); off < usize; off += sizeof(tail)) {
			size_t n = min(sizeof(tail), usize - off);
			if (copy_from_user(tail, reinterpret_cast<const u8 __user *>(uargs) + off, n))
				return -EFAULT;
			for (size_t i = 0; i < n; i++)
				if (tail[i])
					return -E2BIG;
		}
	}
	if (copy_from_user(&args, uargs, min(usize, sizeof(args))))
		return -EFAULT;

	if (args.set_tid_size > MAX_PID_NS_LEVEL)
		return -EINVAL;
	if (!args.set_tid && args.set_tid_size > 0)
		return -EINVAL;
	if (args.set_tid && args.set_tid_size == 0)
		return -EINVAL;
	// Signals are numbered 1..128 and fit one byte.
	if ((args.exit_signal & ~CSIGNAL) || args.exit_signal > 128)
		return -EINVAL;
	if ((args.flags & CLONE_INTO_CGROUP) && (args.cgroup > 0x7fffffff || usize < CLONE_ARGS_SIZE_VER2))
		return -EINVAL;

	*kargs = {};
	kargs->flags = args.flags;
	kargs->pidfd = reinterpret_cast<int __user *>(static_cast<uintptr_t>(args.pidfd));
	kargs->child_tid = reinterpret_cast<int __user *>(static_cast<uintptr_t>(args.child_tid));
	kargs->parent_tid = reinterpret_cast<int __user *>(static_cast<uintptr_t>(args.parent_tid));
	kargs->exit_signal = static_cast<int>(args.exit_signal);
	kargs->stack = static_cast<unsigned long>(args.stack);
	kargs->stack_size = static_cast<unsigned long>(args.stack_size);
	kargs->tls = static_cast<unsigned long>(args.tls);
	kargs->set_tid_size = static_cast<size_t>(args.set_tid_size);
	kargs->cgroup = static_cast<int>(args.cgroup);

	if (args.set_tid_size &&
	    copy_from_user(kset_tid, reinterpret_cast<const void __user *>(static_cast<uintptr_t>(args.set_tid)),
			   args.set_tid_size * sizeof(int)))
		return -EFAULT;
	kargs->set_tid = kset_tid;
	return 0;
}

static bool clone3_stack_valid(clone_request *kargs)
{
	if (kargs->stack == 0)
		return kargs->stack_size == 0;
	if (kargs->stack_size == 0)
		return false;
	// The whole stack lies in user space.
	if (kargs->stack_size > TASK_SIZE || kargs->stack > TASK_SIZE - kargs->stack_size)
		return false;
	// The stack grows down from its top.
	kargs->stack += kargs->stack_size;
	return true;
}

static bool clone3_args_valid(clone_request *kargs)
{
	// Of the upper word only CLONE_CLEAR_SIGHAND and CLONE_INTO_CGROUP are known.
	if (kargs->flags & ~(CLONE_LEGACY_FLAGS | CLONE_CLEAR_SIGHAND | CLONE_INTO_CGROUP))
		return false;
	// The legacy exit-signal byte is a field of its own here.
	if (kargs->flags & (CLONE_DETACHED | (CSIGNAL & ~CLONE_NEWTIME)))
		return false;
	if ((kargs->flags & (CLONE_SIGHAND | CLONE_CLEAR_SIGHAND)) == (CLONE_SIGHAND | CLONE_CLEAR_SIGHAND))
		return false;
	if ((kargs->flags & (CLONE_THREAD | CLONE_PARENT)) && kargs->exit_signal)
		return false;
	return clone3_stack_valid(kargs);
}

long sys_clone3(clone_args __user *uargs, size_t size)
{
	clone_request kargs;
	int set_tid[MAX_PID_NS_LEVEL];

	int err = copy_clone_args_from_user(&kargs, uargs, size, set_tid);
	if (err)
		return err;
	if (!clone3_args_valid(&kargs))
		return -EINVAL;
	return kernel_clone(&kargs);
}

long sys_set_tid_address(int __user *tidptr)
{
	get_current()->tid_clear_addr = tidptr;
	return task_pid_vnr(get_current());
}

int kernel_thread(int (*fn)(void *), void *arg, const char *name, unsigned long flags)
{
	clone_request args = {};

	args.flags = (static_cast<u32>(flags) | CLONE_VM | CLONE_UNTRACED) & ~CSIGNAL;
	args.exit_signal = static_cast<int>(flags & CSIGNAL);
	args.name = name;
	args.kthread = 1;
	args.thread_fn = fn;
	args.thread_arg = arg;
	return kernel_clone(&args);
}

int user_mode_thread(int (*fn)(void *), void *arg, unsigned long flags)
{
	clone_request args = {};

	args.flags = (static_cast<u32>(flags) | CLONE_VM | CLONE_UNTRACED) & ~CSIGNAL;
	args.exit_signal = static_cast<int>(flags & CSIGNAL);
	args.thread_fn = fn;
	args.thread_arg = arg;
	return kernel_clone(&args);
}

// An idle task never starts through its thread function.
static int idle_dummy(void *)
{
	return 0;
}

task_struct *fork_idle(int cpu)
{
	clone_request args = {};

	args.flags = CLONE_VM;
	args.kthread = 1;
	args.thread_fn = idle_dummy;
	task_struct *task = copy_process(&boot_pid, 0, 0, &args);
	if (IS_ERR(task))
		return task;
	// Idle tasks share the boot pid and are never linked into the tree.
	for (auto &link : task->pid_list_links)
		INIT_HLIST_NODE(&link);
	task->own_pid = &boot_pid;
	for (int type = PIDKIND_TGID; type < PIDKIND_MAX; type++)
		task->signal->pids[type] = &boot_pid;
	init_idle(task, cpu);
	return task;
}

void walk_process_tree(task_struct *top, int (*visitor)(task_struct *, void *), void *data)
{
	task_struct *top_leader = top->leader_task;
	task_struct *leader = top_leader;
	task_struct *thread = leader;

	read_lock(&task_list_lock);
	// Each level walks the children of every thread of leader, starting with
	// the leader's own; a child whose visit returns > 0 becomes the leader of
	// the next level down.
	list_head *next_child = thread->children.next;
	for (;;) {
		while (next_child == &thread->children) {
			// This thread's children are done: on to the process's next thread.
			list_head *t = thread->thread_link.next;
			if (t == &thread->signal->thread_list)
				t = t->next;
			thread = container_of(t, &task_struct::thread_link);
			if (thread != leader) {
				next_child = thread->children.next;
				continue;
			}
			// The level is done: back up to after leader in its parent's children.
			if (leader == top_leader)
				goto out;
			next_child = leader->sibling_link.next;
			thread = leader->birth_parent;
			leader = thread->leader_task;
		}
		task_struct *child = container_of(next_child, &task_struct::sibling_link);
		next_child = next_child->next;
		int r = visitor(child, data);
		if (r < 0)
			break;
		if (r > 0) {
			leader = child->leader_task;
			thread = leader;
			next_child = thread->children.next;
		}
	}
out:
	read_unlock(&task_list_lock);
}
