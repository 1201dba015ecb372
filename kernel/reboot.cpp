// Restart, halt and power-off: the notifier chains drivers prepare on, the
// sys-off handlers that really reset or cut the power, orderly and
// hardware-protection shut-downs, the options and the reboot system call.
#define pr_fmt(fmt) "reboot: " fmt

#include <vorna/capability.h>
#include <vorna/cmdline.h>
#include <vorna/console.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/ctype.h>
#include <vorna/device.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/init.h>
#include <vorna/jiffies.h>
#include <vorna/kernel.h>
#include <vorna/kmsg_dump.h>
#include <vorna/kstrtox.h>
#include <vorna/mutex.h>
#include <vorna/notifier.h>
#include <vorna/panic.h>
#include <vorna/pid_namespace.h>
#include <vorna/printk.h>
#include <vorna/reboot.h>
#include <vorna/sched.h>
#include <vorna/slab.h>
#include <vorna/sprintf.h>
#include <vorna/sscanf.h>
#include <vorna/start.h>
#include <vorna/string.h>
#include <vorna/string_helpers.h>
#include <vorna/syscalls.h>
#include <vorna/syscore_ops.h>
#include <vorna/uaccess.h>
#include <vorna/umh.h>
#include <vorna/workqueue.h>

#include "internals.h"

pid *cad_pid;

enum reboot_mode reboot_mode = REBOOT_COLD;
enum reboot_mode panic_reboot_mode = REBOOT_UNDEFINED;
int reboot_cpu;
char reboot_type;
int reboot_force;

// Set by the reboot system call and the sysctl; nothing on this board reads it.
int C_A_D = 1;

char poweroff_cmd[POWEROFF_CMD_PATH_LEN] = "/sbin/poweroff";
static const char reboot_cmd[] = "/sbin/reboot";

// The power-off command found no handler and halted instead.
static bool poweroff_fallback_to_halt;
static bool poweroff_force;

enum hw_protection_action hw_protection_default = HWPROT_ACT_SHUTDOWN;

DEFINE_MUTEX(system_transition_mutex);

void (*pm_power_off)();

static BLOCKING_NOTIFIER_HEAD(reboot_notifier_list);
static BLOCKING_NOTIFIER_HEAD(restart_prep_handler_list);
static BLOCKING_NOTIFIER_HEAD(power_off_prep_handler_list);
static ATOMIC_NOTIFIER_HEAD(restart_handler_list);
static ATOMIC_NOTIFIER_HEAD(power_off_handler_list);

struct sys_off_handler {
	notifier_entry nb;
	int (*sys_off_cb)(sys_off_data *data);
	void *cb_data;
	enum sys_off_mode mode;
	bool blocking;
	void *list;
	device *dev;
};

// The one handler at the platform priority needs no allocation.
static sys_off_handler platform_sys_off_handler;

int register_reboot_notifier(notifier_entry *nb)
{
	return blocking_notifier_chain_register(&reboot_notifier_list, nb);
}

int unregister_reboot_notifier(notifier_entry *nb)
{
	return blocking_notifier_chain_unregister(&reboot_notifier_list, nb);
}

static void devm_unregister_reboot_notifier(void *data)
{
	WARN_ON(unregister_reboot_notifier(static_cast<notifier_entry *>(data)));
}

int devm_register_reboot_notifier(device *dev, notifier_entry *nb)
{
	int ret = register_reboot_notifier(nb);

	if (ret)
		return ret;
	return devm_add_action_or_reset(dev, devm_unregister_reboot_notifier, nb);
}

int register_restart_handler(notifier_entry *nb)
{
	return atomic_notifier_chain_register(&restart_handler_list, nb);
}

int unregister_restart_handler(notifier_entry *nb)
{
	return atomic_notifier_chain_unregister(&restart_handler_list, nb);
}

void do_kernel_restart(char *command)
{
	atomic_notifier_call_chain(&restart_handler_list, static_cast<unsigned long>(reboot_mode),
				   command);
}

void migrate_to_reboot_cpu()
{
	int cpu = reboot_cpu;

	if (!cpu_online(static_cast<unsigned int>(cpu)))
		cpu = static_cast<int>(cpumask_first(cpu_online_mask));

	// Nobody may move the shut-down off the CPU that performs it.
	get_current()->flags |= TASK_NO_SETAFFINITY;
	set_cpus_allowed_ptr(get_current(), cpumask_of(static_cast<unsigned int>(cpu)));
}

