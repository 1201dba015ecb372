// Deferred wake-up lists: a task is on at most one list at a time, also when
// two threads add it to two lists at once; the list that has it wakes_seen it once
// and takes and drops one reference for it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vorna/sched.h>

namespace {

std::atomic<int> wakes_seen, gets_seen, puts_seen;

}

int wake_up_process(task_struct *p)
{
	wakes_seen++;
	return 1;
}

void get_task_struct(task_struct *t) { gets_seen++; }
void put_task_struct(task_struct *t) { puts_seen++; }

namespace {

class WakeQ : public ::testing::Test {
protected:
	void SetUp() override { wakes_seen = gets_seen = puts_seen = 0; }
};

TEST_F(WakeQ, TaskOnOneListOnly)
{
	task_struct t{}, u{};
	DEFINE_WAKE_Q(a);
	DEFINE_WAKE_Q(b);

	EXPECT_TRUE(__wake_q_add(&a, &t));
	EXPECT_FALSE(__wake_q_add(&b, &t));
	EXPECT_FALSE(__wake_q_add(&a, &t));
	EXPECT_TRUE(wake_q_empty(&b));
	EXPECT_TRUE(__wake_q_add(&b, &u));

	// Order of adding, then the tail marker.
	EXPECT_EQ(a.first, &t.wake_q);
	EXPECT_EQ(t.wake_q.next, WAKE_Q_TAIL);
	EXPECT_EQ(a.last_next, &t.wake_q.next);
}

// The second list neither takes a reference nor wakes_seen; the first wakes_seen once.
TEST_F(WakeQ, ReferenceOnlyWhereQueued)
{
	task_struct t{};
	DEFINE_WAKE_Q(a);
	DEFINE_WAKE_Q(b);

	wake_q_add(&a, &t);
	wake_q_add(&b, &t);
	EXPECT_EQ(gets_seen.load(), 1);
	wake_up_q(&b);
	EXPECT_EQ(wakes_seen.load(), 0);
	wake_up_q(&a);
	EXPECT_EQ(wakes_seen.load(), 1);
	EXPECT_EQ(puts_seen.load(), 1);
	EXPECT_TRUE(wake_q_empty(&a));
	// Free for a list again.
	EXPECT_EQ(t.wake_q.next, nullptr);
	EXPECT_TRUE(__wake_q_add(&b, &t));
}

// The caller's reference goes back when the task was queued already.
TEST_F(WakeQ, SafeAddDropsTheCallersReference)
{
	task_struct t{};
	DEFINE_WAKE_Q(a);
	DEFINE_WAKE_Q(b);

	wake_q_add_safe(&a, &t);
	EXPECT_EQ(puts_seen.load(), 0);
	wake_q_add_safe(&b, &t);
	EXPECT_EQ(puts_seen.load(), 1);
}

// Two threads race to put the same tasks on their own lists: each task lands
// on exactly one.
TEST_F(WakeQ, ConcurrentAddsOfOneTask)
{
	constexpr int N = 2000;
	static task_struct tasks[N];
	for (task_struct &t : tasks)
		t.wake_q.next = nullptr;
	DEFINE_WAKE_Q(a);
	DEFINE_WAKE_Q(b);
	std::atomic<bool> go{false};
	int added[2] = {};

	auto adder = [&](wake_list *list, int *count) {
		while (!go)
			std::this_thread::yield();
		for (task_struct &t : tasks)
			*count += __wake_q_add(list, &t);
	};
	std::thread t1(adder, &a, &added[0]);
	std::thread t2(adder, &b, &added[1]);
	go = true;
	t1.join();
	t2.join();
	EXPECT_EQ(added[0] + added[1], N);

	int listed = 0;
	for (wake_list *l : {&a, &b})
		for (wake_q_node *n = l->first; n != WAKE_Q_TAIL; n = n->next)
			listed++;
	EXPECT_EQ(listed, N);
}

}
