// The message store and the consoles, from format string to console output.
// Each scenario runs in a child process, so that it starts from the state the
// kernel log has at boot.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <vorna/console.h>
#include <vorna/printk.h>
#include <vorna/start.h>

#include "../../../../kernel/printk/internal.h"
#include "printk_env.h"

namespace {

// The child's failures are reported on its error output, which the parent shows.
template <typename F>
void fresh_boot(F body)
{
	EXPECT_EXIT(
		{
			testing::TestPartResultArray results;
			{
				testing::ScopedFakeTestPartResultReporter reporter(
					testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS,
					&results);
				body();
			}
			for (int i = 0; i < results.size(); i++) {
				const testing::TestPartResult &r = results.GetTestPartResult(i);
				fprintf(stderr, "%s:%d: %s\n", r.file_name(), r.line_number(), r.message());
			}
			_exit(results.size() ? 1 : 0);
		},
		::testing::ExitedWithCode(0), "");
}

// A console that records what it is given.
struct TestConsole {
	console con;
	std::string out;
	int setup_calls = 0;
	std::string setup_options;
	int refuse_setup = 0;
	int exit_result = 0;
	bool exited = false;
};

TestConsole *of(console *c)
{
	return static_cast<TestConsole *>(c->data);
}

void tc_write(console *c, const char *s, unsigned int n)
{
	of(c)->out.append(s, n);
}

int tc_setup(console *c, char *options)
{
	of(c)->setup_calls++;
	of(c)->setup_options = options ? options : "(none)";
	return of(c)->refuse_setup;
}

int tc_exit(console *c)
{
	of(c)->exited = true;
	return of(c)->exit_result;
}

tty_driver *tc_device(console *c, int *index)
{
	*index = c->index;
	return reinterpret_cast<tty_driver *>(c);
}

TestConsole *make_console(const char *name, int index, u16 flags, bool real = false)
{
	auto *t = new TestConsole();
	memset(&t->con, 0, sizeof(t->con));
	snprintf(t->con.name, sizeof(t->con.name), "%s", name);
	t->con.write = tc_write;
	t->con.setup = tc_setup;
	t->con.exit = tc_exit;
	if (real)
		t->con.device = tc_device;
	t->con.index = static_cast<s16>(index);
	t->con.flags = flags;
	t->con.data = t;
	return t;
}

// The boot console of the serial port and the real console behind ttyS.
TestConsole *boot_console()
{
	return make_console("uart", 8250, CON_PRINTBUFFER | CON_BOOT);
}

TestConsole *serial_console()
{
	return make_console("ttyS", -1, CON_PRINTBUFFER, true);
}

struct Record {
	log_record info;
	std::string text;
};

std::vector<Record> records()
{
	std::vector<Record> v;
	char buf[PRINTKRB_RECORD_MAX];
	Record rec;
	log_record_view r;

	prb_rec_init_rd(&r, &rec.info, buf, sizeof(buf));
	for (u64 seq = 0; prb_read_valid(log_ring(), seq, &r); seq = rec.info.seq + 1) {
		rec.text.assign(buf, rec.info.text_len);
		v.push_back(rec);
	}
	return v;
}

std::string console_option(const char *value)
{
	static char bufs[8][64];
	static int n;
	char *b = bufs[n++ % 8];

	snprintf(b, sizeof(bufs[0]), "%s", value);
	console_setup(b);
	return b;
}

constexpr const char *T0 = "[    0.000000] ";

int emit(const dev_printk_info *dev, int level, const char *fmt, ...)
{
	va_list args;

	va_start(args, fmt);
	int n = vprintk_emit(0, level, dev, fmt, args);
	va_end(args);
	return n;
}

} // namespace