static void kernel_shutdown_prepare(unsigned long event, system_states state, char *command)
{
	blocking_notifier_call_chain(&reboot_notifier_list, event, command);
	system_state = state;
	usermodehelper_disable();
	device_shutdown();
}

void kernel_restart(char *command)
{
	kernel_shutdown_prepare(SYS_RESTART, SYSTEM_RESTART, command);
	blocking_notifier_call_chain(&restart_prep_handler_list, 0, nullptr);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	if (!command)
		pr_emerg("Restarting system\n");
	else
		pr_emerg("Restarting system with command '%s'\n", command);
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_restart(command);
}

void kernel_halt()
{
	kernel_shutdown_prepare(SYS_HALT, SYSTEM_HALT, nullptr);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	if (poweroff_fallback_to_halt)
		pr_emerg("Power off not available: System halted instead\n");
	else
		pr_emerg("System halted\n");
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_halt();
}

void kernel_power_off()
{
	kernel_shutdown_prepare(SYS_POWER_OFF, SYSTEM_POWER_OFF, nullptr);
	blocking_notifier_call_chain(&power_off_prep_handler_list, 0, nullptr);
	migrate_to_reboot_cpu();
	syscore_shutdown();
	pr_emerg("Power down\n");
	pr_flush(1000, true);
	kmsg_dump(KMSG_DUMP_SHUTDOWN);
	machine_power_off();
}

void emergency_restart()
{
	kmsg_dump(KMSG_DUMP_EMERG);
	system_state = SYSTEM_RESTART;
	machine_restart(nullptr);
}

// Sys-off handlers.

static int sys_off_notify(notifier_entry *nb, unsigned long mode, void *cmd)
{
	sys_off_handler *handler = container_of(nb, &sys_off_handler::nb);
	sys_off_data data = {
		.mode = mode,
		.cb_data = handler->cb_data,
		.cmd = static_cast<const char *>(cmd),
		.dev = handler->dev,
	};

	return handler->sys_off_cb(&data);
}

static sys_off_handler *alloc_sys_off_handler(int priority)
{
	if (priority == SYS_OFF_PRIO_PLATFORM) {
		if (platform_sys_off_handler.cb_data)
			return ERR_PTR<sys_off_handler>(-EBUSY);
		return &platform_sys_off_handler;
	}

	// Late in a shut-down the caller may no longer sleep.
	gfp_t flags = system_state > SYSTEM_RUNNING ? GFP_ATOMIC : GFP_KERNEL;
	auto *handler = static_cast<sys_off_handler *>(kzalloc(sizeof(sys_off_handler), flags));
	if (!handler)
		return ERR_PTR<sys_off_handler>(-ENOMEM);
	return handler;
}

static void free_sys_off_handler(sys_off_handler *handler)
{
	if (handler == &platform_sys_off_handler)
		memset(handler, 0, sizeof(*handler));
	else
		kfree(handler);
}

sys_off_handler *register_sys_off_handler(sys_off_mode mode, int priority,
					  int (*callback)(sys_off_data *data), void *cb_data)
{
	sys_off_handler *handler = alloc_sys_off_handler(priority);
	int err;

	if (IS_ERR(handler))
		return handler;

	switch (mode) {
	case SYS_OFF_MODE_POWER_OFF_PREPARE:
		handler->list = &power_off_prep_handler_list;
		handler->blocking = true;
		break;
	case SYS_OFF_MODE_POWER_OFF:
		handler->list = &power_off_handler_list;
		break;
	case SYS_OFF_MODE_RESTART_PREPARE:
		handler->list = &restart_prep_handler_list;
		handler->blocking = true;
		break;
	case SYS_OFF_MODE_RESTART:
		handler->list = &restart_handler_list;
		break;
	default:
		free_sys_off_handler(handler);
		return ERR_PTR<sys_off_handler>(-EINVAL);
	}

	handler->nb.callback = sys_off_notify;
	handler->nb.priority = priority;
	handler->sys_off_cb = callback;
	handler->cb_data = cb_data;
	handler->mode = mode;

	// Several handlers may share the default priority; any other one is a
	// claim to run at that exact point of the walk.
	if (handler->blocking) {
		auto *list = static_cast<blocking_notifier_chain *>(handler->list);
		if (priority == SYS_OFF_PRIO_DEFAULT)
			err = blocking_notifier_chain_register(list, &handler->nb);
		else
			err = blocking_notifier_chain_register_unique_prio(list, &handler->nb);
	} else {
		auto *list = static_cast<atomic_notifier_chain *>(handler->list);
		if (priority == SYS_OFF_PRIO_DEFAULT)
			err = atomic_notifier_chain_register(list, &handler->nb);
		else
			err = atomic_notifier_chain_register_unique_prio(list, &handler->nb);
	}

	if (err) {
		free_sys_off_handler(handler);
		return ERR_PTR<sys_off_handler>(err);
	}
	return handler;
}

