// The GIC driver's neighbours for its host tests (see gic_env.h), and the few
// services the interrupt core needs that these tests never exercise.
#include "gic_env.h"

#include <cstring>

#include <arch/cpu-info.h>
#include <arch/io.h>
#include <arch/irq.h>
#include <arch/mips-cm.h>
#include <arch/thread_info.h>
#include <arch/traps.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpumask.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/irq_work.h>
#include <vorna/irqdesc.h>
#include <vorna/irqdomain.h>
#include <vorna/kernel.h>
#include <vorna/kernel_stat.h>
#include <vorna/kthread.h>
#include <vorna/module.h>
#include <vorna/percpu.h>
#include <vorna/preempt.h>
#include <vorna/printk.h>
#include <vorna/sched.h>
#include <vorna/task_work.h>
#include <vorna/timer.h>
#include <vorna/workqueue.h>

alignas(8) u8 env_gic_regs[0x20000];
alignas(8) u8 env_gcr_regs[0x8000];
std::vector<env_write> env_writes;
bool env_ioremap_fails;
phys_addr_t env_ioremap_phys;
unsigned long env_ioremap_size;
std::string env_cpuhp_name;
int env_cpuhp_state;
unsigned int env_cpuhp_calls;
void (*env_vi_handlers[64])();
std::vector<unsigned int> env_domain_irqs;

// The neighbours' state the driver reads.
cpu_info_record cpu_data[NR_CPUS];
cpumask __cpu_possible_mask = { { 3 } };
cpumask __cpu_online_mask = { { 3 } };
atomic_t __num_online_cpus = ATOMIC_INIT(2);
volatile void *gcr_base;
int cm_is64;
int cp0_compare_irq = 7, cp0_compare_irq_shift, cp0_perfcount_irq = -1, cp0_fdc_irq = -1;
void (*board_bind_eic_interrupt)(int irq, int regset);

static u32 load(const u8 *p)
{
	return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}

static void store(u8 *p, u32 v)
{
	p[0] = u8(v >> 24), p[1] = u8(v >> 16), p[2] = u8(v >> 8), p[3] = u8(v);
}

u32 env_gic_read(unsigned int off) { return load(env_gic_regs + off); }
void env_gic_set(unsigned int off, u32 v) { store(env_gic_regs + off, v); }
void env_gcr_set(unsigned int off, u32 v) { store(env_gcr_regs + off, v); }

std::vector<u32> env_gic_writes_to(unsigned int off)
{
	std::vector<u32> out;
	for (const env_write &w : env_writes)
		if (w.file == 'g' && w.off == off)
			out.push_back(w.value);
	return out;
}

static void record_write(const volatile void *addr, u32 value, unsigned int width)
{
	auto *p = static_cast<const volatile u8 *>(addr);
	if (p >= env_gic_regs && p < env_gic_regs + sizeof(env_gic_regs))
		env_writes.push_back({'g', static_cast<unsigned int>(p - env_gic_regs), value});
	else if (p >= env_gcr_regs && p < env_gcr_regs + sizeof(env_gcr_regs))
		env_writes.push_back({'c', static_cast<unsigned int>(p - env_gcr_regs), value});
}

void *ioremap_prot(phys_addr_t phys, unsigned long size, unsigned long prot)
{
	env_ioremap_phys = phys;
	env_ioremap_size = size;
	if (env_ioremap_fails || phys != ENV_GIC_PHYS || size > sizeof(env_gic_regs) ||
	    (prot & _CACHE_MASK) != _CACHE_UNCACHED)
		return nullptr;
	return env_gic_regs;
}

void *ioremap_uncached_boot(phys_addr_t phys)
{
	return nullptr;
}

int __cpuhp_setup_state(int state, const char *name, bool invoke, int (*startup)(unsigned int cpu),
			int (*teardown)(unsigned int cpu), bool multi_instance)
{
	env_cpuhp_state = state;
	env_cpuhp_name = name;
	// Registration runs the callback on the boot processor, the one running it.
	if (invoke && startup) {
		env_cpuhp_calls++;
		return startup(current_thread_info()->cpu);
	}
	return 0;
}