TEST(Printk, LevelMarkerSetsTheLevelAndIsRemoved)
{
	fresh_boot([] {
		printk(KERN_WARNING "hello\n");
		printk("plain\n");
		printk(KERN_INFO "%s=%d\n", "x", 5);
		auto v = records();
		ASSERT_EQ(v.size(), 3u);
		EXPECT_EQ(v[0].text, "hello");
		EXPECT_EQ(v[0].info.level, 4);
		EXPECT_EQ(v[0].info.flags, LOG_NEWLINE);
		EXPECT_EQ(v[0].info.facility, 0);
		EXPECT_EQ(v[0].info.caller_id, 1u);
		// Without a marker: the default message level.
		EXPECT_EQ(v[1].info.level, MESSAGE_LOGLEVEL_DEFAULT);
		EXPECT_EQ(v[2].text, "x=5");
		EXPECT_EQ(v[2].info.level, 6);
	});
}

TEST(Printk, ParsePrefix)
{
	struct {
		const char *text;
		int level_in;
		u16 len;
		int level;
		u8 flags;
	} cases[] = {
		{ "\0014hello", -1, 2, 4, 0 },
		{ "\0016\001chello", -1, 4, 6, LOG_CONT },
		{ "\001chello", -1, 2, -1, LOG_CONT },
		{ "\0013text", 2, 2, 2, 0 },	// a level given by the caller wins
		{ "\001xhello", -1, 0, -1, 0 },	// not a marker: ends the prefix
		{ "\0018", -1, 0, -1, 0 },
		{ "hello", -1, 0, -1, 0 },
	};
	for (auto &c : cases) {
		int level = c.level_in;
		u8 flags = 0;
		EXPECT_EQ(printk_parse_prefix(c.text, &level, &flags), c.len) << c.text + 1;
		EXPECT_EQ(level, c.level) << c.text + 1;
		EXPECT_EQ(flags, c.flags) << c.text + 1;
	}
}

TEST(Printk, ContinuationJoinsTheSameTasksOpenRecord)
{
	fresh_boot([] {
		printk(KERN_INFO "abc");
		// Open records are not visible to readers.
		EXPECT_TRUE(records().empty());
		pr_cont("def");
		pr_cont("ghi\n");
		printk(KERN_INFO "x");
		test_pid = 2;
		pr_cont("y\n");
		auto v = records();
		ASSERT_EQ(v.size(), 3u);
		EXPECT_EQ(v[0].text, "abcdefghi");
		EXPECT_EQ(v[0].info.level, 6);
		EXPECT_EQ(v[0].info.flags, LOG_NEWLINE);
		// Another task's continuation starts a record of its own.
		EXPECT_EQ(v[1].text, "x");
		EXPECT_EQ(v[2].text, "y");
		EXPECT_EQ(v[2].info.flags, LOG_NEWLINE | LOG_CONT);
		EXPECT_EQ(v[2].info.caller_id, 2u);
	});
}

TEST(Printk, LongMessagesAreCutAtTheRecordLimit)
{
	fresh_boot([] {
		std::string big(2000, 'x');
		EXPECT_EQ(printk("%s\n", big.c_str()), 1023);
		std::string part(1000, 'y');
		printk(KERN_INFO "%s", part.c_str());
		// Would make the open record longer than 1,024: starts a new one.
		pr_cont("%s\n", part.c_str());
		auto v = records();
		ASSERT_EQ(v.size(), 3u);
		EXPECT_EQ(v[0].text, std::string(1023, 'x'));
		EXPECT_EQ(v[1].text, part);
		EXPECT_EQ(v[2].text, part);
	});
}

TEST(Printk, RecordTooBigForTheRingIsTruncated)
{
	fresh_boot([] {
		// A 2 KiB ring: at most 1,024-byte blocks; a cut record takes a quarter.
		alignas(4) static char text[2048];
		static log_descriptor descs[64];
		static log_record infos[64];
		static printk_ringbuffer small;
		prb_init(&small, text, 11, descs, 6, infos);
		prb = &small;
		log_buf_len = 2048;

		std::string big(1100, 'z');
		EXPECT_EQ(printk("%s\n", big.c_str()), 511);
		// The newline was cut off: the record stays open until the next one.
		EXPECT_TRUE(records().empty());
		printk(KERN_INFO "next\n");
		auto v = records();
		ASSERT_EQ(v.size(), 2u);
		EXPECT_EQ(v[0].text, std::string(500, 'z') + "<truncated>");
		EXPECT_EQ(v[0].info.flags, 0);
	});
}