void unregister_sys_off_handler(sys_off_handler *handler)
{
	int err;

	if (IS_ERR_OR_NULL(handler))
		return;

	if (handler->blocking)
		err = blocking_notifier_chain_unregister(static_cast<blocking_notifier_chain *>(handler->list),
							 &handler->nb);
	else
		err = atomic_notifier_chain_unregister(static_cast<atomic_notifier_chain *>(handler->list),
						       &handler->nb);

	// The handler was not on its chain: something freed or corrupted it.
	WARN_ON(err);
	free_sys_off_handler(handler);
}

static void devm_unregister_sys_off_handler(void *data)
{
	unregister_sys_off_handler(static_cast<sys_off_handler *>(data));
}

int devm_register_sys_off_handler(device *dev, sys_off_mode mode, int priority,
				  int (*callback)(sys_off_data *data), void *cb_data)
{
	sys_off_handler *handler = register_sys_off_handler(mode, priority, callback, cb_data);

	if (IS_ERR(handler))
		return static_cast<int>(PTR_ERR(handler));
	handler->dev = dev;
	return devm_add_action_or_reset(dev, devm_unregister_sys_off_handler, handler);
}

int devm_register_power_off_handler(device *dev, int (*callback)(sys_off_data *data), void *cb_data)
{
	return devm_register_sys_off_handler(dev, SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_DEFAULT,
					     callback, cb_data);
}

int devm_register_restart_handler(device *dev, int (*callback)(sys_off_data *data), void *cb_data)
{
	return devm_register_sys_off_handler(dev, SYS_OFF_MODE_RESTART, SYS_OFF_PRIO_DEFAULT,
					     callback, cb_data);
}

static sys_off_handler *platform_power_off_handler;

static int platform_power_off_notify(sys_off_data *data)
{
	reinterpret_cast<void (*)()>(data->cb_data)();
	return NOTIFY_DONE;
}

int register_platform_power_off(void (*power_off)())
{
	sys_off_handler *handler = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_PLATFORM,
							    platform_power_off_notify,
							    reinterpret_cast<void *>(power_off));

	if (IS_ERR(handler))
		return static_cast<int>(PTR_ERR(handler));
	platform_power_off_handler = handler;
	return 0;
}

void unregister_platform_power_off(void (*power_off)())
{
	if (platform_power_off_handler &&
	    platform_power_off_handler->cb_data == reinterpret_cast<void *>(power_off)) {
		unregister_sys_off_handler(platform_power_off_handler);
		platform_power_off_handler = nullptr;
	}
}

static int legacy_pm_power_off(sys_off_data *)
{
	if (pm_power_off)
		pm_power_off();
	return NOTIFY_DONE;
}

bool kernel_can_power_off()
{
	return !atomic_notifier_call_chain_is_empty(&power_off_handler_list) || pm_power_off;
}

void do_kernel_power_off()
{
	sys_off_handler *sys_off = nullptr;

	// The legacy hook takes part in the walk for its duration only.
	if (pm_power_off)
		sys_off = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_DEFAULT,
						   legacy_pm_power_off, nullptr);
	atomic_notifier_call_chain(&power_off_handler_list, 0, nullptr);
	unregister_sys_off_handler(sys_off);
}

// Orderly shut-downs and hardware protection.

static int run_cmd(const char *cmd)
{
	static char *envp[] = { const_cast<char *>("HOME=/"),
				      const_cast<char *>("PATH=/sbin:/bin:/usr/sbin:/usr/bin"), nullptr };
	char **argv = argv_split(GFP_KERNEL, cmd, nullptr);
	int ret;

	if (!argv)
		return -ENOMEM;
	ret = call_usermodehelper(argv[0], argv, envp, UMH_WAIT_EXEC);
	argv_free(argv);
	return ret;
}

static void poweroff_work_func(work_item *)
{
	int ret = run_cmd(poweroff_cmd);

	if (ret && poweroff_force) {
		pr_warn("Failed to start orderly shutdown: forcing the issue\n");
		// Nothing more can be written once the power is cut; try to flush now.
		emergency_sync();
		kernel_power_off();
	}
}

