// Restart and power-off: the "reboot=" table, sys-off handler priorities and
// chains, the /sys/kernel/reboot write rules, the reboot call's guards and the
// order of a restart. Native only: the restart paths are left by longjmp.
#include <gtest/gtest.h>

#include <setjmp.h>
#include <string>
#include <test_support.h>
#include <vorna/capability.h>
#include <vorna/cpu.h>
#include <vorna/cpumask.h>
#include <vorna/device.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/mm.h>
#include <vorna/kernel.h>
#include <vorna/kmsg_dump.h>
#include <vorna/mutex.h>
#include <vorna/notifier.h>
#include <vorna/pid_namespace.h>
#include <vorna/printk.h>
#include <vorna/reboot.h>
#include <vorna/sched.h>
#include <vorna/start.h>
#include <vorna/string.h>
#include <vorna/syscalls.h>
#include <vorna/syscore_ops.h>
#include <vorna/umh.h>
#include <vorna/workqueue.h>
#include <warn_record.h>

#include "kernel/internals.h"

int system_state = SYSTEM_RUNNING;
// Two possible CPUs (the test marks CPU 1 possible); the work queues are never
// followed, only queued to.
unsigned int nr_cpu_ids = 2;
workqueue *system_wq;
// The string helpers' file reaches these for its quoting helpers, which the
// reboot code never uses.
int get_cmdline(task_struct *, char *, int) { return 0; }
char *file_path(file *, char *, int) { return nullptr; }

namespace {

std::string trace;
bool privileged = true;
jmp_buf machine_done;

}

// What the shut-down paths call, recorded in order.
bool capable(int) { return privileged; }
void device_shutdown() { trace += "devices "; }
void syscore_shutdown() { trace += "syscore "; }
int usermodehelper_disable() { trace += "umh-off "; return 0; }
int call_usermodehelper(const char *, char **, char **, int) { return -ENOSYS; }
void emergency_sync() { trace += "sync "; }
void kmsg_dump_desc(kmsg_dump_reason reason, const char *) { trace += "dump" + std::to_string(reason) + " "; }
bool pr_flush(int, bool) { return true; }
int set_cpus_allowed_ptr(task_struct *, const cpumask *mask)
{
	trace += "cpu" + std::to_string(cpumask_first(mask)) + " ";
	return 0;
}
pid_namespace *task_active_pid_ns(task_struct *) { return &init_pid_ns; }
pid_namespace init_pid_ns;
int reboot_pid_ns(pid_namespace *, int) { return -EINVAL; }
bool queue_work_on(int, workqueue *, work_item *) { return true; }
bool queue_delayed_work_on(int, workqueue *, delayed_work *, unsigned long) { return true; }
void delayed_work_timer_fn(timer_list *) {}
void timer_init_key(timer_list *, void (*)(timer_list *), unsigned int, const char *, lock_class_key *) {}

[[noreturn]] void machine_restart(char *command)
{
	trace += std::string("restart(") + (command ? command : "-") + ") ";
	longjmp(machine_done, 1);
}
[[noreturn]] void machine_halt()
{
	trace += "halt ";
	longjmp(machine_done, 1);
}
[[noreturn]] void machine_power_off()
{
	trace += "poweroff ";
	longjmp(machine_done, 1);
}

