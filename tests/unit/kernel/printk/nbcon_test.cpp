// The ownership word of a non-blocking console with host threads playing two
// processors: the hand-over at the end of an unsafe section, a direct takeover
// whose new owner replays the interrupted record, and a panic's forced
// takeover. Each scenario runs in a child process that starts from a fresh log.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include <vorna/console.h>
#include <vorna/printk.h>

#include "../../../../kernel/printk/internal.h"
#include "printk_env.h"

namespace {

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

void set_cpu(int cpu)
{
	current_thread_info()->cpu = cpu;
}

// What the driver saw, per call of its atomic callback.
struct Write {
	int cpu;
	std::string text;
	bool unsafe_takeover;
};

struct TestNbcon {
	console con {};
	std::mutex lock;
	std::vector<Write> writes;
	// Processor 0's next write waits inside the callback, outside any
	// unsafe section, until released.
	std::atomic<bool> hold_cpu0 { false };
	std::atomic<bool> cpu0_inside { false };
	std::atomic<bool> release_cpu0 { false };
	std::atomic<int> cpu0_enter_result { -1 };
};

TestNbcon *tc;

void write_atomic(console *con, nbcon_write_context *wctxt)
{
	int cpu = current_thread_info()->cpu;

	if (cpu == 0 && tc->hold_cpu0.exchange(false)) {
		tc->cpu0_inside = true;
		while (!tc->release_cpu0)
			std::this_thread::yield();
	}
	// The driver touches its registers only inside an unsafe section.
	bool ok = nbcon_enter_unsafe(wctxt);
	if (cpu == 0)
		tc->cpu0_enter_result = ok;
	if (!ok) {
		EXPECT_EQ(wctxt->outbuf, nullptr);
		return;
	}
	{
		std::lock_guard<std::mutex> g(tc->lock);
		tc->writes.push_back({ cpu, std::string(wctxt->outbuf, wctxt->len), wctxt->unsafe_takeover });
	}
	nbcon_exit_unsafe(wctxt);
}

void write_thread(console *con, nbcon_write_context *wctxt)
{
	ADD_FAILURE() << "no printer thread runs here";
}

// Thread-mode printing never happens here, so nothing needs excluding.
void device_lock(console *, unsigned long *flags)
{
	*flags = 0;
}

void device_unlock(console *, unsigned long) {}

TestNbcon *register_test_console()
{
	tc = new TestNbcon();
	snprintf(tc->con.name, sizeof(tc->con.name), "tnb");
	tc->con.flags = CON_NBCON | CON_ENABLED | CON_ANYTIME;
	tc->con.write_atomic = write_atomic;
	tc->con.write_thread = write_thread;
	tc->con.device_lock = device_lock;
	tc->con.device_unlock = device_unlock;
	printk_time = false;
	register_console(&tc->con);
	EXPECT_TRUE(console_is_registered(&tc->con));
	// The registration message itself.
	tc->writes.clear();
	return tc;
}

nbcon_state state()
{
	return { static_cast<u32>(atomic_read(&tc->con.nbcon_state)) };
}

template <typename Pred>
bool wait_until(Pred pred)
{
	for (int i = 0; i < 20000; i++) {
		if (pred())
			return true;
		std::this_thread::sleep_for(std::chrono::microseconds(100));
	}
	return false;
}

// Processor 0's driver holds the console inside an unsafe section; an
// emergency on processor 1 asks for it and gets it when the section ends.
TEST(Nbcon, HandOverAtTheEndOfTheUnsafeSection)
{
	fresh_boot([] {
		register_test_console();
		set_cpu(0);
		ASSERT_TRUE(nbcon_device_try_acquire(&tc->con));
		EXPECT_EQ(state().prio(), unsigned(NBCON_PRIO_NORMAL));
		EXPECT_TRUE(state().unsafe());

		// The owner's own processor cannot take it from itself.
		pr_info("held\n");
		EXPECT_TRUE(tc->writes.empty());

		std::thread emergency([] {
			set_cpu(1);
			nbcon_cpu_emergency_enter();
			nbcon_atomic_flush_pending();
			nbcon_cpu_emergency_exit();
		});
		ASSERT_TRUE(wait_until([] { return state().req_prio() == NBCON_PRIO_EMERGENCY; }));
		// Still ours while the request waits.
		EXPECT_EQ(state().prio(), unsigned(NBCON_PRIO_NORMAL));
		EXPECT_TRUE(tc->writes.empty());

		nbcon_device_release(&tc->con);
		emergency.join();

		ASSERT_EQ(tc->writes.size(), 1u);
		EXPECT_EQ(tc->writes[0].cpu, 1);
		EXPECT_EQ(tc->writes[0].text, "held\n");
		EXPECT_FALSE(tc->writes[0].unsafe_takeover);
		EXPECT_EQ(state().atom, nbcon_state{ 0 }.atom | (1u << nbcon_state::CPU_SHIFT));
		EXPECT_EQ(nbcon_seq_read(&tc->con), prb_next_seq(log_ring()));
	});
}

// A normal-priority printer outside an unsafe section loses the console to an
// emergency at once; it notices at its next section, and the new owner prints
// the record again, announced.
TEST(Nbcon, DirectTakeoverReplaysTheInterruptedRecord)
{
	fresh_boot([] {
		register_test_console();
		set_cpu(0);
		tc->hold_cpu0 = true;

		std::thread emergency([] {
			set_cpu(1);
			while (!tc->cpu0_inside)
				std::this_thread::yield();
			EXPECT_EQ(state().prio(), unsigned(NBCON_PRIO_NORMAL));
			nbcon_cpu_emergency_enter();
			nbcon_atomic_flush_pending();
			nbcon_cpu_emergency_exit();
			tc->release_cpu0 = true;
		});
		pr_info("first\n");
		emergency.join();

		EXPECT_EQ(tc->cpu0_enter_result, 0);
		ASSERT_EQ(tc->writes.size(), 1u);
		EXPECT_EQ(tc->writes[0].cpu, 1);
		EXPECT_EQ(tc->writes[0].text, "** replaying previous printk message **\nfirst\n");
		EXPECT_EQ(state().prio(), unsigned(NBCON_PRIO_NONE));

		// The next record is a new one: no notice.
		pr_info("second\n");
		ASSERT_EQ(tc->writes.size(), 2u);
		EXPECT_EQ(tc->writes[1].cpu, 0);
		EXPECT_EQ(tc->writes[1].text, "second\n");
	});
}

// A panic on processor 1 takes the console by force from a driver that does not
// leave its unsafe section; the console stays unsafe for good and every later
// write context says so.
TEST(Nbcon, PanicTakesOverByForce)
{
	fresh_boot([] {
		register_test_console();
		set_cpu(0);
		ASSERT_TRUE(nbcon_device_try_acquire(&tc->con));
		pr_info("before the panic\n");
		EXPECT_TRUE(tc->writes.empty());

		std::thread panicking([] {
			set_cpu(1);
			test_panic_cpu = 1;
			// Without the forced takeover the owner keeps it.
			nbcon_atomic_flush_pending();
			EXPECT_TRUE(tc->writes.empty());
			nbcon_atomic_flush_unsafe();
		});
		panicking.join();

		ASSERT_EQ(tc->writes.size(), 1u);
		EXPECT_EQ(tc->writes[0].cpu, 1);
		EXPECT_EQ(tc->writes[0].text, "before the panic\n");
		EXPECT_TRUE(tc->writes[0].unsafe_takeover);
		nbcon_state s = state();
		EXPECT_EQ(s.prio(), unsigned(NBCON_PRIO_NONE));
		EXPECT_TRUE(s.unsafe_takeover());
		EXPECT_TRUE(s.unsafe());

		// The old owner finds it gone.
		nbcon_device_release(&tc->con);
		EXPECT_TRUE(state().unsafe());

		std::thread later([] {
			set_cpu(1);
			pr_emerg("after\n");
			nbcon_atomic_flush_unsafe();
		});
		later.join();
		ASSERT_EQ(tc->writes.size(), 2u);
		EXPECT_EQ(tc->writes[1].text, "after\n");
		EXPECT_TRUE(tc->writes[1].unsafe_takeover);
		EXPECT_TRUE(state().unsafe());
		test_panic_cpu = -1;
	});
}

// The word's fields, from the most significant bit.
TEST(Nbcon, StateLayout)
{
	nbcon_state s = { 0 };

	s.set_prio(NBCON_PRIO_PANIC);
	s.set_req_prio(NBCON_PRIO_EMERGENCY);
	s.set_unsafe(true);
	s.set_unsafe_takeover(true);
	s.set_cpu(1);
	EXPECT_EQ(s.atom, 0xc0000000u | 0x20000000u | 0x08000000u | 0x04000000u | 0x4u);
	s.set_req_prio(NBCON_PRIO_NONE);
	s.set_unsafe(false);
	EXPECT_EQ(s.atom, 0xc4000004u);
	EXPECT_EQ(s.prio(), 3u);
	EXPECT_EQ(s.cpu(), 1u);
}

} // namespace
