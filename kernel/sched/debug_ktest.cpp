// The scheduler's debug texts on the running kernel: the feature list and its
// switches, the scaling mode, the fair-server parameters, the run-queue dump,
// the per-task view and the split number format.
#include <vorna/errno.h>
#include <vorna/ktest.h>
#include <vorna/pid.h>
#include <vorna/seq_buf.h>
#include <vorna/sprintf.h>
#include <vorna/string.h>
#include <vorna/vmalloc.h>

#include "sched.h"

namespace {

constexpr size_t TEXT_SIZE = 64 * 1024;

struct text_buf {
	char *mem;
	seq_buf m;

	text_buf() : mem(static_cast<char *>(vmalloc(TEXT_SIZE)))
	{
		seq_buf_init(&m, mem, TEXT_SIZE - 1);
	}
	~text_buf() { vfree(mem); }
	const char *text()
	{
		mem[seq_buf_used(&m)] = '\0';
		return mem;
	}
	void reset() { m.len = 0; }
};

ssize_t write_text(ssize_t (*write)(void *, const char *, size_t), void *data, const char *s)
{
	return write(data, s, strlen(s));
}

// Every name in bit order, "NO_" on the eight that are off at boot.
const char boot_features[] =
	"PLACE_LAG PLACE_DEADLINE_INITIAL PLACE_REL_DEADLINE RUN_TO_PARITY PREEMPT_SHORT NO_NEXT_BUDDY "
	"PICK_BUDDY CACHE_HOT_BUDDY DELAY_DEQUEUE DELAY_ZERO WAKEUP_PREEMPTION NO_HRTICK NO_HRTICK_DL "
	"NONTASK_CAPACITY TTWU_QUEUE SIS_UTIL NO_WARN_DOUBLE_CLOCK NO_RT_PUSH_IPI NO_RT_RUNTIME_SHARE "
	"NO_LB_MIN ATTACH_AGE_LOAD WA_IDLE WA_WEIGHT WA_BIAS UTIL_EST NO_LATENCY_WARN NI_RANDOM \n";

void features()
{
	text_buf t;

	KTEST_ASSERT(t.mem);
	KTEST_EXPECT_EQ(sysctl_sched_features, SCHED_FEAT_BOOT);
	sched_feat_show(&t.m, nullptr);
	KTEST_EXPECT(!strcmp(t.text(), boot_features));

	const char *no_place_lag = "NO_PLACE_LAG\n";
	KTEST_EXPECT_EQ(write_text(sched_feat_write, nullptr, no_place_lag), static_cast<ssize_t>(strlen(no_place_lag)));
	KTEST_EXPECT(!sched_feat(PLACE_LAG));
	KTEST_EXPECT(sched_feat(PLACE_DEADLINE_INITIAL));
	t.reset();
	sched_feat_show(&t.m, nullptr);
	KTEST_EXPECT(!strncmp(t.text(), "NO_PLACE_LAG PLACE_DEADLINE_INITIAL ", 36));

	// Names must match whole; nothing changes on a refusal.
	static const char *const unknown[] = {"NO_SUCH_FEATURE", "PLACE", "place_lag", "NO_", ""};
	for (const char *name : unknown)
		KTEST_EXPECT_EQ(write_text(sched_feat_write, nullptr, name), -EINVAL);
	KTEST_EXPECT_EQ(sysctl_sched_features, SCHED_FEAT_BOOT & ~(1u << PLACE_LAG));

	KTEST_EXPECT_EQ(write_text(sched_feat_write, nullptr, "  PLACE_LAG "), 12);
	KTEST_EXPECT_EQ(sysctl_sched_features, SCHED_FEAT_BOOT);
}

void tunable_scaling()
{
	int before = sysctl_sched_tunable_scaling;

	KTEST_EXPECT_EQ(before, SCHED_TUNABLESCALING_LOG);
	KTEST_EXPECT_EQ(write_text(sched_scaling_write, nullptr, "3"), -EINVAL);
	KTEST_EXPECT_EQ(write_text(sched_scaling_write, nullptr, "x"), -EINVAL);
	KTEST_EXPECT_EQ(sysctl_sched_tunable_scaling, before);
	KTEST_EXPECT_EQ(write_text(sched_scaling_write, nullptr, "1\n"), 2);
	KTEST_EXPECT_EQ(sysctl_sched_tunable_scaling, SCHED_TUNABLESCALING_LOG);
}

void fair_server()
{
	void *cpu0 = nullptr;
	text_buf t;

	KTEST_ASSERT(t.mem);
	// The server's defaults: 50 ms in every second.
	KTEST_EXPECT_EQ(write_text(sched_fair_server_period_write, cpu0, "1000000000"), 10);
	KTEST_EXPECT_EQ(write_text(sched_fair_server_runtime_write, cpu0, "50000000"), 8);
	sched_fair_server_runtime_show(&t.m, cpu0);
	sched_fair_server_period_show(&t.m, cpu0);
	KTEST_EXPECT(!strcmp(t.text(), "50000000\n1000000000\n"));

	// Out of range: a period below 100 us or above 4194.304 s, a runtime beyond
	// the period; nothing changes.
	KTEST_EXPECT_EQ(write_text(sched_fair_server_period_write, cpu0, "50000"), -EINVAL);
	KTEST_EXPECT_EQ(write_text(sched_fair_server_period_write, cpu0, "4194304001"), -EINVAL);
	KTEST_EXPECT_EQ(write_text(sched_fair_server_runtime_write, cpu0, "1000000001"), -EINVAL);
	KTEST_EXPECT_EQ(write_text(sched_fair_server_runtime_write, cpu0, "-1"), -EINVAL);
	KTEST_EXPECT_EQ(cpu_rq(0)->fair_server.max_runtime, 50000000u);
	KTEST_EXPECT_EQ(cpu_rq(0)->fair_server.period, 1000000000u);

	// Runtime 0 disables the server, with the starvation warning on the console.
	KTEST_EXPECT_EQ(write_text(sched_fair_server_runtime_write, cpu0, "0"), 1);
	t.reset();
	sched_fair_server_runtime_show(&t.m, cpu0);
	KTEST_EXPECT(!strcmp(t.text(), "0\n"));
	KTEST_EXPECT_EQ(write_text(sched_fair_server_runtime_write, cpu0, "50000000\n"), 9);
	KTEST_EXPECT_EQ(cpu_rq(0)->fair_server.max_runtime, 50000000u);
}

// A value between -1 ms and 0 keeps its minus sign.
void split_format()
{
	static const struct {
		s64 ns;
		int width;
		const char *text;
	} cases[] = {
		{0, 0, "0.000000"},
		{1500000, 0, "1.500000"},
		{-1500000, 0, "-1.500000"},
		{-500000, 0, "-0.500000"},
		{-1, 0, "-0.000001"},
		{999999, 0, "0.999999"},
		{-500000, 9, "       -0.500000"},
		{-1500000, 9, "       -1.500000"},
		{123456789012, 14, "        123456.789012"},
	};
	for (const auto &c : cases) {
		split_ns_text t = split_ns(c.ns, c.width);
		KTEST_EXPECT(!strcmp(t.s, c.text));
	}
}

bool has_line_starting(const char *text, const char *start)
{
	size_t n = strlen(start);

	for (const char *p = text; p && *p; p = strchr(p, '\n'), p = p ? p + 1 : p)
		if (!strncmp(p, start, n))
			return true;
	return false;
}

void run_queue_dump()
{
	text_buf t;

	KTEST_ASSERT(t.mem);
	KTEST_EXPECT_EQ(sched_debug_show(&t.m, nullptr), 0);
	KTEST_ASSERT(!seq_buf_has_overflowed(&t.m));
	const char *text = t.text();
	KTEST_EXPECT(!strncmp(text, "Sched Debug Version: v0.11, ", 28));
	static const char *const lines[] = {
		"ktime                                   : ",
		"jiffies                                 : ",
		"sysctl_sched\n",
		"  .sysctl_sched_features                   : 99674079\n",
		"  .sysctl_sched_tunable_scaling            : 1 (logarithmic)\n",
		"cpu#0\n",
		"cfs_rq[0]:/\n",
		"rt_rq[0]:/\n",
		"dl_rq[0]:\n",
		"runnable tasks:\n",
		" S            task   PID       vruntime   eligible    deadline ",
	};
	for (const char *l : lines)
		KTEST_EXPECT(has_line_starting(text, l));

	// This task is the processor's current one.
	char mine[40];
	snprintf(mine, sizeof(mine), ">R %15s %5d ", get_current()->comm, get_current()->tid);
	KTEST_EXPECT(has_line_starting(text, mine));

	// The same dump on the console.
	sysrq_sched_debug_show();
}

void task_view()
{
	text_buf t;
	task_struct *p = get_current();

	KTEST_ASSERT(t.mem);
	proc_sched_show_task(p, task_active_pid_ns(p), &t.m);
	const char *text = t.text();
	char first[64];
	snprintf(first, sizeof(first), "%s (%d, #threads: 1)\n", p->comm, p->tid);
	KTEST_EXPECT(has_line_starting(text, first));
	KTEST_EXPECT(has_line_starting(text, "-------------------------------------------------------------------\n"));
	KTEST_EXPECT(has_line_starting(text, "policy                                       :                    0\n"));
	char prio[80];
	snprintf(prio, sizeof(prio), "prio                                         :%21d\n", p->prio);
	KTEST_EXPECT(has_line_starting(text, prio));
	KTEST_EXPECT(has_line_starting(text, "se.slice                                     :"));
	KTEST_EXPECT(has_line_starting(text, "clock-delta                                  :"));
	KTEST_EXPECT(!has_line_starting(text, "dl.runtime"));
}

} // namespace

KTEST_SUITE(sched_debug, "sched_policy",
	    {"debug.features", features},
	    {"debug.tunable_scaling", tunable_scaling},
	    {"debug.fair_server", fair_server},
	    {"debug.split_format", split_format},
	    {"debug.run_queue_dump", run_queue_dump},
	    {"debug.task_view", task_view});