static void reboot_work_func(work_item *)
{
	int ret = run_cmd(reboot_cmd);

	if (ret) {
		pr_warn("Failed to start orderly reboot: forcing the issue\n");
		emergency_sync();
		kernel_restart(nullptr);
	}
}

static work_item poweroff_work = { WORK_DATA_INIT, LIST_HEAD_INIT(poweroff_work.entry), poweroff_work_func };
static work_item reboot_work = { WORK_DATA_INIT, LIST_HEAD_INIT(reboot_work.entry), reboot_work_func };

void orderly_poweroff(bool force)
{
	if (force)
		poweroff_force = true;
	schedule_work(&poweroff_work);
}

void orderly_reboot()
{
	schedule_work(&reboot_work);
}

const char *hw_protection_action_str(enum hw_protection_action action)
{
	switch (action) {
	case HWPROT_ACT_SHUTDOWN:
		return "shutdown";
	case HWPROT_ACT_REBOOT:
		return "reboot";
	default:
		return "undefined";
	}
}

static enum hw_protection_action hw_failure_emergency_action;

static void hw_failure_emergency_action_func(work_item *)
{
	const char *action_str = hw_protection_action_str(hw_failure_emergency_action);

	pr_emerg("Hardware protection timed-out. Trying forced %s\n", action_str);

	// Either call returns only when the machine is still up.
	if (hw_failure_emergency_action == HWPROT_ACT_REBOOT)
		kernel_restart(nullptr);
	else
		kernel_power_off();

	pr_emerg("Hardware protection %s failed. Trying emergency restart\n", action_str);
	emergency_restart();
}

static delayed_work hw_failure_emergency_action_work;
static atomic_t hw_protection_allow_proceed = ATOMIC_INIT(1);

void __hw_protection_trigger(const char *reason, int ms_until_forced, enum hw_protection_action action)
{
	if (action == HWPROT_ACT_DEFAULT)
		action = hw_protection_default;

	pr_emerg("HARDWARE PROTECTION %s (%s)\n", hw_protection_action_str(action), reason);

	// The first event decides; later ones only report.
	if (!atomic_dec_and_test(&hw_protection_allow_proceed))
		return;

	if (ms_until_forced > 0) {
		hw_failure_emergency_action = action;
		schedule_delayed_work(&hw_failure_emergency_action_work,
				      msecs_to_jiffies(static_cast<unsigned int>(ms_until_forced)));
	}

	if (action == HWPROT_ACT_REBOOT)
		orderly_reboot();
	else
		orderly_poweroff(true);
}

static int __init reboot_work_init()
{
	INIT_DELAYED_WORK(&hw_failure_emergency_action_work, hw_failure_emergency_action_func);
	return 0;
}
core_initcall(reboot_work_init);

// Options.

int reboot_setup(char *str)
{
	for (;;) {
		enum reboot_mode *mode = &reboot_mode;

		// "panic_" sets the mode of a restart after a panic only.
		if (!strncmp(str, "panic_", 6)) {
			mode = &panic_reboot_mode;
			str += 6;
		}

		switch (*str) {
		case 'w':
			*mode = REBOOT_WARM;
			break;
		case 'c':
			*mode = REBOOT_COLD;
			break;
		case 'h':
			*mode = REBOOT_HARD;
			break;
		case 's': {
			// "s" followed by a CPU number, optionally as "smp<N>"; else soft.
			const char *digits = str + 1;
			if (digits[0] == 'm' && digits[1] == 'p')
				digits += 2;
			if (isdigit(*digits)) {
				int cpu = static_cast<int>(simple_strtoul(digits, nullptr, 0));
				if (cpu >= static_cast<int>(num_possible_cpus()))
					pr_err("Ignoring the CPU number in reboot= option. "
					       "CPU %d exceeds possible cpu number %d\n",
					       cpu, num_possible_cpus());
				else
					reboot_cpu = cpu;
			} else {
				*mode = REBOOT_SOFT;
			}
			break;
		}
		case 'g':
			*mode = REBOOT_GPIO;
			break;
		case 'b':
		case 'a':
		case 'k':
		case 't':
		case 'e':
		case 'p':
			reboot_type = *str;
			break;
		case 'f':
			reboot_force = 1;
			break;
		default:
			break;
		}

		str = strchr(str, ',');
		if (!str)
			break;
		str++;
	}
	return 1;
}
__setup("reboot=", reboot_setup);

static int hw_protection_action_parse(const char *str, enum hw_protection_action *action)
{
	if (sysfs_streq(str, "shutdown"))
		*action = HWPROT_ACT_SHUTDOWN;
	else if (sysfs_streq(str, "reboot"))
		*action = HWPROT_ACT_REBOOT;
	else
		return -EINVAL;
	return 0;
}

