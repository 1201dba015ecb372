// The real-time class's queues on processor 0 of the core's test run queues:
// bitmap pick, head and tail queueing and the pushable bookkeeping against a
// reference of one first-in-first-out list per priority value, the
// round-robin tick, and the processor priority map against a linear scan.
#include <gtest/gtest.h>

#include <test_support.h>

#include "core_env.h"
#include "kernel/sched/sched.h"

#include <vorna/slab.h>

namespace {

rq *rq0() { return cpu_rq(0); }

void make_rt(task_struct *p, unsigned int policy, int prio, int allowed = 1)
{
	p->policy = policy;
	p->prio = p->base_prio = prio;
	p->rt_priority = unsigned(MAX_RT_PRIO - 1 - prio);
	p->class_ops = &realtime_class_table;
	p->rt.queue_rq = &rq0()->rt;
	p->rt.parent = nullptr;
	p->rt.own_rq = nullptr;
	p->rt.counted = p->rt.listed = 0;
	INIT_LIST_HEAD(&p->rt.queue_link);
	plist_node_init(&p->rt_push_node, MAX_PRIO);
	p->rt.slice_left = rr_slice_ticks;
	p->allowed_cpu_count = allowed;
}

void enqueue(task_struct *p, int flags)
{
	realtime_class_table.enqueue_task(rq0(), p, flags);
	p->queued_state = ON_RQ_QUEUED;
}

void dequeue(task_struct *p, int flags)
{
	realtime_class_table.dequeue_task(rq0(), p, flags);
	p->queued_state = 0;
}

bool bit_set(const rt_rq *q, int v)
{
	return q->prio_bitmap[v / 32] & (1u << (v % 32));
}

bool need_resched_of(task_struct *p)
{
	return task_thread_info(p)->flags & WORK_NEED_RESCHED;
}

void clear_resched(task_struct *p)
{
	task_thread_info(p)->flags &= ~WORK_NEED_RESCHED;
}

// Fresh run queues with processor 0 online in a root domain whose priority
// map exists (free it with rt_teardown); queues unlimited in runtime.
void rt_setup()
{
	env_reset();
	EXPECT_EQ(cpupri_init(&def_root_domain.prio_map), 0);
	rq0()->online = 1;
	rq0()->rt.rt_runtime = RUNTIME_INF;
	env_clock = 1000;
	update_rq_clock(rq0());
}

void rt_teardown()
{
	kfree(def_root_domain.prio_map.cpu_level);
}

constexpr int NTASKS = 10;

// A small seeded generator (the target tier has no standard library).
struct xorshift {
	u32 x;
	u32 operator()()
	{
		x ^= x << 13;
		x ^= x >> 17;
		x ^= x << 5;
		return x;
	}
};

// One reference list of task numbers, front first.
struct ref_list {
	int n = 0;
	int item[NTASKS];

