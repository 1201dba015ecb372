// Host threads that run kernel code as tasks of their own, each on a processor
// number of its own, for the lock tests.
#pragma once

#include <sched.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include <arch/thread_info.h>
#include <test_support.h>
#include <vorna/sched.h>

struct test_cpu {
	thread_info ti{};
	task_struct task{};

	explicit test_cpu(int cpu)
	{
		ti.task = &task;
		ti.cpu = cpu;
		task.stack = &ti;
		task.prio = 120;
	}
	test_cpu(const test_cpu &) = delete;	// the records point at each other
	// Makes the calling thread run as this task.
	void enter() { test_set_current(&ti); }
	unsigned int state() const { return __atomic_load_n(&task.state, __ATOMIC_ACQUIRE); }
};

// A thread running fn as the task of cpu; joined by the destructor.
class task_thread {
public:
	task_thread(test_cpu &cpu, std::function<void()> fn)
		: t_([&cpu, fn] {
			  cpu.enter();
			  fn();
			  test_set_current(nullptr);
		  })
	{
	}
	~task_thread() { join(); }
	void join()
	{
		if (t_.joinable())
			t_.join();
	}

private:
	std::thread t_;
};

// Polls pred for up to five seconds; true once it holds.
inline bool eventually(const std::function<bool()> &pred)
{
	auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);

	while (!pred()) {
		if (std::chrono::steady_clock::now() > end)
			return false;
		sched_yield();
	}
	return true;
}

// Gives other threads time to act, for checks that something does not happen.
inline void settle() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }
