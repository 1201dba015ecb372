// Restarting, halting and powering off the machine.
#pragma once

#include <vorna/types.h>

struct device;
struct notifier_entry;
struct pid;

// Events of the reboot notifier chain.
constexpr unsigned long SYS_DOWN = 0x0001;	// restart
constexpr unsigned long SYS_RESTART = SYS_DOWN;
constexpr unsigned long SYS_HALT = 0x0002;
constexpr unsigned long SYS_POWER_OFF = 0x0003;

enum reboot_mode : int {
	REBOOT_UNDEFINED = -1,
	REBOOT_COLD = 0,
	REBOOT_WARM = 1,
	REBOOT_HARD = 2,
	REBOOT_SOFT = 3,
	REBOOT_GPIO = 4,
};

extern enum reboot_mode reboot_mode;
// The CPU that performs the restart.
extern int reboot_cpu;

// Guard words and commands of the reboot system call (user ABI).
constexpr unsigned int REBOOT_MAGIC1 = 0xfee1dead;
constexpr unsigned int REBOOT_MAGIC2 = 0x28121969;
constexpr unsigned int REBOOT_MAGIC2A = 0x05121996;
constexpr unsigned int REBOOT_MAGIC2B = 0x16041998;
constexpr unsigned int REBOOT_MAGIC2C = 0x20112000;

constexpr unsigned int REBOOT_CMD_RESTART = 0x01234567;
constexpr unsigned int REBOOT_CMD_HALT = 0xcdef0123;
constexpr unsigned int REBOOT_CMD_CAD_ON = 0x89abcdef;
constexpr unsigned int REBOOT_CMD_CAD_OFF = 0x00000000;
constexpr unsigned int REBOOT_CMD_POWER_OFF = 0x4321fedc;
constexpr unsigned int REBOOT_CMD_RESTART2 = 0xa1b2c3d4;

// The machine's last steps, after the generic shut-down has run.
[[noreturn]] void machine_restart(char *command);
[[noreturn]] void machine_halt();
[[noreturn]] void machine_power_off();

[[noreturn]] void kernel_restart(char *command);
[[noreturn]] void kernel_halt();
[[noreturn]] void kernel_power_off();
// Restarts at once, without notifiers or device shut-down (panics, emergencies).
[[noreturn]] void emergency_restart();

[[nodiscard]] int register_reboot_notifier(notifier_entry *nb);
int unregister_reboot_notifier(notifier_entry *nb);
[[nodiscard]] int devm_register_reboot_notifier(device *dev, notifier_entry *nb);

// Restart handlers run with the reboot mode as event and the command as data; the
// first that resets the board wins. Priority 128 is the usual one for a board's
// own reset.
[[nodiscard]] int register_restart_handler(notifier_entry *nb);
int unregister_restart_handler(notifier_entry *nb);
void do_kernel_restart(char *command);

// Sys-off handlers: the registry behind the power-off and restart chains.
enum sys_off_mode : int {
	SYS_OFF_MODE_POWER_OFF_PREPARE = 0,
	SYS_OFF_MODE_POWER_OFF = 1,
	SYS_OFF_MODE_RESTART_PREPARE = 2,
	SYS_OFF_MODE_RESTART = 3,
};

constexpr int SYS_OFF_PRIO_PLATFORM = -256;
constexpr int SYS_OFF_PRIO_LOW = -128;
constexpr int SYS_OFF_PRIO_DEFAULT = 0;
constexpr int SYS_OFF_PRIO_HIGH = 192;
constexpr int SYS_OFF_PRIO_FIRMWARE = 224;

struct sys_off_data {
	unsigned long mode;
	void *cb_data;
	const char *cmd;
	device *dev;
};

struct sys_off_handler;

[[nodiscard]] sys_off_handler *register_sys_off_handler(sys_off_mode mode, int priority,
						       int (*callback)(sys_off_data *data), void *cb_data);
void unregister_sys_off_handler(sys_off_handler *handler);
[[nodiscard]] int devm_register_sys_off_handler(device *dev, sys_off_mode mode, int priority,
						int (*callback)(sys_off_data *data), void *cb_data);
[[nodiscard]] int devm_register_power_off_handler(device *dev, int (*callback)(sys_off_data *data),
						  void *cb_data);
[[nodiscard]] int devm_register_restart_handler(device *dev, int (*callback)(sys_off_data *data),
						void *cb_data);
[[nodiscard]] int register_platform_power_off(void (*power_off)());
void unregister_platform_power_off(void (*power_off)());

// The legacy power-off hook; set by no code of this system.
extern void (*pm_power_off)();

bool kernel_can_power_off();
void do_kernel_power_off();

void migrate_to_reboot_cpu();

// Shut-downs that run a user-space program first.
void orderly_poweroff(bool force);
void orderly_reboot();

enum hw_protection_action : int {
	HWPROT_ACT_DEFAULT = 0,
	HWPROT_ACT_SHUTDOWN = 1,
	HWPROT_ACT_REBOOT = 2,
};

void __hw_protection_trigger(const char *reason, int ms_until_forced, hw_protection_action action);

static inline void hw_protection_trigger(const char *reason, int ms_until_forced)
{
	__hw_protection_trigger(reason, ms_until_forced, HWPROT_ACT_DEFAULT);
}

// Room for the power-off command, with its terminating NUL.
constexpr size_t POWEROFF_CMD_PATH_LEN = 256;

// The process the reboot key combination signals: process 1.
extern pid *cad_pid;