TEST(Printk, DeviceInfoCompletesTheRecord)
{
	fresh_boot([] {
		dev_printk_info dev = { "pci", "+pci:0000:00:0a.0" };
		emit(&dev, LOGLEVEL_ERR, "no %s", "newline");
		auto v = records();
		ASSERT_EQ(v.size(), 1u);
		EXPECT_EQ(v[0].text, "no newline");
		EXPECT_EQ(v[0].info.level, 3);
		EXPECT_EQ(v[0].info.flags, LOG_NEWLINE);
		EXPECT_STREQ(v[0].info.dev_info.device, "+pci:0000:00:0a.0");
	});
}

TEST(Printk, SuppressedMessagesAreDropped)
{
	fresh_boot([] {
		suppress_printk = 1;
		EXPECT_EQ(printk(KERN_ERR "gone\n"), 0);
		suppress_printk = 0;
		EXPECT_TRUE(records().empty());
	});
}

TEST(Printk, BootConsoleReplaysTheLogFromTheStart)
{
	fresh_boot([] {
		printk(KERN_NOTICE "Vorna version 0.1.0\n");
		TestConsole *boot = boot_console();
		register_console(&boot->con);
		EXPECT_EQ(boot->out, std::string(T0) + "Vorna version 0.1.0\n" + T0 +
					     "printk: legacy bootconsole [uart8250] enabled\n");
		EXPECT_TRUE(boot->con.flags & CON_ENABLED);
		EXPECT_TRUE(boot->con.flags & CON_CONSDEV);

		printk(KERN_INFO "after\n");
		EXPECT_EQ(boot->out.substr(boot->out.rfind('[')), std::string(T0) + "after\n");
	});
}

TEST(Printk, LinesAndPrefixes)
{
	fresh_boot([] {
		TestConsole *boot = boot_console();
		register_console(&boot->con);
		boot->out.clear();

		test_clock_ns = 1234567890123ull;
		printk(KERN_INFO "one\ntwo\nthree\n");
		EXPECT_EQ(boot->out, "[ 1234.567890] one\n[ 1234.567890] two\n[ 1234.567890] three\n");

		boot->out.clear();
		console_msg_format = MSG_FORMAT_SYSLOG;
		printk(KERN_ERR "err\n");
		printk_time = false;
		printk(KERN_WARNING "\n");
		EXPECT_EQ(boot->out, "<3>[ 1234.567890] err\n<4>\n");
	});
}

TEST(Printk, LevelsAtOrAboveTheConsoleLevelAreNotPrinted)
{
	fresh_boot([] {
		TestConsole *boot = boot_console();
		register_console(&boot->con);
		boot->out.clear();

		printk(KERN_DEBUG "debug\n");
		EXPECT_EQ(boot->out, "");
		// Handled all the same: the console moved past it.
		EXPECT_EQ(boot->con.seq, prb_next_seq(log_ring()));

		ignore_loglevel = true;
		printk(KERN_DEBUG "shown\n");
		EXPECT_EQ(boot->out, std::string(T0) + "shown\n");
	});
}

