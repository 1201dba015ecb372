// The boot command-line passes: early options, the ordinary pass, the words
// handed to the first program, and their limits.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdline_env.h"
#include "test_support.h"

#include <vorna/initrd.h>
#include <vorna/moduleparam.h>
#include <vorna/root_dev.h>
#include <vorna/printk.h>
#include <vorna/start.h>
#include <vorna/string.h>
#include <vorna/utsname.h>

#include "init/internals.h"

static int testmod_level;
static bool testflag;
define_kernel_param(testmod_level, "testmod.level", param_ops_int, &testmod_level, 0644, -1, 0);
define_kernel_param(testflag, "test_flag", param_ops_bool, &testflag, 0644, -1, 0);

// An early option that must cope with a bare word.
static int early_seen;
static const char *early_value;
static int __init test_early(char *val)
{
	early_seen++;
	early_value = val;
	return 0;
}
early_param("test_early", test_early);

namespace {

std::vector<std::string> args()
{
	std::vector<std::string> v;
	for (int i = 1; init_argv[i]; i++)
		v.push_back(init_argv[i]);
	return v;
}

std::vector<std::string> envs()
{
	std::vector<std::string> v;
	for (int i = 2; init_envp[i]; i++)
		v.push_back(init_envp[i]);
	return v;
}

class Cmdline : public ::testing::Test {
protected:
	std::string line;

	void SetUp() override
	{
		env_reset();
		test_log_clear();
		testmod_level = 0;
		testflag = false;
		early_seen = 0;
		early_value = nullptr;
	}

	// The start-up steps: the saved and parse copies, then the ordinary pass.
	void boot(const std::string &text)
	{
		line = text;
		strscpy(boot_cmdline, text.c_str(), 4096);
		setup_command_line(line.data());
		parse_boot_args();
	}

	void early(const std::string &text)
	{
		line = text;
		parse_early_options(line.data());
	}

