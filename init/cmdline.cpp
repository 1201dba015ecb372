// The boot command line: its copies, the early and ordinary option passes, and
// the words handed on to the first user program.
#include <arch/setup.h>
#include <vorna/cache.h>
#include <vorna/cmdline.h>
#include <vorna/errno.h>
#include <vorna/init.h>
#include <vorna/kernel.h>
#include <vorna/kstrtox.h>
#include <vorna/list.h>
#include <vorna/memblock.h>
#include <vorna/moduleparam.h>
#include <vorna/panic.h>
#include <vorna/printk.h>
#include <vorna/sprintf.h>
#include <vorna/sscanf.h>
#include <vorna/start.h>
#include <vorna/string.h>
#include <vorna/sysctl.h>
#include <vorna/utsname.h>

#include "internals.h"

char boot_cmdline[COMMAND_LINE_SIZE];
char *saved_cmdline;
unsigned int saved_cmdline_len;
static char *param_cmdline;
static char early_cmdline[COMMAND_LINE_SIZE];
static bool early_param_done;

int reset_devices;
unsigned long lpj_preset;
LIST_HEAD(initcall_blacklist_entries);

// Boot-memory copies are cache-line aligned.
static void *cmdline_alloc(size_t size, const char *func, bool or_panic)
{
	if (or_panic)
		return __memblock_alloc_or_panic(size, SMP_CACHE_BYTES, func);
	return memblock_alloc(size, SMP_CACHE_BYTES);
}

// Every word that the early pass sees goes to all early options of its name.
int do_early_param(char *param, char *val, const char *, void *)
{
	for (const boot_option *p = __setup_start; p < __setup_end; p++) {
		if (p->early && parameq(param, p->name) && p->handler(val))
			pr_warn("Malformed early option '%s'\n", param);
	}
	return 0;
}

void parse_early_options(char *cmdline)
{
	parse_args("early options", cmdline, nullptr, 0, 0, 0, nullptr, do_early_param);
}

void parse_early_param()
{
	if (early_param_done)
		return;
	strscpy(early_cmdline, boot_cmdline, sizeof(early_cmdline));
	parse_early_options(early_cmdline);
	early_param_done = true;
}

void setup_command_line(char *command_line)
{
	size_t len = strlen(command_line) + 1;

	saved_cmdline_len = static_cast<unsigned int>(strlen(boot_cmdline));
	saved_cmdline = static_cast<char *>(cmdline_alloc(saved_cmdline_len + 1, __func__, true));
	param_cmdline = static_cast<char *>(cmdline_alloc(len, __func__, true));
	memcpy(saved_cmdline, boot_cmdline, saved_cmdline_len + 1);
	memcpy(param_cmdline, command_line, len);
}

// The parser cut "name=value" at the "="; put it back so that the word can be
// handed on whole. A quoted value was left one byte further on, after its quote.
void repair_env_string(char *param, char *val)
{
	if (!val)
		return;
	size_t n = strlen(param);
	if (val == param + n + 1) {
		val[-1] = '=';
	} else if (val == param + n + 2) {
		val[-2] = '=';
		memmove(val - 1, val, strlen(val) + 1);
	} else {
		BUG();
	}
}

// Appends a word to a vector of max + 1 usable slots; a word that finds the last
// one taken is not stored and records the overflow. Variables replace an entry
// with the same "name=".
static void store_init_word(const char **vec, int max, const char *kind, char *word, size_t match_len)
{
	int i;

	for (i = 0; vec[i]; i++) {
		if (i == max) {
			init_args_overflow = kind;
			init_args_overflow_word = word;
			return;
		}
		if (match_len && !strncmp(word, vec[i], match_len))
			break;
	}
	vec[i] = word;
}

// Is the word an option of the table? Ordinary options consume it when their
// handler accepts the rest of the word; early ones were applied before.
static bool obsolete_checksetup(char *line)
{
	bool had_early_param = false;

	for (const boot_option *p = __setup_start; p < __setup_end; p++) {
		size_t n = strlen(p->name);
		if (!parameqn(line, p->name, n))
			continue;
		if (p->early) {
			if (line[n] == '\0' || line[n] == '=')
				had_early_param = true;
		} else if (p->handler(line + n)) {
			return true;
		}
	}
	return had_early_param;
}

int unknown_bootoption(char *param, char *val, const char *, void *)
{
	// Before the "=" goes back, param is the name alone.
	size_t name_len = strlen(param);

	if (sysctl_is_alias(param))
		return 0;
	repair_env_string(param, val);

	// Boot loaders add these.
	if (!strncmp(param, "BOOT_IMAGE=", 11) || !strncmp(param, "kexec", 5))
		return 0;
	if (obsolete_checksetup(param))
		return 0;
	// A parameter of a module that is not built in: the module reads it from the
	// saved command line when it loads.
	if (memchr(param, '.', name_len))
		return 0;
	if (init_args_overflow)
		return 0;

	if (val)
		store_init_word(init_envp, MAX_INIT_ENVS, "env", param, name_len + 1);
	else
		store_init_word(init_argv, MAX_INIT_ARGS, "init", param, 0);
	return 0;
}