TEST(Printk, SlowConsoleIsToldWhatItMissed)
{
	fresh_boot([] {
		// Four descriptors: only the newest four records survive.
		alignas(4) static char text[4096];
		static log_descriptor descs[4];
		static log_record infos[4];
		static printk_ringbuffer small;
		prb_init(&small, text, 12, descs, 2, infos);
		prb = &small;

		TestConsole *boot = boot_console();
		register_console(&boot->con);
		boot->out.clear();

		console_lock();
		for (int i = 0; i < 10; i++)
			printk(KERN_INFO "m%d\n", i);
		EXPECT_EQ(boot->out, "");
		console_unlock();
		EXPECT_EQ(boot->out, std::string("** 6 printk messages dropped **\n") + T0 + "m6\n" +
					     T0 + "m7\n" + T0 + "m8\n" + T0 + "m9\n");
	});
}

TEST(Printk, ExtendedConsoleGetsTheMachineReadableForm)
{
	fresh_boot([] {
		TestConsole *ext = make_console("netcon", 0, CON_EXTENDED, true);
		register_console(&ext->con);
		ext->out.clear();

		test_clock_ns = 5000123456ull;
		printk(KERN_INFO "tab\there\\\n");
		u64 seq = prb_next_seq(log_ring()) - 1;
		EXPECT_EQ(ext->out, "6," + std::to_string(seq) + ",5000123,-;tab\\x09here\\x5c\n");
	});
}

TEST(Printk, ConsoleOptionEnablesTheNamedConsoleAsConsoleDevice)
{
	fresh_boot([] {
		console_option("ttyS0,115200");
		TestConsole *ser = serial_console();
		register_console(&ser->con);
		EXPECT_EQ(ser->con.index, 0);
		EXPECT_TRUE(ser->con.flags & CON_ENABLED);
		EXPECT_TRUE(ser->con.flags & CON_CONSDEV);
		EXPECT_EQ(ser->setup_options, "115200");
		EXPECT_TRUE(console_is_registered(&ser->con));
		int index = -1;
		EXPECT_EQ(console_device(&index), reinterpret_cast<tty_driver *>(&ser->con));
		EXPECT_EQ(index, 0);
	});
}

TEST(Printk, ConsoleOptionNullLeavesOtherConsolesOff)
{
	fresh_boot([] {
		console_option("null");
		TestConsole *ser = serial_console();
		register_console(&ser->con);
		EXPECT_FALSE(ser->con.flags & CON_ENABLED);
		EXPECT_FALSE(console_is_registered(&ser->con));

		TestConsole *null = make_console("ttynull", 0, 0, true);
		register_console(&null->con);
		EXPECT_TRUE(console_is_registered(&null->con));
		EXPECT_TRUE(null->con.flags & CON_CONSDEV);
	});
}

TEST(Printk, LastNamedConsoleEndsUpAsConsoleDevice)
{
	for (bool a_first : { true, false }) {
		fresh_boot([a_first] {
			console_option("ttyA0");
			console_option("ttyB0");
			TestConsole *a = make_console("ttyA", -1, 0, true);
			TestConsole *b = make_console("ttyB", -1, 0, true);
			register_console(a_first ? &a->con : &b->con);
			register_console(a_first ? &b->con : &a->con);
			EXPECT_TRUE(a->con.flags & CON_ENABLED);
			EXPECT_TRUE(b->con.flags & CON_ENABLED);
			EXPECT_TRUE(b->con.flags & CON_CONSDEV);
			EXPECT_FALSE(a->con.flags & CON_CONSDEV);
			EXPECT_EQ(console_list.first, &b->con.node);
		});
	}
}