int hw_protection_setup(char *str)
{
	hw_protection_action_parse(str, &hw_protection_default);
	return 1;
}
__setup("hw_protection=", hw_protection_setup);

// The texts and write rules of the files under /sys/kernel/reboot.

static const char *const reboot_mode_names[] = { "cold", "warm", "hard", "soft", "gpio" };

ssize_t reboot_mode_show(char *buf)
{
	const char *val = "undefined";

	if (reboot_mode >= REBOOT_COLD && reboot_mode <= REBOOT_GPIO)
		val = reboot_mode_names[reboot_mode];
	return sprintf(buf, "%s\n", val);
}

ssize_t reboot_mode_store(const char *buf, size_t count)
{
	if (!capable(CAP_SYS_BOOT))
		return -EPERM;

	// Only the first four characters count: "gpiox" is "gpio".
	for (int i = REBOOT_COLD; i <= REBOOT_GPIO; i++) {
		if (!strncmp(buf, reboot_mode_names[i], 4)) {
			reboot_mode = static_cast<enum reboot_mode>(i);
			return static_cast<ssize_t>(count);
		}
	}
	return -EINVAL;
}

ssize_t reboot_cpu_show(char *buf)
{
	return sprintf(buf, "%d\n", reboot_cpu);
}

ssize_t reboot_cpu_store(const char *buf, size_t count)
{
	int cpunum;
	int rc;

	if (!capable(CAP_SYS_BOOT))
		return -EPERM;

	rc = kstrtoint(buf, 0, &cpunum);
	if (rc)
		return rc;

	// A negative number is no CPU either: the restart would look it up.
	if (cpunum < 0 || cpunum >= static_cast<int>(num_possible_cpus()))
		return -ERANGE;

	reboot_cpu = cpunum;
	return static_cast<ssize_t>(count);
}

ssize_t hw_protection_show(char *buf)
{
	return sprintf(buf, "%s\n", hw_protection_action_str(hw_protection_default));
}

ssize_t hw_protection_store(const char *buf, size_t count)
{
	if (!capable(CAP_SYS_ADMIN))
		return -EPERM;

	int ret = hw_protection_action_parse(buf, &hw_protection_default);
	if (ret)
		return ret;
	return static_cast<ssize_t>(count);
}

// The reboot system call.

extern "C" long sys_reboot(int magic1, int magic2, unsigned int cmd, void __user *arg)
{
	char buffer[256];

	if (!capable(CAP_SYS_BOOT))
		return -EPERM;

	if (static_cast<unsigned int>(magic1) != REBOOT_MAGIC1 ||
	    (static_cast<unsigned int>(magic2) != REBOOT_MAGIC2 &&
	     static_cast<unsigned int>(magic2) != REBOOT_MAGIC2A &&
	     static_cast<unsigned int>(magic2) != REBOOT_MAGIC2B &&
	     static_cast<unsigned int>(magic2) != REBOOT_MAGIC2C))
		return -EINVAL;

	// A pid namespace of its own handles the call for its members.
	if (task_active_pid_ns(get_current()) != &init_pid_ns) {
		int ret = reboot_pid_ns(task_active_pid_ns(get_current()), cmd);
		if (ret)
			return ret;
	}

	if (cmd == REBOOT_CMD_POWER_OFF && !kernel_can_power_off()) {
		poweroff_fallback_to_halt = true;
		cmd = REBOOT_CMD_HALT;
	}

	mutex_guard guard(&system_transition_mutex);
	switch (cmd) {
	case REBOOT_CMD_RESTART:
		kernel_restart(nullptr);
	case REBOOT_CMD_CAD_ON:
		C_A_D = 1;
		return 0;
	case REBOOT_CMD_CAD_OFF:
		C_A_D = 0;
		return 0;
	case REBOOT_CMD_HALT:
		kernel_halt();
	case REBOOT_CMD_POWER_OFF:
		kernel_power_off();
	case REBOOT_CMD_RESTART2: {
		// Up to 255 bytes of text; a longer one is cut.
		long len = strnlen_user(static_cast<const char __user *>(arg), sizeof(buffer));
		if (len <= 0)
			return -EFAULT;
		size_t n = min(static_cast<size_t>(len), sizeof(buffer) - 1);
		if (copy_from_user(buffer, arg, n))
			return -EFAULT;
		buffer[n] = '\0';
		kernel_restart(buffer);
	}
	default:
		return -EINVAL;
	}
}