int set_init_arg(char *param, char *val, const char *, void *)
{
	if (init_args_overflow)
		return 0;
	repair_env_string(param, val);
	store_init_word(init_argv, MAX_INIT_ARGS, "init", param, 0);
	return 0;
}

int ignore_unknown_bootoption(char *, char *, const char *, void *)
{
	return 0;
}

static void print_unknown_bootoptions()
{
	if (init_args_overflow || (!init_argv[1] && !init_envp[2]))
		return;

	size_t len = 1;
	for (const char *const *p = &init_argv[1]; *p; p++)
		len += strlen(*p) + 1;
	for (const char *const *p = &init_envp[2]; *p; p++)
		len += strlen(*p) + 1;

	char *unknown_options = static_cast<char *>(cmdline_alloc(len, __func__, false));
	if (!unknown_options) {
		pr_err("%s: Failed to allocate %zu bytes\n", __func__, len);
		return;
	}
	char *end = unknown_options;
	for (const char *const *p = &init_argv[1]; *p; p++)
		end += sprintf(end, " %s", *p);
	for (const char *const *p = &init_envp[2]; *p; p++)
		end += sprintf(end, " %s", *p);

	pr_notice("Unknown kernel command line parameters \"%s\", will be passed to user space.\n",
		  &unknown_options[1]);
	memblock_free(unknown_options, len);
}

void parse_boot_args()
{
	char *after_dashes = parse_args("Booting kernel", param_cmdline, __start___param,
					static_cast<unsigned>(__stop___param - __start___param), -1, -1,
					nullptr, unknown_bootoption);
	print_unknown_bootoptions();
	if (!IS_ERR_OR_NULL(after_dashes))
		parse_args("Setting init args", after_dashes, nullptr, 0, -1, -1, nullptr, set_init_arg);
}

static int __init set_reset_devices(char *)
{
	reset_devices = 1;
	return 1;
}
__setup("reset_devices", set_reset_devices);

static int __init debug_kernel(char *)
{
	console_loglevel = CONSOLE_LOGLEVEL_DEBUG;
	return 0;
}
early_param("debug", debug_kernel);

static int __init quiet_kernel(char *)
{
	console_loglevel = CONSOLE_LOGLEVEL_QUIET;
	return 0;
}
early_param("quiet", quiet_kernel);

static int __init loglevel(char *str)
{
	int newlevel;

	// A bare "loglevel" carries no number.
	if (str && get_option(&str, &newlevel)) {
		console_loglevel = newlevel;
		return 0;
	}
	return -EINVAL;
}
early_param("loglevel", loglevel);

// Arguments given before the program's name are dropped: only later ones reach it.
static void clear_init_args()
{
	for (int i = 1; i <= MAX_INIT_ARGS; i++)
		init_argv[i] = nullptr;
}

static int __init init_setup(char *str)
{
	init_program = str;
	clear_init_args();
	return 1;
}
__setup("init=", init_setup);

static int __init rdinit_setup(char *str)
{
	rdinit_program = str;
	clear_init_args();
	return 1;
}
__setup("rdinit=", rdinit_setup);

static int __init initcall_blacklist(char *str)
{
	char *str_entry;

	do {
		str_entry = str;
		char *comma = strchr(str, ',');
		if (comma) {
			*comma = '\0';
			str = comma + 1;
		}
		pr_debug("blacklisting initcall %s\n", str_entry);
		auto *entry = static_cast<blacklist_entry *>(
			cmdline_alloc(sizeof(blacklist_entry), "initcall_blacklist", true));
		size_t n = strlen(str_entry) + 1;
		entry->buf = static_cast<char *>(cmdline_alloc(n, "initcall_blacklist", true));
		memcpy(entry->buf, str_entry, n);
		list_add(&entry->next, &initcall_blacklist_entries);
		if (!comma)
			break;
	} while (true);
	return 1;
}
__setup("initcall_blacklist=", initcall_blacklist);

static int __init warn_bootconfig(char *)
{
	pr_warn("WARNING: 'bootconfig' found on the kernel command line but CONFIG_BOOT_CONFIG is not set.\n");
	return 0;
}
early_param("bootconfig", warn_bootconfig);

static int __init early_hostname(char *arg)
{
	constexpr size_t max = sizeof(init_uts_ns.name.nodename) - 1;

	// A bare "hostname" names nothing; the default name stays.
	if (!arg)
		return 0;
	size_t n = strnlen(arg, max + 1);
	if (n > max) {
		pr_warn("hostname parameter exceeds %zd characters and will be truncated", max);
		n = max;
	}
	memcpy(init_uts_ns.name.nodename, arg, n);
	init_uts_ns.name.nodename[n] = '\0';
	return 0;
}
early_param("hostname", early_hostname);

static int __init lpj_setup(char *str)
{
	lpj_preset = simple_strtoul(str, nullptr, 0);
	return 1;
}
__setup("lpj=", lpj_setup);