namespace {

class Reboot : public ::testing::Test {
protected:
	void SetUp() override
	{
		trace.clear();
		privileged = true;
		reboot_mode = REBOOT_COLD;
		panic_reboot_mode = REBOOT_UNDEFINED;
		reboot_cpu = 0;
		reboot_type = 0;
		reboot_force = 0;
		set_cpu_possible(1, true);
		test_log_clear();
		warn_count = 0;
	}
};

TEST_F(Reboot, OptionTable)
{
	struct row {
		const char *option;
		enum reboot_mode mode, panic_mode;
		int cpu;
		char type;
		int force;
	} rows[] = {
		{ "panic_warm", REBOOT_COLD, REBOOT_WARM, 0, 0, 0 },
		{ "w", REBOOT_WARM, REBOOT_UNDEFINED, 0, 0, 0 },
		{ "hard", REBOOT_HARD, REBOOT_UNDEFINED, 0, 0, 0 },
		{ "gpio", REBOOT_GPIO, REBOOT_UNDEFINED, 0, 0, 0 },
		{ "s", REBOOT_SOFT, REBOOT_UNDEFINED, 0, 0, 0 },
		{ "s1", REBOOT_COLD, REBOOT_UNDEFINED, 1, 0, 0 },
		{ "smp1", REBOOT_COLD, REBOOT_UNDEFINED, 1, 0, 0 },
		{ "s2", REBOOT_COLD, REBOOT_UNDEFINED, 0, 0, 0 },	// only CPUs 0 and 1 exist
		{ "panic_s", REBOOT_COLD, REBOOT_SOFT, 0, 0, 0 },
		{ "w,panic_h,f,b", REBOOT_WARM, REBOOT_HARD, 0, 'b', 1 },
		{ "x,q,warm", REBOOT_WARM, REBOOT_UNDEFINED, 0, 0, 0 },	// unknown letters skipped
		{ "e", REBOOT_COLD, REBOOT_UNDEFINED, 0, 'e', 0 },
	};

	for (const row &r : rows) {
		SetUp();
		char buf[32];
		strcpy(buf, r.option);
		EXPECT_EQ(reboot_setup(buf), 1) << r.option;
		EXPECT_EQ(reboot_mode, r.mode) << r.option;
		EXPECT_EQ(panic_reboot_mode, r.panic_mode) << r.option;
		EXPECT_EQ(reboot_cpu, r.cpu) << r.option;
		EXPECT_EQ(reboot_type, r.type) << r.option;
		EXPECT_EQ(reboot_force, r.force) << r.option;
		if (!strcmp(r.option, "s2"))
			EXPECT_STREQ(test_log_text(), "reboot: Ignoring the CPU number in reboot= option. "
						      "CPU 2 exceeds possible cpu number 2\n");
	}
}

TEST_F(Reboot, HwProtectionOption)
{
	char reboot_[] = "reboot", bogus[] = "bogus", shutdown[] = "shutdown";
	char buf[32];

	hw_protection_setup(reboot_);
	EXPECT_EQ(hw_protection_show(buf), 7);
	EXPECT_STREQ(buf, "reboot\n");
	hw_protection_setup(bogus);
	hw_protection_show(buf);
	EXPECT_STREQ(buf, "reboot\n");
	hw_protection_setup(shutdown);
	hw_protection_show(buf);
	EXPECT_STREQ(buf, "shutdown\n");
}

TEST_F(Reboot, SysfsWriteRules)
{
	char buf[32];

	EXPECT_EQ(reboot_mode_store("gpio", 4), 4);
	EXPECT_EQ(reboot_mode, REBOOT_GPIO);
	reboot_mode = REBOOT_COLD;
	EXPECT_EQ(reboot_mode_store("gpiox\n", 6), 6);	// four characters count
	EXPECT_EQ(reboot_mode, REBOOT_GPIO);
	EXPECT_EQ(reboot_mode_store("war", 3), -EINVAL);
	EXPECT_EQ(reboot_mode_store("warm\n", 5), 5);
	reboot_mode_show(buf);
	EXPECT_STREQ(buf, "warm\n");
	reboot_mode = REBOOT_UNDEFINED;
	reboot_mode_show(buf);
	EXPECT_STREQ(buf, "undefined\n");

	EXPECT_EQ(reboot_cpu_store("1\n", 2), 2);
	EXPECT_EQ(reboot_cpu, 1);
	EXPECT_EQ(reboot_cpu_store("2", 1), -ERANGE);
	// A negative number is no CPU either.
	EXPECT_EQ(reboot_cpu_store("-1", 2), -ERANGE);
	EXPECT_EQ(reboot_cpu_store("one", 3), -EINVAL);
	EXPECT_EQ(reboot_cpu, 1);
	EXPECT_EQ(reboot_cpu_show(buf), 2);
	EXPECT_STREQ(buf, "1\n");

	EXPECT_EQ(hw_protection_store("reboot\n", 7), 7);
	EXPECT_EQ(hw_protection_store("rebootx", 7), -EINVAL);
	hw_protection_show(buf);
	EXPECT_STREQ(buf, "reboot\n");

	privileged = false;
	EXPECT_EQ(reboot_mode_store("soft", 4), -EPERM);
	EXPECT_EQ(reboot_cpu_store("0", 1), -EPERM);
	EXPECT_EQ(hw_protection_store("shutdown", 8), -EPERM);
	EXPECT_EQ(reboot_mode, REBOOT_UNDEFINED);
	EXPECT_EQ(reboot_cpu, 1);
}

std::string handler_calls;

int record_handler(sys_off_data *data)
{
	handler_calls += static_cast<const char *>(data->cb_data);
	handler_calls += "(" + std::to_string(data->mode) + ") ";
	return NOTIFY_DONE;
}

TEST_F(Reboot, SysOffPriorities)
{
	handler_calls.clear();
	sys_off_handler *a = register_sys_off_handler(SYS_OFF_MODE_RESTART, 100, record_handler,
						      const_cast<char *>("a"));
	ASSERT_FALSE(IS_ERR(a));
	sys_off_handler *b = register_sys_off_handler(SYS_OFF_MODE_RESTART, 100, record_handler,
						      const_cast<char *>("b"));
	EXPECT_EQ(PTR_ERR(b), -EBUSY);
	sys_off_handler *c = register_sys_off_handler(SYS_OFF_MODE_RESTART, SYS_OFF_PRIO_DEFAULT,
						      record_handler, const_cast<char *>("c"));
	sys_off_handler *d = register_sys_off_handler(SYS_OFF_MODE_RESTART, SYS_OFF_PRIO_DEFAULT,
						      record_handler, const_cast<char *>("d"));
	ASSERT_FALSE(IS_ERR(c));
	ASSERT_FALSE(IS_ERR(d));
	EXPECT_EQ(PTR_ERR(register_sys_off_handler(static_cast<sys_off_mode>(4), 0, record_handler, nullptr)),
		  -EINVAL);

	// Higher priority first; equal ones in registration order; the mode as event.
	reboot_mode = REBOOT_WARM;
	do_kernel_restart(nullptr);
	EXPECT_EQ(handler_calls, "a(1) c(1) d(1) ");

	unregister_sys_off_handler(a);
	unregister_sys_off_handler(c);
	unregister_sys_off_handler(d);
	unregister_sys_off_handler(ERR_PTR<sys_off_handler>(-EBUSY));	// ignored
	unregister_sys_off_handler(nullptr);
	handler_calls.clear();
	do_kernel_restart(nullptr);
	EXPECT_EQ(handler_calls, "");
	EXPECT_EQ(warn_count, 0u);
}

int platform_calls;
void platform_off() { platform_calls++; }
void other_off() {}

TEST_F(Reboot, PowerOffHandlersAndPlatform)
{
	handler_calls.clear();
	platform_calls = 0;
	EXPECT_FALSE(kernel_can_power_off());

	ASSERT_EQ(register_platform_power_off(platform_off), 0);
	EXPECT_EQ(register_platform_power_off(other_off), -EBUSY);
	sys_off_handler *h = register_sys_off_handler(SYS_OFF_MODE_POWER_OFF, SYS_OFF_PRIO_DEFAULT,
						      record_handler, const_cast<char *>("p"));
	ASSERT_FALSE(IS_ERR(h));
	EXPECT_TRUE(kernel_can_power_off());

	// The platform handler has the lowest priority: it runs last.
	do_kernel_power_off();
	EXPECT_EQ(handler_calls, "p(0) ");
	EXPECT_EQ(platform_calls, 1);

	unregister_platform_power_off(other_off);	// not the registered one: kept
	do_kernel_power_off();
	EXPECT_EQ(platform_calls, 2);
	unregister_platform_power_off(platform_off);
	unregister_sys_off_handler(h);
	EXPECT_FALSE(kernel_can_power_off());
	ASSERT_EQ(register_platform_power_off(other_off), 0);
	unregister_platform_power_off(other_off);
}

std::string notified;

int reboot_note(notifier_entry *, unsigned long event, void *data)
{
	notified = std::to_string(event) + ":" + (data ? static_cast<const char *>(data) : "-");
	trace += "notify ";
	return NOTIFY_DONE;
}

TEST_F(Reboot, RestartOrder)
{
	notifier_entry nb = { reboot_note, nullptr, 0 };
	ASSERT_EQ(register_reboot_notifier(&nb), 0);
	sys_off_handler *prep = register_sys_off_handler(SYS_OFF_MODE_RESTART_PREPARE, SYS_OFF_PRIO_DEFAULT,
							 [](sys_off_data *) {
								 trace += "prepare ";
								 return NOTIFY_DONE;
							 },
							 nullptr);
	ASSERT_FALSE(IS_ERR(prep));
	set_cpu_online(1, true);
	reboot_cpu = 1;
	char cmd[] = "again";

	if (!setjmp(machine_done))
		kernel_restart(cmd);
	EXPECT_EQ(trace, "notify umh-off devices prepare cpu1 syscore dump4 restart(again) ");
	EXPECT_EQ(notified, "1:again");
	EXPECT_EQ(system_state, SYSTEM_RESTART);
	EXPECT_NE(strstr(test_log_text(), "reboot: Restarting system with command 'again'\n"), nullptr);

	// The reboot CPU offline: the first online one does it.
	trace.clear();
	set_cpu_online(1, false);
	if (!setjmp(machine_done))
		kernel_halt();
	EXPECT_EQ(trace, "notify umh-off devices cpu0 syscore dump4 halt ");
	EXPECT_EQ(notified, "2:-");
	EXPECT_EQ(system_state, SYSTEM_HALT);
	EXPECT_NE(strstr(test_log_text(), "reboot: System halted\n"), nullptr);

	unregister_sys_off_handler(prep);
	unregister_reboot_notifier(&nb);
	system_state = SYSTEM_RUNNING;
}

long reboot_call(unsigned int magic1, unsigned int magic2, unsigned int cmd, void *arg = nullptr)
{
	return sys_reboot(static_cast<int>(magic1), static_cast<int>(magic2), cmd, arg);
}

TEST_F(Reboot, SystemCallGuards)
{
	EXPECT_EQ(reboot_call(REBOOT_MAGIC1, 0x12345678, REBOOT_CMD_CAD_ON), -EINVAL);
	EXPECT_EQ(reboot_call(0xfee1deac, REBOOT_MAGIC2, REBOOT_CMD_CAD_ON), -EINVAL);
	EXPECT_EQ(reboot_call(REBOOT_MAGIC1, REBOOT_MAGIC2, 0x11111111), -EINVAL);

	for (unsigned int magic2 : { REBOOT_MAGIC2, REBOOT_MAGIC2A, REBOOT_MAGIC2B, REBOOT_MAGIC2C }) {
		EXPECT_EQ(reboot_call(REBOOT_MAGIC1, magic2, REBOOT_CMD_CAD_OFF), 0);
		EXPECT_EQ(C_A_D, 0);
		EXPECT_EQ(reboot_call(REBOOT_MAGIC1, magic2, REBOOT_CMD_CAD_ON), 0);
		EXPECT_EQ(C_A_D, 1);
	}

	// The capability is checked before the guard words.
	privileged = false;
	EXPECT_EQ(reboot_call(REBOOT_MAGIC1, 0, REBOOT_CMD_CAD_OFF), -EPERM);
	EXPECT_EQ(C_A_D, 1);
}

TEST_F(Reboot, SystemCallRestartWithCommandAndPowerOffFallback)
{
	// A 300-byte command restarts with its first 255 bytes.
	char text[301];
	memset(text, 'x', 300);
	text[300] = '\0';
	if (!setjmp(machine_done))
		reboot_call(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_RESTART2, text);
	mutex_unlock(&system_transition_mutex);	// left by the restart that "never returned"
	EXPECT_EQ(trace, "umh-off devices cpu0 syscore dump4 restart(" + std::string(255, 'x') + ") ");

	// No power-off handler: a power-off halts instead, and says so.
	trace.clear();
	test_log_clear();
	if (!setjmp(machine_done))
		reboot_call(REBOOT_MAGIC1, REBOOT_MAGIC2, REBOOT_CMD_POWER_OFF);
	mutex_unlock(&system_transition_mutex);
	EXPECT_EQ(trace, "umh-off devices cpu0 syscore dump4 halt ");
	EXPECT_NE(strstr(test_log_text(), "reboot: Power off not available: System halted instead\n"), nullptr);
	system_state = SYSTEM_RUNNING;
}

}