	std::string log() const { return test_log_text(); }
};

TEST_F(Cmdline, EarlyOptionsApplyInOrder)
{
	early("quiet debug");
	EXPECT_EQ(console_loglevel, CONSOLE_LOGLEVEL_DEBUG);
	early("debug quiet");
	EXPECT_EQ(console_loglevel, CONSOLE_LOGLEVEL_QUIET);
	early("quiet loglevel=6 debug loglevel=3");
	EXPECT_EQ(console_loglevel, 3);
}

TEST_F(Cmdline, MalformedLoglevelKeepsTheLevel)
{
	for (const char *text : { "loglevel=x", "loglevel" }) {
		test_log_clear();
		console_loglevel = 5;
		early(text);
		EXPECT_EQ(console_loglevel, 5) << text;
		EXPECT_NE(log().find("Malformed early option 'loglevel'"), std::string::npos) << text;
	}
}

TEST_F(Cmdline, EarlyHandlersGetNullForABareWordAndStopAtDashes)
{
	early("test-early hostname test_early=v -- test_early");
	EXPECT_EQ(early_seen, 2);
	EXPECT_STREQ(early_value, "v");
	EXPECT_STREQ(init_uts_ns.name.nodename, "(none)");
}

TEST_F(Cmdline, HostnameIsCutAt64Characters)
{
	std::string name(70, 'h');
	early("hostname=" + name);
	EXPECT_EQ(std::string(init_uts_ns.name.nodename), name.substr(0, 64));
	EXPECT_NE(log().find("hostname parameter exceeds 64 characters"), std::string::npos);
	early("hostname=(none)");
}

TEST_F(Cmdline, SavedCopyIsTheBootLine)
{
	boot("root=/dev/sda quiet");
	EXPECT_STREQ(saved_cmdline, "root=/dev/sda quiet");
	EXPECT_EQ(saved_cmdline_len, 19u);
	EXPECT_EQ(reinterpret_cast<uintptr_t>(saved_cmdline) % 64, 0u);
}

TEST_F(Cmdline, InitDropsEarlierWords)
{
	boot("before init=/bin/sh after");
	EXPECT_STREQ(init_program, "/bin/sh");
	EXPECT_EQ(args(), std::vector<std::string>{ "after" });

	SetUp();
	boot("x rdinit=/sbin/rd y");
	EXPECT_STREQ(rdinit_program, "/sbin/rd");
	EXPECT_EQ(args(), std::vector<std::string>{ "y" });
}

TEST_F(Cmdline, InitClearsEveryArgumentSlot)
{
	std::string text;
	for (int i = 1; i <= MAX_INIT_ARGS; i++)
		text += "w" + std::to_string(i) + " ";
	boot(text + "init=/x last");
	EXPECT_EQ(args(), std::vector<std::string>{ "last" });
	EXPECT_EQ(init_argv[MAX_INIT_ARGS], nullptr);
	EXPECT_EQ(init_args_overflow, nullptr);
}

TEST_F(Cmdline, WordsGoToArgumentsOrEnvironment)
{
	boot("quiet foo A=1 mod.param=2 mod.flag BOOT_IMAGE=/vm kexec_jump A=3 B=\"x y\" bar");
	EXPECT_EQ(args(), (std::vector<std::string>{ "foo", "bar" }));
	EXPECT_EQ(envs(), (std::vector<std::string>{ "A=3", "B=x y" }));
	EXPECT_NE(log().find("Unknown kernel command line parameters \"foo bar A=3 B=x y\", "
			     "will be passed to user space.\n"),
		  std::string::npos);
}

TEST_F(Cmdline, BuiltInParametersAreSetAndNotPassedOn)
{
	boot("testmod.level=5 test-flag");
	EXPECT_EQ(testmod_level, 5);
	EXPECT_TRUE(testflag);
	EXPECT_TRUE(args().empty());
	EXPECT_TRUE(envs().empty());
	EXPECT_EQ(log().find("Unknown kernel command line"), std::string::npos);

	boot("testmod.level=z");
	EXPECT_NE(log().find("Booting kernel: `z' invalid for parameter `testmod.level'"), std::string::npos);
}

TEST_F(Cmdline, WordsAfterDashesAreArgumentsOnly)
{
	boot("foo -- bar=1 quiet x.y");
	EXPECT_EQ(args(), (std::vector<std::string>{ "foo", "bar=1", "quiet", "x.y" }));
	EXPECT_TRUE(envs().empty());
	EXPECT_EQ(console_loglevel, 7);
	EXPECT_NE(log().find("parameters \"foo\", will"), std::string::npos);
}

TEST_F(Cmdline, NoReportWithoutExtraWords)
{
	boot("quiet mod.x=1");
	EXPECT_EQ(log().find("Unknown kernel command line"), std::string::npos);
}

TEST_F(Cmdline, FailedReportAllocationOnlySkipsTheReport)
{
	line = "foo";
	strscpy(boot_cmdline, "foo", 4096);
	setup_command_line(line.data());
	env_memblock_fail = true;
	parse_boot_args();
	EXPECT_EQ(args(), std::vector<std::string>{ "foo" });
	EXPECT_NE(log().find("print_unknown_bootoptions: Failed to allocate 5 bytes"), std::string::npos);
	EXPECT_EQ(log().find("Unknown kernel command line"), std::string::npos);
}

// 32 argument slots and 31 variables after HOME and TERM; the first word that
// does not fit names the overflow, and later words are dropped.
TEST_F(Cmdline, TooManyWordsRecordTheKindAndWord)
{
	struct {
		const char *prefix;
		const char *suffix;
		int fit;
		const char *kind;
	} cases[] = {
		{ "w", "", MAX_INIT_ARGS, "init" },
		{ "v", "=1", MAX_INIT_ENVS - 1, "env" },
	};
	for (auto &c : cases) {
		SetUp();
		std::string text;
		for (int i = 1; i <= c.fit; i++)
			text += c.prefix + std::to_string(i) + c.suffix + " ";
		boot(text);
		EXPECT_EQ(init_args_overflow, nullptr) << c.kind;

		SetUp();
		std::string over = c.prefix + std::to_string(c.fit + 1) + c.suffix;
		boot(text + over + " late");
		EXPECT_STREQ(init_args_overflow, c.kind);
		EXPECT_EQ(std::string(init_args_overflow_word), over) << c.kind;
		EXPECT_EQ(init_argv[MAX_INIT_ARGS + 1], nullptr);
		EXPECT_EQ(init_envp[MAX_INIT_ENVS + 1], nullptr);
		EXPECT_EQ(log().find("Unknown kernel command line"), std::string::npos);
	}
}

TEST_F(Cmdline, TooManyWordsAfterDashes)
{
	std::string text = "--";
	for (int i = 1; i <= MAX_INIT_ARGS + 1; i++)
		text += " a" + std::to_string(i);
	boot(text);
	EXPECT_STREQ(init_args_overflow, "init");
	EXPECT_STREQ(init_args_overflow_word, "a33");
}

TEST_F(Cmdline, StartUpOptions)
{
	reset_devices = 0;
	lpj_preset = 0;
	boot("reset_devices lpj=0x10 initcall_blacklist=a,,b");
	EXPECT_EQ(reset_devices, 1);
	EXPECT_EQ(lpj_preset, 16ul);
	std::vector<std::string> names;
	for (list_head *p = initcall_blacklist_entries.next; p != &initcall_blacklist_entries; p = p->next)
		names.push_back(container_of(p, &blacklist_entry::next)->buf);
	EXPECT_EQ(names, (std::vector<std::string>{ "b", "", "a" }));
	EXPECT_TRUE(args().empty());

	// "retain_initrd" stands alone; a longer word is not it.
	SetUp();
	keep_initrd = 0;
	boot("retain_initrdx");
	EXPECT_EQ(keep_initrd, 0);
	EXPECT_EQ(args(), std::vector<std::string>{ "retain_initrdx" });
	boot("retain_initrd");
	EXPECT_EQ(keep_initrd, 1);
}

// Ordinary options see the rest of the word after their name; one that refuses
// it leaves the word to later entries and then to the first program.
TEST_F(Cmdline, OptionsTakeTheRestOfTheWord)
{
	root_wait_ms = 0;
	root_mnt_flags = 0x8000;
	unpack_async = true;
	boot("rootwait rox ro initramfs_async=maybe root=/dev/sda2");
	EXPECT_EQ(root_wait_ms, -1);
	EXPECT_EQ(root_mnt_flags, 0x8001u);
	EXPECT_STREQ(root_device_name, "/dev/sda2");
	EXPECT_TRUE(unpack_async);
	EXPECT_EQ(args(), std::vector<std::string>{ "rox" });
	EXPECT_EQ(envs(), std::vector<std::string>{ "initramfs_async=maybe" });

	SetUp();
	boot("rootwait=3 initramfs_async=0");
	EXPECT_EQ(root_wait_ms, 3000);
	EXPECT_FALSE(unpack_async);
	boot("rootwait=3000000");
	EXPECT_EQ(root_wait_ms, -1);
	EXPECT_NE(log().find("ignoring excessive rootwait value"), std::string::npos);
	EXPECT_TRUE(args().empty());
}

TEST_F(Cmdline, RepairEnvStringRestoresTheWord)
{
	char plain[] = "a\0b";
	repair_env_string(plain, plain + 2);
	EXPECT_STREQ(plain, "a=b");
	char quoted[] = "ab\0\"c d";
	repair_env_string(quoted, quoted + 4);
	EXPECT_STREQ(quoted, "ab=c d");
}

} // namespace
