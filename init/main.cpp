// The start-up sequence of the boot processor.
#include <arch/irqflags.h>
#include <arch/page.h>
#include <arch/setup.h>
#include <vorna/async.h>
#include <vorna/cgroup.h>
#include <vorna/completion.h>
#include <vorna/console.h>
#include <vorna/cpu.h>
#include <vorna/cpuhotplug.h>
#include <vorna/cpuset.h>
#include <vorna/cred.h>
#include <vorna/dcache.h>
#include <vorna/delay.h>
#include <vorna/device.h>
#include <vorna/extable.h>
#include <vorna/gfp.h>
#include <vorna/highmem.h>
#include <vorna/hrtimer.h>
#include <vorna/init_syscalls.h>
#include <vorna/initrd.h>
#include <vorna/interrupt.h>
#include <vorna/irq.h>
#include <vorna/jump_label.h>
#include <vorna/key.h>
#include <vorna/kthread.h>
#include <vorna/kernel.h>
#include <vorna/ktest.h>
#include <vorna/maple_tree.h>
#include <vorna/memcontrol.h>
#include <vorna/mm.h>
#include <vorna/moduleparam.h>
#include <vorna/net_namespace.h>
#include <vorna/nsfs.h>
#include <vorna/pagemap.h>
#include <vorna/panic.h>
#include <vorna/percpu.h>
#include <vorna/pid.h>
#include <vorna/pid_namespace.h>
#include <vorna/pidfs.h>
#include <vorna/printk.h>
#include <vorna/proc_fs.h>
#include <vorna/radix_tree.h>
#include <vorna/reboot.h>
#include <vorna/random.h>
#include <vorna/rcupdate.h>
#include <vorna/rmap.h>
#include <vorna/sched.h>
#include <vorna/sched_clock.h>
#include <vorna/sched_task.h>
#include <vorna/seq_file.h>
#include <vorna/signal.h>
#include <vorna/slab.h>
#include <vorna/smp.h>
#include <vorna/srcu.h>
#include <vorna/start.h>
#include <vorna/string.h>
#include <vorna/sysctl.h>
#include <vorna/tick.h>
#include <vorna/time.h>
#include <vorna/time_namespace.h>
#include <vorna/timekeeping.h>
#include <vorna/timer.h>
#include <vorna/traps.h>
#include <vorna/utsname.h>
#include <vorna/vmstat.h>
#include <vorna/workqueue.h>
#include <generated/compile.h>

#include "internals.h"

int system_state = SYSTEM_BOOTING;
bool early_irqs_disabled;
unsigned long __stack_chk_guard;

const char *init_argv[MAX_INIT_ARGS + 2] = { "init", nullptr };
const char *init_envp[MAX_INIT_ENVS + 2] = { "HOME=/", "TERM=vorna", nullptr };
const char *rdinit_program = "/init";
const char *init_program;
const char *init_args_overflow;
const char *init_args_overflow_word;

static const char vorna_banner[] =
	"Vorna version " VORNA_RELEASE " (" VORNA_COMPILE_BY "@" VORNA_COMPILE_HOST ") ("
	VORNA_COMPILER ", " VORNA_LINKER ") #" VORNA_BUILD_NUMBER " SMP " VORNA_COMPILE_TIME "\n";

// Hooks that have nothing to do on this machine.
static void smp_setup_processor_id() {}
static void poking_init() {}
static void thread_stack_cache_init() {}
static void arch_post_acpi_subsys_init() {}

void setup_boot_config()
{
	const u8 *data = nullptr;
	u32 size = 0;
	auto *start = reinterpret_cast<const u8 *>(initrd_start_va);
	auto *end = reinterpret_cast<const u8 *>(initrd_end_va);

	if (!initrd_start_va)
		return;
	switch (bootconfig_find(start, end, &data, &size)) {
	case bootconfig_result::none:
		break;
	case bootconfig_result::too_big:
		pr_err("bootconfig size %u is greater than max size %d\n", size, BOOTCONFIG_SIZE_MAX);
		break;
	case bootconfig_result::beyond_initrd:
		pr_err("bootconfig size %u is greater than initrd size %lu\n", size,
		       initrd_end_va - initrd_start_va);
		break;
	case bootconfig_result::bad_checksum:
		pr_err("bootconfig checksum failed\n");
		break;
	case bootconfig_result::stripped:
		initrd_end_va = reinterpret_cast<unsigned long>(data);
		break;
	}
}