TEST(Printk, RealConsoleTakesOverFromTheBootConsole)
{
	fresh_boot([] {
		printk(KERN_NOTICE "banner\n");
		TestConsole *boot = boot_console();
		register_console(&boot->con);
		console_option("ttyS0,38400n8");
		TestConsole *ser = serial_console();
		register_console(&ser->con);

		// The log is not printed a second time on the same port.
		EXPECT_EQ(ser->out, std::string(T0) + "printk: legacy console [ttyS0] enabled\n" + T0 +
					    "printk: legacy bootconsole [uart8250] disabled\n");
		EXPECT_EQ(boot->out, std::string(T0) + "banner\n" + T0 +
					     "printk: legacy bootconsole [uart8250] enabled\n" + T0 +
					     "printk: legacy console [ttyS0] enabled\n" + T0 +
					     "printk: legacy bootconsole [uart8250] disabled\n");
		EXPECT_FALSE(console_is_registered(&boot->con));
		EXPECT_TRUE(boot->exited);
		EXPECT_FALSE(have_boot_console);

		// Boot consoles are refused once a real one is there.
		TestConsole *late = make_console("early", 0, CON_BOOT);
		register_console(&late->con);
		EXPECT_FALSE(console_is_registered(&late->con));
		EXPECT_EQ(records().back().text, "printk: Too late to register bootconsole early0");
	});
}

TEST(Printk, KeepBootconLeavesTheBootConsole)
{
	fresh_boot([] {
		keep_bootcon = true;
		TestConsole *boot = boot_console();
		register_console(&boot->con);
		console_option("ttyS0");
		TestConsole *ser = serial_console();
		register_console(&ser->con);
		EXPECT_TRUE(console_is_registered(&boot->con));
		EXPECT_TRUE(console_is_registered(&ser->con));
	});
}

TEST(Printk, RegistrationErrors)
{
	fresh_boot([] {
		TestConsole *boot = boot_console();
		register_console(&boot->con);
		register_console(&boot->con);
		ASSERT_EQ(test_warnings.size(), 1u);
		EXPECT_EQ(test_warnings[0], "console 'uart8250' already registered\n");

		// A refused setup keeps the console out.
		console_option("ttyX3,9600");
		TestConsole *x = make_console("ttyX", -1, 0, true);
		x->refuse_setup = -5;
		register_console(&x->con);
		EXPECT_FALSE(console_is_registered(&x->con));
		EXPECT_EQ(x->setup_options, "9600");

		EXPECT_EQ(unregister_console(&x->con), -ENODEV);
		boot->exit_result = 7;
		EXPECT_EQ(unregister_console(&boot->con), 7);
		EXPECT_FALSE(console_is_registered(&boot->con));
		EXPECT_FALSE(have_boot_console);
		EXPECT_FALSE(have_legacy_console);
	});
}

TEST(Printk, ConsoleOptionForms)
{
	fresh_boot([] {
		// A bare number names a serial port; the table holds eight slots.
		console_option("1,57600");
		TestConsole *ser = serial_console();
		register_console(&ser->con);
		EXPECT_EQ(ser->con.index, 1);
		EXPECT_EQ(ser->setup_options, "57600");

		// A device name waits until a driver binds it.
		console_option("mmio:0x1f000900,115200");
		EXPECT_EQ(match_devname_and_update_preferred_console("mmio:0x1f000900", "ttyM", 2), 0);
		EXPECT_EQ(records().back().text,
			  "printk: associate the preferred console \"mmio:0x1f000900\" with \"ttyM2\"");
		EXPECT_EQ(match_devname_and_update_preferred_console("nope:1", "ttyM", 2), -ENOENT);
		EXPECT_EQ(match_devname_and_update_preferred_console("mmio:0x1f000900", "ttyM", -1),
			  -EINVAL);
		TestConsole *m = make_console("ttyM", -1, 0, true);
		register_console(&m->con);
		EXPECT_EQ(m->con.index, 2);
		EXPECT_EQ(m->setup_options, "115200");
		EXPECT_TRUE(m->con.flags & CON_CONSDEV);

		for (int i = 0; i < 6; i++) {
			char name[8];
			snprintf(name, sizeof(name), "tty%c0", 'a' + i);
			console_option(name);
		}
		EXPECT_EQ(add_preferred_console("ttyz", 0, nullptr), -E2BIG);
		EXPECT_EQ(add_preferred_console("ttyS", 1, nullptr), 0);
		EXPECT_EQ(add_preferred_console("ttyS", -1, nullptr), -EINVAL);
	});
}

