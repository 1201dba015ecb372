// Running one initcall: the "initcall_blacklist=" names, "initcall_debug", the
// repair of a state an initcall left changed; and starting the init program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline_env.h"
#include "test_support.h"
#include "warn_record.h"

#include <arch/irqflags.h>
#include <vorna/binfmts.h>
#include <vorna/errno.h>
#include <vorna/fs.h>
#include <vorna/mm.h>
#include <vorna/preempt.h>
#include <vorna/sched_task.h>
#include <vorna/sprintf.h>
#include <vorna/start.h>
#include <vorna/string.h>
#include <vorna/string_helpers.h>
#include <vorna/timekeeping.h>

#include "init/internals.h"

namespace {

std::vector<std::string> ran;

int foo() { ran.push_back("foo"); return 0; }
int bar() { ran.push_back("bar"); return 0; }
int foobar() { ran.push_back("foobar"); return 7; }
int modfn() { ran.push_back("modfn"); return 0; }
int unnamed() { ran.push_back("unnamed"); return 0; }
int leaves_irqs_off() { local_irq_disable(); return 0; }
int leaves_preempt_raised() { __preempt_count_add(2); return 0; }
int leaves_both() { __preempt_count_add(1); local_irq_disable(); return -5; }

// The symbol table the lookups see: a module's function prints with its module.
struct sym { initcall_t fn; const char *name; };
const sym symbols[] = {
	{ foo, "foo" }, { bar, "bar" }, { foobar, "foobar" }, { modfn, "modfn [testmod]" },
	{ leaves_irqs_off, "leaves_irqs_off" }, { leaves_preempt_raised, "leaves_preempt_raised" },
	{ leaves_both, "leaves_both" },
};
int lookups;

const char *name_of(unsigned long address)
{
	for (const sym &s : symbols)
		if (reinterpret_cast<unsigned long>(s.fn) == address)
			return s.name;
	return nullptr;
}

// What kernel_execve was asked to run, and what it answers.
std::string exec_path;
std::vector<std::string> exec_argv;
int exec_result;

class Initcall : public ::testing::Test {
protected:
	std::string line;

	void SetUp() override
	{
		env_reset();
		test_log_clear();
		ran.clear();
		lookups = 0;
		warn_count = 0;
		initcall_debug = false;
		test_irqs_disabled = false;
		preempt_count_set(0);
	}

	// The ordinary option pass over a command line, as start-up runs it.
	void boot(const std::string &text)
	{
		line = text;
		strscpy(boot_cmdline, text.c_str(), 4096);
		setup_command_line(line.data());
		parse_boot_args();
	}

	std::string log() { return test_log_text(); }
};

}

int sprint_symbol_no_offset(char *buffer, unsigned long address)
{
	lookups++;
	if (const char *name = name_of(address))
		return sprintf(buffer, "%s", name);
	return sprintf(buffer, "0x%lx", address);
}

int sprint_symbol(char *buffer, unsigned long address)
{
	if (const char *name = name_of(address))
		return sprintf(buffer, "%s+0x0/0x10", name);
	return sprintf(buffer, "0x%lx", address);
}

ktime_t ktime_get()
{
	static ktime_t now;
	return now += 3000;
}

int task_pid_nr(task_struct *) { return 1; }
// The string helpers' file and command-line quoting is not used here.
int get_cmdline(task_struct *, char *, int) { return 0; }
char *file_path(file *, char *, int) { return nullptr; }
void add_device_randomness(const void *, size_t) {}

int kernel_execve(const char *filename, const char *const *argv, const char *const *)
{
	exec_path = filename;
	exec_argv.clear();
	for (; *argv; argv++)
		exec_argv.push_back(*argv);
	return exec_result;
}

TEST_F(Initcall, BlacklistedCallsDoNotRun)
{
	boot("initcall_blacklist=foo,bar");
	EXPECT_EQ(do_one_initcall(foo), -EPERM);
	EXPECT_EQ(do_one_initcall(bar), -EPERM);
	EXPECT_TRUE(ran.empty());
	EXPECT_NE(log().find("initcall foo blacklisted\n"), std::string::npos);
	EXPECT_NE(log().find("initcall bar blacklisted\n"), std::string::npos);
	// Others run and their result comes back.
	EXPECT_EQ(do_one_initcall(foobar), 7);
	EXPECT_EQ(ran, std::vector<std::string>{ "foobar" });
	EXPECT_EQ(warn_count, 0u);
}