extern "C" [[noreturn]] void start_kernel()
{
	char *command_line;

	set_task_stack_end_magic(&init_task);
	smp_setup_processor_id();
	cgroup_init_early();

	local_irq_disable();
	early_irqs_disabled = true;

	boot_cpu_init();
	page_address_init();
	pr_notice("%s", vorna_banner);
	setup_arch(&command_line);
	jump_label_init();
	setup_boot_config();
	setup_command_line(command_line);
	setup_nr_cpu_ids();
	setup_per_cpu_areas();
	smp_prepare_boot_cpu();
	boot_cpu_hotplug_init();

	pr_notice("Kernel command line: %s\n", saved_cmdline);
	parse_early_param();
	parse_boot_args();

	random_init_early(command_line);
	setup_log_buf(0);
	vfs_caches_init_early();
	sort_main_extable();
	trap_init();
	mm_core_init();
	maple_tree_init();
	poking_init();
	sched_init();

	if (!irqs_disabled()) {
		WARN(true, "Interrupts were enabled *very* early, fixing it\n");
		local_irq_disable();
	}
	radix_tree_init();
	workqueue_init_early();
	rcu_init();
	kvfree_rcu_init();
	early_irq_init();
	init_IRQ();
	tick_init();
	timers_init();
	srcu_init();
	hrtimers_init();
	softirq_init();
	timekeeping_init();
	time_init();
	random_init();

	init_task.stack_canary = get_random_u32();
	__stack_chk_guard = init_task.stack_canary;

	call_function_init();
	WARN(!irqs_disabled(), "Interrupts were enabled early\n");
	early_irqs_disabled = false;
	local_irq_enable();

	kmem_cache_init_late();
	console_init();
	if (init_args_overflow)
		panic("Too many boot %s vars at `%s'", init_args_overflow, init_args_overflow_word);

	unsigned long initrd_pfn = __pa(reinterpret_cast<void *>(initrd_start_va)) >> PAGE_SHIFT;
	if (initrd_start_va && !initrd_below_ok && initrd_pfn < low_mem_start_pfn) {
		pr_crit("initrd overwritten (0x%08lx < 0x%08lx) - disabling it.\n", initrd_pfn,
			low_mem_start_pfn);
		initrd_start_va = 0;
	}

	setup_per_cpu_pageset();
	sched_clock_init();
	calibrate_delay();
	arch_cpu_finalize_init();

	pid_idr_init();
	anon_vma_init();
	thread_stack_cache_init();
	cred_init();
	fork_init();
	proc_caches_init();
	uts_ns_init();
	time_ns_init();
	key_init();
	net_ns_init();
	vfs_caches_init();
	pagecache_init();
	signals_init();
	seq_file_init();
	proc_root_init();
	nsfs_init();
	pidfs_init();
	cpuset_init();
	mem_cgroup_init();
	cgroup_init();
	arch_post_acpi_subsys_init();

	rest_init();
}

// In-kernel tests are linked into test images only.
__weak void ktest_main(const char *) {}

// Signalled once kthreadd exists, so that process 1 can create threads.
static DECLARE_COMPLETION(kthreadd_ready);

// The initcall levels: early, then "pure" to "late", bounded by the linker.
extern initcall_t __initcall_start[], __initcall0_start[], __initcall1_start[], __initcall2_start[],
	__initcall3_start[], __initcall4_start[], __initcall5_start[], __initcall6_start[],
	__initcall7_start[], __initcall_end[];

static initcall_t *const initcall_levels[] = {
	__initcall0_start, __initcall1_start, __initcall2_start, __initcall3_start, __initcall4_start,
	__initcall5_start, __initcall6_start, __initcall7_start, __initcall_end,
};

static const char *const initcall_level_names[] = {
	"pure", "core", "postcore", "arch", "subsys", "fs", "device", "late",
};
static_assert(ARRAY_SIZE(initcall_levels) == ARRAY_SIZE(initcall_level_names) + 1);

static void __init do_initcall_level(int level, char *command_line)
{
	// Parameters of this level (e.g. a driver's, level 6) are set just
	// before its initcalls; every other word is ignored silently.
	parse_args(initcall_level_names[level], command_line, __start___param,
		   __stop___param - __start___param, level, level, nullptr, ignore_unknown_bootoption);
	if (initcall_debug)
		printk(KERN_DEBUG "entering initcall level: %s\n", initcall_level_names[level]);
	for (initcall_t *fn = initcall_levels[level]; fn < initcall_levels[level + 1]; fn++)
		do_one_initcall(*fn);
}