TEST(Printk, ConsoleInitRunsTheConsoleInitcalls)
{
	fresh_boot([] {
		console_init();
		EXPECT_EQ(test_con_initcalls, 2);
	});
}

TEST(Printk, LogBufLenMovesTheLog)
{
	fresh_boot([] {
		printk(KERN_INFO "early one\n");
		printk(KERN_INFO "early two\n");
		u64 next = prb_next_seq(log_ring());
		char len[] = "1M";
		EXPECT_EQ(log_buf_len_setup(len), 0);
		setup_log_buf(0);
		EXPECT_EQ(log_buf_len, 1u << 20);

		auto v = records();
		ASSERT_GE(v.size(), next + 2);
		EXPECT_EQ(v[0].text, "early one");
		EXPECT_EQ(v[1].text, "early two");
		EXPECT_EQ(v[next].text, "printk: log buffer data + meta data: 1048576 + 3276800 = 4325376 bytes");
		EXPECT_EQ(v[next + 1].text.rfind("printk: early log buf free: ", 0), 0u);
		// 32,768 descriptors.
		EXPECT_EQ(prb->count_bits, 15u);
	});
}

TEST(Printk, LogBufLenFailuresKeepTheBuiltInBuffer)
{
	fresh_boot([] {
		char small[] = "100000";
		log_buf_len_setup(small);
		setup_log_buf(0);
		EXPECT_EQ(log_buf_len, 131072u);
		EXPECT_EQ(records().back().text,
			  "printk: log buffer data + meta data: 131072 + 409600 = 540672 bytes");

		EXPECT_EQ(log_buf_len_setup(nullptr), -EINVAL);
	});
	fresh_boot([] {
		test_memblock_fails = true;
		char len[] = "1M";
		log_buf_len_setup(len);
		setup_log_buf(0);
		EXPECT_EQ(log_buf_len, 131072u);
		auto v = records();
		ASSERT_GE(v.size(), 2u);
		EXPECT_EQ(v[v.size() - 2].text, "printk: log_buf_len: 1048576 text bytes not available");
		EXPECT_EQ(v[v.size() - 2].info.level, 3);
	});
}

TEST(Printk, PanicReplayIgnoresTheConsoleLock)
{
	fresh_boot([] {
		printk(KERN_INFO "first\n");
		TestConsole *boot = boot_console();
		register_console(&boot->con);
		std::string all = boot->out;

		// Not before legacy consoles were allowed to print in the panic.
		console_lock();
		boot->out.clear();
		console_flush_on_panic(CONSOLE_REPLAY_ALL);
		EXPECT_EQ(boot->out, "");
		console_unlock();
		EXPECT_EQ(boot->out, all);

		printk_legacy_allow_panic_sync();
		console_lock();
		boot->out.clear();
		console_flush_on_panic(CONSOLE_REPLAY_ALL);
		EXPECT_EQ(boot->out, all);
		console_unlock();
	});
}

static int unblanks;

static void tc_unblank()
{
	unblanks++;
}

TEST(Printk, UnblankAndFlush)
{
	fresh_boot([] {
		TestConsole *boot = boot_console();
		boot->con.unblank = tc_unblank;
		register_console(&boot->con);
		console_unblank();
		EXPECT_EQ(unblanks, 1);

		// Waiting needs the scheduler; then every record is printed at once.
		printk(KERN_INFO "x\n");
		EXPECT_FALSE(pr_flush(1000, true));
		system_state = SYSTEM_SCHEDULING;
		EXPECT_TRUE(pr_flush(1000, true));

		console_suspend(&boot->con);
		boot->out.clear();
		printk(KERN_INFO "while suspended\n");
		console_unblank();
		EXPECT_EQ(unblanks, 1);
		console_resume(&boot->con);
		EXPECT_EQ(boot->out, std::string(T0) + "while suspended\n");
	});
}