	bool empty() const { return !n; }
	int size() const { return n; }
	int front() const { return item[0]; }
	void push_back(int i) { item[n++] = i; }
	void push_front(int i)
	{
		for (int k = n++; k > 0; k--)
			item[k] = item[k - 1];
		item[0] = i;
	}
	void erase(int i)
	{
		int k = 0;

		while (item[k] != i)
			k++;
		for (n--; k < n; k++)
			item[k] = item[k + 1];
	}
	int operator[](int k) const { return item[k]; }
};

// The reference: one list per priority value.
struct model {
	ref_list level[MAX_RT_PRIO];
	bool queued[NTASKS] = {};
};

constexpr int PRIOS[] = { 0, 7, 7, 50, 50, 50, 98, 98, 3, 50 };
static_assert(sizeof(PRIOS) / sizeof(PRIOS[0]) == NTASKS);

// Random enqueues at the tail or head, dequeues, and saves with or without
// move: after every step the pick, the counts, the bitmap, every list's order,
// the pushable summary and the processor's level agree with the reference.
TEST(RtQueue, QueuesFollowTheReference)
{
	rt_setup();
	static env_task store[NTASKS];
	task_struct *t[NTASKS];
	static model m;
	xorshift rng{ 2412 };
	rt_rq *q = &rq0()->rt;

	for (int i = 0; i < NTASKS; i++) {
		t[i] = store[i].task;
		make_rt(t[i], i % 3 ? SCHED_FIFO : SCHED_RR, PRIOS[i], 2);
	}
	int emptied = 0;

	for (int step = 0; step < 4000; step++) {
		int i = int(rng() % NTASKS), v = PRIOS[i];
		ref_list &lv = m.level[v];

		// Filling and draining phases, so that the queue empties now and then.
		bool drain = (step / 250) % 2;

		if (!m.queued[i] && drain) {
			// Stays off the queue.
		} else if (!m.queued[i]) {
			bool head = rng() % 3 == 0;

			enqueue(t[i], ENQ_WAKEUP | (head ? ENQ_HEAD : 0));
			if (head)
				lv.push_front(i);
			else
				lv.push_back(i);
			m.queued[i] = true;
		} else {
			switch (drain && rng() % 4 ? 0 : rng() % 3) {
			case 0:
				dequeue(t[i], DEQ_SLEEP);
				lv.erase(i);
				m.queued[i] = false;
				break;
			case 1:
				// Save without move: the place among equals is kept.
				dequeue(t[i], DEQ_SAVE);
				enqueue(t[i], ENQ_RESTORE);
				break;
			default:
				// Save with move and the head flag: first among equals.
				dequeue(t[i], DEQ_SAVE | DEQ_MOVE);
				enqueue(t[i], ENQ_RESTORE | ENQ_MOVE | ENQ_HEAD);
				lv.erase(i);
				lv.push_front(i);
				break;
			}
		}

		int top = MAX_RT_PRIO - 1, nr = 0, rr = 0;

		for (int lvl = MAX_RT_PRIO - 1; lvl >= 0; lvl--) {
			const ref_list &l = m.level[lvl];

			ASSERT_EQ(bit_set(q, lvl), !l.empty()) << "step " << step << " level " << lvl;
			int k = 0;

			for (list_head *pos = q->prio_queues[lvl].next; pos != &q->prio_queues[lvl]; pos = pos->next, k++) {
				ASSERT_LT(k, l.size());
				ASSERT_EQ(pos, &t[l[k]]->rt.queue_link) << "step " << step << " level " << lvl;
			}
			ASSERT_EQ(k, l.size());
			if (!l.empty())
				top = lvl;
			nr += l.size();
			for (int j = 0; j < l.size(); j++)
				rr += t[l[j]]->policy == SCHED_RR;
		}
		ASSERT_TRUE(bit_set(q, MAX_RT_PRIO));
		ASSERT_EQ(q->top_prio, top);
		ASSERT_EQ(q->rt_nr_running, unsigned(nr));
		ASSERT_EQ(q->rr_count, unsigned(rr));
		ASSERT_EQ(rq0()->nr_running, unsigned(nr));
		task_struct *picked = realtime_class_table.pick_task(rq0());

		ASSERT_EQ(picked, nr ? t[m.level[top].front()] : nullptr);
		// Every queued task is pushable here (none runs).
		ASSERT_EQ(q->highest_pushable_prio, top);
		ASSERT_EQ(q->overload_flag, nr > 0);
		ASSERT_EQ(atomic_read(&def_root_domain.overload_count), nr > 0 ? 1 : 0);
		ASSERT_EQ(cpumask_test_cpu(0, &def_root_domain.overload_mask), nr > 0);
		ASSERT_EQ(def_root_domain.prio_map.cpu_level[0], top == MAX_RT_PRIO - 1 ? 0 : 99 - top);
		emptied += !nr;
	}
	EXPECT_GT(emptied, 0);
	rt_teardown();
}

// The running round-robin task: its slice counts down one tick at a time;
// at the end it is refilled and the task goes behind its equal with a
// reschedule, while alone it runs on without one. FIFO tasks never rotate.
TEST(RtQueue, RoundRobinRequeuesAtSliceEnd)
{
	rt_setup();
	task_struct *me = env_current();
	env_task other;
	rq *rq = rq0();

	make_rt(me, SCHED_RR, 40);
	make_rt(other.task, SCHED_RR, 40);
	enqueue(me, ENQ_WAKEUP);
	realtime_class_table.set_next_task(rq, me, true);
	enqueue(other.task, ENQ_WAKEUP);
	clear_resched(me);

	list_head *level = &rq->rt.prio_queues[40];

	for (unsigned int tick = 1; tick < rr_slice_ticks; tick++) {
		env_clock += 10000000;
		update_rq_clock(rq);
		realtime_class_table.task_tick(rq, me, 1);
		ASSERT_FALSE(need_resched_of(me)) << "tick " << tick;
		ASSERT_EQ(me->rt.slice_left, rr_slice_ticks - tick);
	}
	EXPECT_EQ(level->next, &me->rt.queue_link);
	realtime_class_table.task_tick(rq, me, 1);
	EXPECT_TRUE(need_resched_of(me));
	EXPECT_EQ(me->rt.slice_left, rr_slice_ticks);
	EXPECT_EQ(level->next, &other.task->rt.queue_link);
	EXPECT_EQ(level->prev, &me->rt.queue_link);
	EXPECT_EQ(realtime_class_table.pick_task(rq), other.task);

	// Alone at its priority: refilled, no reschedule.
	clear_resched(me);
	dequeue(other.task, DEQ_SLEEP);
	for (unsigned int tick = 0; tick < rr_slice_ticks; tick++)
		realtime_class_table.task_tick(rq, me, 1);
	EXPECT_FALSE(need_resched_of(me));
	EXPECT_EQ(me->rt.slice_left, rr_slice_ticks);

	// FIFO: the tick never rotates it.
	enqueue(other.task, ENQ_WAKEUP);
	me->policy = SCHED_FIFO;
	for (unsigned int tick = 0; tick < 3 * rr_slice_ticks; tick++)
		realtime_class_table.task_tick(rq, me, 1);
	EXPECT_FALSE(need_resched_of(me));
	EXPECT_EQ(level->next, &me->rt.queue_link);
	EXPECT_EQ(realtime_class_table.get_rr_interval(rq, me), 0u);
	EXPECT_EQ(realtime_class_table.get_rr_interval(rq, other.task), rr_slice_ticks);

	// A yield goes behind the equals.
	realtime_class_table.yield_task(rq);
	EXPECT_EQ(level->next, &other.task->rt.queue_link);
	rt_teardown();
}

// ---- The processor priority map ----

int level_of(int prio)
{
	if (prio == -1)
		return -1;
	if (prio == 99)
		return 0;
	if (prio == 100)
		return 100;
	return 99 - prio;
}

// The candidates of the lowest level below the task's own that has any
// allowed, active processor passing fit; empty when none.
unsigned long oracle(const int *levels, int task_prio, unsigned long allowed, unsigned long active,
		     bool (*fit)(int))
{
	int tl = task_prio < 0 || task_prio >= 99 ? 0 : 99 - task_prio;

	for (int lvl = 0; lvl < tl; lvl++) {
		unsigned long m = 0;

		for (int cpu = 0; cpu < int(NR_CPUS); cpu++)
			if (levels[cpu] == lvl && (allowed & active & (1ul << cpu)) && (!fit || fit(cpu)))
				m |= 1ul << cpu;
		if (m)
			return m;
	}
	return fit ? oracle(levels, task_prio, allowed, active, nullptr) : 0;
}

bool not_cpu0(task_struct *, int cpu) { return cpu != 0; }
bool not_cpu0_i(int cpu) { return cpu != 0; }

TEST(CpuPri, FindAgreesWithLinearScan)
{
	env_reset();
	cpupri map;
	env_task task;
	task_struct *p = task.task;
	xorshift rng{ 137 };
	int levels[NR_CPUS];
	cpumask saved_active = __cpu_active_mask;

	ASSERT_EQ(cpupri_init(&map), 0);
	for (int cpu = 0; cpu < int(NR_CPUS); cpu++) {
		EXPECT_EQ(map.cpu_level[cpu], CPUPRI_INVALID);
		levels[cpu] = -1;
	}
	for (int step = 0; step < 20000; step++) {
		int cpu = int(rng() % NR_CPUS);
		// Offline, real-time values, none queued, deadline.
		int v = int(rng() % 102) - 1;

		cpupri_set(&map, cpu, v);
		levels[cpu] = level_of(v);
		for (int lvl = 0; lvl < CPUPRI_NR_PRIORITIES; lvl++) {
			int n = 0;

			for (int c = 0; c < int(NR_CPUS); c++) {
				bool here = levels[c] == lvl;

				n += here;
				ASSERT_EQ(cpumask_test_cpu(c, &map.vectors[lvl].cpus), here);
			}
			ASSERT_EQ(atomic_read(&map.vectors[lvl].count), n);
		}

		unsigned long allowed = 1 + rng() % 3, active = rng() % 4;

		p->prio = int(rng() % 141) - 1;
		cpumask_clear(&p->allowed_mask);
		cpumask_clear(&__cpu_active_mask);
		for (int c = 0; c < int(NR_CPUS); c++) {
			if (allowed & (1ul << c))
				cpumask_set_cpu(c, &p->allowed_mask);
			if (active & (1ul << c))
				cpumask_set_cpu(c, &__cpu_active_mask);
		}
		cpumask lowest;
		bool fitness = rng() % 2;
		unsigned long want = oracle(levels, p->prio, allowed, active, fitness ? not_cpu0_i : nullptr);
		int found = fitness ? cpupri_find_fitness(&map, p, &lowest, not_cpu0) : cpupri_find(&map, p, &lowest);

		ASSERT_EQ(found, want ? 1 : 0) << "step " << step;
		if (found)
			ASSERT_EQ(cpumask_bits(&lowest)[0], want) << "step " << step;
	}
	__cpu_active_mask = saved_active;
	kfree(map.cpu_level);
}

}