static void __init do_initcalls()
{
	size_t len = saved_cmdline_len + 1;
	auto *command_line = static_cast<char *>(kzalloc(len, GFP_KERNEL));

	if (!command_line)
		panic("%s: Failed to allocate %zu bytes\n", __func__, len);
	for (int level = 0; level < static_cast<int>(ARRAY_SIZE(initcall_level_names)); level++) {
		// The parser cuts the words in place: a fresh copy for each level.
		memcpy(command_line, saved_cmdline, len);
		do_initcall_level(level, command_line);
	}
	kfree(command_line);
}

// The early initcalls run before the secondary processors come up.
static void __init do_pre_smp_initcalls()
{
	if (initcall_debug)
		printk(KERN_DEBUG "entering initcall level: %s\n", "early");
	for (initcall_t *fn = __initcall_start; fn < __initcall0_start; fn++)
		do_one_initcall(*fn);
}

static void __init kernel_init_freeable()
{
	// The scheduler can block now: allocations may reclaim and do I/O.
	gfp_allowed_mask = __GFP_BITS_MASK;
	// One memory node, and task records keep no node masks: every task
	// already allocates from the nodes with memory.
	cad_pid = get_pid(task_pid(get_current()));

	smp_prepare_cpus(setup_max_cpus);
	workqueue_init();
	init_mm_internals();

	do_pre_smp_initcalls();

	smp_init();
	sched_init_smp();
	workqueue_init_topology();
	async_init();
	page_alloc_init_late();
	cpuset_init_smp();
	driver_init();
	init_irq_proc();
	do_initcalls();
	// Stand-in: the initial RAM file system is not unpacked yet, so there is
	// no console to open on it.

	// The initial file system stays the root only when it holds the program.
	int ret = init_eaccess(rdinit_program);
	if (ret) {
		pr_warn("check access for rdinit=%s failed: %i, ignoring\n", rdinit_program, ret);
		rdinit_program = nullptr;
		prepare_namespace();
	}
}

static int kernel_init(void *)
{
	// kthreadd must exist before anything here asks for a thread.
	wait_for_completion(&kthreadd_ready);
	kernel_init_freeable();
	// All asynchronous boot work ends before boot memory is released.
	async_synchronize_full();
	// Test images run the selected suites now: every initcall has run and
	// the boot-only code they may call is still there.
	ktest_main(saved_cmdline);

	system_state = SYSTEM_FREEING_INITMEM;
	free_initmem();
	pr_warn("This architecture does not have kernel memory protection.\n");
	system_state = SYSTEM_RUNNING;
	rcu_end_inkernel_boot();
	do_sysctl_args();

	if (rdinit_program) {
		int ret = run_init_process(rdinit_program);
		if (!ret)
			return 0;
		pr_err("Failed to execute %s (error %d)\n", rdinit_program, ret);
	}
	// An explicit "init=" has no fallback.
	if (init_program) {
		int ret = run_init_process(init_program);
		if (!ret)
			return 0;
		panic("Requested init %s failed (error %d).", init_program, ret);
	}
	static const char *const defaults[] = {"/sbin/init", "/etc/init", "/bin/init", "/bin/sh"};
	for (const char *path : defaults)
		if (!try_to_run_init_process(path))
			return 0;
	panic("No working init found.  Try passing init= option to kernel. "
	      "See Vorna Documentation/admin-guide/init.rst for guidance.");
}

[[noreturn]] void rest_init()
{
	task_struct *tsk;
	int pid;

	rcu_scheduler_starting();
	// Process 1 first, so that it gets the number 1. It stays on the boot
	// processor until sched_init_smp widens its affinity.
	pid = user_mode_thread(kernel_init, nullptr, CLONE_FS);
	rcu_read_lock();
	tsk = find_task_by_pid_ns(pid, &init_pid_ns);
	tsk->flags |= TASK_NO_SETAFFINITY;
	set_cpus_allowed_ptr(tsk, cpumask_of(smp_processor_id()));
	rcu_read_unlock();

	// Named at once: process 1 may look at it before it first runs.
	pid = kernel_thread(kthreadd, nullptr, "kthreadd", CLONE_FS | CLONE_FILES);
	rcu_read_lock();
	kthreadd_task = find_task_by_pid_ns(pid, &init_pid_ns);
	rcu_read_unlock();

	system_state = SYSTEM_SCHEDULING;
	complete(&kthreadd_ready);

	// Let the new threads run once, then the boot processor becomes its idle task.
	schedule_preempt_disabled();
	cpu_startup_entry(CPUHP_ONLINE);
}
