// The neighbours tree RCU links against, for its scan tests: boot, thread,
// work-queue and interrupt services the scans never call end the test, and
// the few queries they do make have fixed answers.
#include <vorna/kthread.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/sched.h>
#include <vorna/smpboot.h>
#include <vorna/sysctl.h>
#include <vorna/workqueue.h>

#include "kernel/rcu/internals.h"

namespace {

[[noreturn]] void unreached() { panic("tree RCU test: a service the scans never call was called"); }

}

int rcu_scheduler_active = RCU_SCHEDULER_RUNNING;
atomic_notifier_chain panic_notifier_list;

void preempt_disable() {}
void preempt_enable() {}
bool in_nmi() { return false; }
u64 local_clock() { return 0; }
u64 nr_context_switches() { return 0; }
bool slab_is_available() { return true; }
void __printk_deferred_enter() {}
void __printk_deferred_exit() {}
void nbcon_cpu_emergency_enter() {}
void nbcon_cpu_emergency_exit() {}
void __udelay(unsigned long) {}
bool rcu_gp_is_expedited() { return false; }
bool rcu_gp_is_normal() { return true; }
bool rcu_inkernel_boot_has_ended() { return true; }
bool task_curr(const task_struct *) { return false; }
int idle_cpu(int) { return 0; }
bool tick_nohz_tick_stopped() { return false; }

void __register_sysctl_init(const char *, const ctl_table *, const char *, size_t) { unreached(); }
void add_taint(unsigned int, bool) { unreached(); }
workqueue *alloc_workqueue_noprof(const char *, unsigned int, int, ...) { unreached(); }
void arch_irq_work_raise() { unreached(); }
void arch_send_call_function_ipi_mask(const cpumask *) { unreached(); }
void arch_send_call_function_single_ipi(int) { unreached(); }
bool call_function_single_prep_ipi(int) { unreached(); }
void dump_cpu_task(int) { unreached(); }
int kthread_affine_preferred(task_struct *, const cpumask *) { unreached(); }
task_struct *kthread_create_on_node(int (*)(void *), void *, int, const char *, ...) { unreached(); }
kthread_worker *kthread_create_worker_on_node(unsigned int, int, const char *, ...) { unreached(); }
void kthread_flush_work(kthread_work *) { unreached(); }
bool kthread_queue_work(kthread_worker *, kthread_work *) { unreached(); }
bool queue_work_on(int, workqueue *, work_item *) { unreached(); }
void rcu_early_boot_tests() { unreached(); }
void rcu_test_sync_prims() { unreached(); }
void rcupdate_announce_bootup_oddness() { unreached(); }
void sched_set_fifo_low(task_struct *) { unreached(); }
int sched_setscheduler_nocheck(task_struct *, int, const sched_param *) { unreached(); }
void sched_show_task(task_struct *) { unreached(); }
void sched_ttwu_pending(void *) { unreached(); }
void show_rcu_tasks_gp_kthreads() { unreached(); }
long schedule_timeout_idle(long) { unreached(); }
long schedule_timeout_uninterruptible(long) { unreached(); }
int smpboot_register_percpu_thread(smpboot_thread *) { unreached(); }
void tasks_cblist_init_generic() { unreached(); }
void tick_irq_enter() { unreached(); }
void tick_nohz_irq_exit() { unreached(); }
void wake_up_if_idle(int) { unreached(); }
void workqueue_softirq_action(bool) { unreached(); }
