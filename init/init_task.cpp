// The boot task and its stack area.
#include <arch/thread_info.h>
#include <vorna/cred.h>
#include <vorna/fdtable.h>
#include <vorna/fs_struct.h>
#include <vorna/jiffies.h>
#include <vorna/nsproxy.h>
#include <vorna/pid.h>
#include <vorna/sched_task.h>
#include <vorna/signal_records.h>
#include <vorna/smp.h>

thread_union init_thread_union __attribute__((section(".data..init_task"), aligned(THREAD_SIZE))) = {
	.info = { .task = &init_task, .flags = 0, .cpu = 0 },
};

static signal_state init_signals = {
	.share_count = REFCOUNT_INIT(1),
	.live = ATOMIC_INIT(1),
	.thread_total = 1,
	.unsynced_threads = ATOMIC_INIT(1),
	.thread_list = { &init_task.thread_link, &init_task.thread_link },
	.wait_chldexit = __WAIT_QUEUE_HEAD_INITIALIZER(init_signals.wait_chldexit),
	.next_target_thread = &init_task,
	.group_pending = { LIST_HEAD_INIT(init_signals.group_pending.list), {} },
	.fork_watchers = LIST_HEAD_INIT(init_signals.fork_watchers),
	.flags = 0,
	.pids = { nullptr, &boot_pid, &boot_pid, &boot_pid },
};

static signal_handlers init_sighand = {
	.handler_lock = { __RAW_SPIN_LOCK_UNLOCKED },
	.count = REFCOUNT_INIT(1),
	.signalfd_wqh = __WAIT_QUEUE_HEAD_INITIALIZER(init_sighand.signalfd_wqh),
};

// The boot task is never released: its counts start above what could reach 0.
task_struct init_task = {
	.stack = &init_thread_union,
	.stack_canary = 0,
	.comm = "swapper",
	.flags = TASK_KTHREAD,
	.wake_list_node = { { nullptr }, CSD_TYPE_TTWU },
	.prio = 120,
	.nice_prio = 120,
	.base_prio = 120,
	.se = { .task_link = LIST_HEAD_INIT(init_task.se.task_link) },
	.rt = { .queue_link = LIST_HEAD_INIT(init_task.rt.queue_link), .slice_left = 100 * HZ / 1000 },
	.policy = 0,
	.allowed_cpu_count = NR_CPUS,
	.allowed_ptr = &init_task.allowed_mask,
	.allowed_mask = { { (1ul << NR_CPUS) - 1 } },
	.mm = nullptr,
	.leader_task = &init_task,
	.signal = &init_signals,
	.tasks = LIST_HEAD_INIT(init_task.tasks),
	.thread_link = { &init_signals.thread_list, &init_signals.thread_list },
	// Every task inherits it: restart_syscall with nothing to continue fails with EINTR.
	.restart_record = { .fn = do_no_restart_syscall },
	.usage = REFCOUNT_INIT(2),
	.rcu_holders = REFCOUNT_INIT(1),
	.exit_signal = 0,
	.tid = 0,
	.tgid = 0,
	.birth_parent = &init_task,
	.parent = &init_task,
	.children = LIST_HEAD_INIT(init_task.children),
	.sibling_link = LIST_HEAD_INIT(init_task.sibling_link),
	.tracees = LIST_HEAD_INIT(init_task.tracees),
	.tracee_link = LIST_HEAD_INIT(init_task.tracee_link),
	.own_pid = &boot_pid,
	.objective_cred = &init_cred,
	.subjective_cred = &init_cred,
	.fs = &init_fs,
	.files = &init_files,
	.nsproxy = &init_nsproxy,
	.sighand = &init_sighand,
	.pending = { LIST_HEAD_INIT(init_task.pending.list), {} },
	.task_guard_lock = { __RAW_SPIN_LOCK_UNLOCKED },
	.trc_reader_nesting = 0,
	.trc_ipi_to_cpu = -1,
	.trc_reader_special = { .s = 0 },
	.trc_holdout_list = LIST_HEAD_INIT(init_task.trc_holdout_list),
	.trc_blkd_node = LIST_HEAD_INIT(init_task.trc_blkd_node),
};