// Names compare whole: neither a prefix nor a longer name matches.
TEST_F(Initcall, BlacklistMatchesWholeNames)
{
	const struct {
		const char *option;
		initcall_t fn;
		bool blacklisted;
	} cases[] = {
		{ "initcall_blacklist=fo", foo, false },
		{ "initcall_blacklist=foo", foobar, false },
		{ "initcall_blacklist=foobar", foo, false },
		{ "initcall_blacklist=foobar", foobar, true },
		{ "initcall_blacklist=x,,foo", foo, true },
		// A module's function is named without its bracketed module.
		{ "initcall_blacklist=modfn", modfn, true },
		{ "initcall_blacklist=testmod", modfn, false },
	};
	for (const auto &c : cases) {
		SetUp();
		boot(c.option);
		EXPECT_EQ(initcall_blacklisted(c.fn), c.blacklisted) << c.option;
		EXPECT_EQ(do_one_initcall(c.fn) == -EPERM, c.blacklisted) << c.option;
		EXPECT_EQ(ran.empty(), c.blacklisted) << c.option;
	}
}

// With no blacklist the symbol table is not consulted at all.
TEST_F(Initcall, EmptyBlacklistCostsNoLookup)
{
	boot("quiet");
	EXPECT_FALSE(initcall_blacklisted(foo));
	EXPECT_EQ(do_one_initcall(unnamed), 0);
	EXPECT_EQ(lookups, 0);
	EXPECT_EQ(ran, std::vector<std::string>{ "unnamed" });
}

TEST_F(Initcall, DebugNamesAndTimesEachCall)
{
	boot("initcall_debug");
	ASSERT_TRUE(initcall_debug);
	EXPECT_EQ(do_one_initcall(foobar), 7);
	EXPECT_NE(log().find("calling  foobar+0x0/0x10 @ 1\n"), std::string::npos) << log();
	EXPECT_NE(log().find("initcall foobar+0x0/0x10 returned 7 after 3 usecs\n"), std::string::npos) << log();

	// Without it nothing is printed.
	SetUp();
	EXPECT_EQ(do_one_initcall(foobar), 7);
	EXPECT_EQ(log(), "");
}

// A call that leaves interrupts off or the preemption count changed is reported
// and the state is put back; its result still comes back.
TEST_F(Initcall, ImbalanceIsRepaired)
{
	const struct {
		initcall_t fn;
		int result;
		const char *warning;
	} cases[] = {
		{ leaves_irqs_off, 0, "initcall leaves_irqs_off+0x0/0x10 returned with disabled interrupts \n" },
		{ leaves_preempt_raised, 0,
		  "initcall leaves_preempt_raised+0x0/0x10 returned with preemption imbalance \n" },
		{ leaves_both, -5,
		  "initcall leaves_both+0x0/0x10 returned with preemption imbalance disabled interrupts \n" },
	};
	for (const auto &c : cases) {
		SetUp();
		preempt_count_set(0x100);
		EXPECT_EQ(do_one_initcall(c.fn), c.result);
		EXPECT_EQ(warn_count, 1u);
		EXPECT_STREQ(warn_text, c.warning);
		EXPECT_FALSE(irqs_disabled());
		EXPECT_EQ(preempt_count(), 0x100);
	}
	preempt_count_set(0);
}

TEST_F(Initcall, RunInitProcess)
{
	boot("init=/sbin/init -- single");
	exec_result = 0;
	EXPECT_EQ(run_init_process("/sbin/init"), 0);
	EXPECT_EQ(exec_path, "/sbin/init");
	EXPECT_EQ(exec_argv, (std::vector<std::string>{ "/sbin/init", "single" }));
	EXPECT_NE(log().find("Run /sbin/init as init process\n  with arguments:\n    /sbin/init\n    single\n"
			     "  with environment:\n    HOME=/\n    TERM=vorna\n"),
		  std::string::npos) << log();
}

// A missing program is tried silently; one that exists but fails is reported.
TEST_F(Initcall, TryToRunInitProcessReportsOnlyRealFailures)
{
	exec_result = -ENOENT;
	EXPECT_EQ(try_to_run_init_process("/etc/init"), -ENOENT);
	EXPECT_EQ(log().find("Starting init"), std::string::npos);

	exec_result = -EACCES;
	EXPECT_EQ(try_to_run_init_process("/bin/sh"), -EACCES);
	EXPECT_NE(log().find("Starting init: /bin/sh exists but couldn't execute it (error -13)\n"),
		  std::string::npos) << log();
}