void *set_vi_handler(int n, vi_handler_t addr)
{
	env_vi_handlers[n] = addr;
	return nullptr;
}

void do_domain_IRQ(irq_domain *domain, unsigned int hwirq)
{
	env_domain_irqs.push_back(hwirq);
	generic_handle_domain_irq(domain, hwirq);
}

void env_set_cpu(unsigned int cpu)
{
	current_thread_info()->cpu = cpu;
}

void env_set_online(unsigned long mask)
{
	cpumask_bits(&__cpu_online_mask)[0] = mask;
}

void env_set_veic(bool on)
{
	if (on)
		cpu_data[0].option_flags |= OPT_VEIC;
	else
		cpu_data[0].option_flags &= ~OPT_VEIC;
}

void env_set_global_number(unsigned int cpu, u32 gn)
{
	cpu_data[cpu].global_number = gn;
}

void env_set_cm(bool present)
{
	gcr_base = present ? env_gcr_regs : nullptr;
}

void env_reset()
{
	memset(env_gic_regs, 0, sizeof(env_gic_regs));
	memset(env_gcr_regs, 0, sizeof(env_gcr_regs));
	env_writes.clear();
	env_ioremap_fails = false;
	env_ioremap_phys = 0;
	env_ioremap_size = 0;
	env_cpuhp_name.clear();
	env_cpuhp_state = 0;
	env_cpuhp_calls = 0;
	memset(env_vi_handlers, 0, sizeof(env_vi_handlers));
	env_domain_irqs.clear();
	board_bind_eic_interrupt = nullptr;
	env_set_cpu(0);
	env_set_online(3);
	env_set_veic(false);
	// Cores 0 and 1, one VP each.
	env_set_global_number(0, 0x000);
	env_set_global_number(1, 0x100);
	env_set_cm(true);
	env_gcr_set(GCR_REV, CM_REV_CM3);
	env_gcr_set(GCR_SYS_CONFIG2, 1);
	host_io_write_hook = record_write;
}

// The interrupt core's services the GIC tests never reach: no threaded
// handlers, timers, work or modules.
u64 local_clock() { return 0; }
void add_interrupt_randomness(int irq) {}
int mod_timer(timer_list *timer, unsigned long expires) { return 0; }
bool try_module_get(module *mod) { return true; }
void module_put(module *mod) {}
bool queue_work_on(int cpu, workqueue *wq, work_item *work) { return false; }
bool cancel_work_sync(work_item *work) { return false; }
bool irq_work_queue_on(irq_work *work, int cpu) { return false; }
void irq_work_sync(irq_work *work) {}
void sched_set_fifo(task_struct *p) {}
int set_cpus_allowed_ptr(task_struct *p, const cpumask *mask) { return 0; }
int task_pid_nr(task_struct *tsk) { return 1; }
task_struct *kthread_create_on_node(int (*fn)(void *data), void *data, int node, const char *namefmt, ...)
{
	return ERR_PTR<task_struct>(-ENOMEM);
}
bool kthread_should_stop() { return true; }
int kthread_stop_put(task_struct *t) { return 0; }
int task_work_add(task_struct *task, callback_head *work, task_work_notify_mode notify) { return -ESRCH; }
callback_head *task_work_cancel_func(task_struct *task, void (*func)(callback_head *)) { return nullptr; }
void __local_bh_enable_ip(unsigned long ip, unsigned int cnt) { __preempt_count_sub(static_cast<int>(cnt)); }
ssize_t memory_read_from_buffer(void *to, size_t count, loff_t *ppos, const void *from, size_t available)
{
	return -EINVAL;
}
int _printk_deferred(const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = vprintk(fmt, args);
	va_end(args);
	return n;
}
