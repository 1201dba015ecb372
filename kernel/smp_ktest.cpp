// Cross-processor calls on the running board. With two CPUs online the cases
// send to the other one: a synchronous call runs there and the caller waits;
// asynchronous calls and interrupt work arrive; a thread bound to the idle
// other CPU wakes within a tick; a kernel mapping changed here is not read
// stale there. With one CPU they check the one-CPU answers: a call to the
// missing CPU is refused, one to this CPU runs at once.
#include <arch/irqflags.h>
#include <arch/processor.h>
#include <vorna/completion.h>
#include <vorna/cpumask.h>
#include <vorna/delay.h>
#include <vorna/errno.h>
#include <vorna/gfp.h>
#include <vorna/highmem.h>
#include <vorna/irq_work.h>
#include <vorna/jiffies.h>
#include <vorna/ktest.h>
#include <vorna/kthread.h>
#include <vorna/mmzone.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/timekeeping.h>
#include <vorna/vmalloc.h>

namespace {

// The CPU the cases send to: the other one, or this one when it is alone.
unsigned int target_cpu()
{
	unsigned int self = smp_processor_id();

	return num_online_cpus() > 1 ? self ^ 1 : self;
}

// Polls cond for up to a second of busy waiting; whether it came true.
template <typename Cond> bool wait_until(Cond cond)
{
	for (int ms = 0; ms < 1000; ms++) {
		if (cond())
			return true;
		mdelay(1);
	}
	return cond();
}

struct call_record {
	int cpu;
	bool irqs_off;
	int runs;
	bool done;
};

void note_call(void *p)
{
	auto *r = static_cast<call_record *>(p);

	r->cpu = smp_processor_id();
	r->irqs_off = irqs_disabled();
	r->runs++;
	// A caller that waits must not come back before the function is over.
	mdelay(5);
	__atomic_store_n(&r->done, true, __ATOMIC_RELEASE);
}

bool call_done(call_record *r) { return __atomic_load_n(&r->done, __ATOMIC_ACQUIRE); }

// Keeps a CPU in its call interrupt until released, so that what is queued
// for it meanwhile stays queued.
struct hold_record {
	bool entered;
	bool release;
};

void hold_cpu(void *p)
{
	auto *h = static_cast<hold_record *>(p);

	__atomic_store_n(&h->entered, true, __ATOMIC_RELEASE);
	while (!__atomic_load_n(&h->release, __ATOMIC_ACQUIRE))
		cpu_relax();
}

void call_single()
{
	unsigned int self = smp_processor_id(), target = target_cpu();
	call_record r = { -1 };

	// To this CPU: at once, interrupts off, even without waiting.
	KTEST_EXPECT_EQ(smp_call_function_single(self, note_call, &r, 0), 0);
	KTEST_EXPECT_EQ(r.cpu, static_cast<int>(self));
	KTEST_EXPECT(r.irqs_off);
	KTEST_EXPECT(call_done(&r));
	KTEST_EXPECT(!irqs_disabled());

	// A CPU that is not there: refused, nothing runs.
	r = { -1 };
	KTEST_EXPECT_EQ(smp_call_function_single(NR_CPUS, note_call, &r, 1), -ENXIO);
	if (num_online_cpus() == 1)
		KTEST_EXPECT_EQ(smp_call_function_single(self ^ 1, note_call, &r, 1), -ENXIO);
	KTEST_EXPECT_EQ(r.runs, 0);

	// To the other CPU: it runs there, in its interrupt, and the caller waits.
	r = { -1 };
	KTEST_EXPECT_EQ(smp_call_function_single(target, note_call, &r, 1), 0);
	KTEST_EXPECT(call_done(&r));
	KTEST_EXPECT_EQ(r.cpu, static_cast<int>(target));
	KTEST_EXPECT(r.irqs_off);
	KTEST_EXPECT_EQ(r.runs, 1);

	// The many-call runs on the others only, and here when asked to.
	r = { -1 };
	smp_call_function_many(cpu_online_mask, note_call, &r, true);
	KTEST_EXPECT_EQ(r.runs, num_online_cpus() > 1 ? 1 : 0);
	r = { -1 };
	on_each_cpu_cond_mask(nullptr, note_call, &r, true, cpu_online_mask);
	KTEST_EXPECT_EQ(r.runs, static_cast<int>(num_online_cpus()));
	r = { -1 };
	on_each_cpu_cond_mask([](int, void *) { return false; }, note_call, &r, true, cpu_online_mask);
	KTEST_EXPECT_EQ(r.runs, 0);
}

// A call that never arrives must not write into a returned case's stack.
call_record async_rec;
cross_cpu_call async_csd;
hold_record hold;

// Holds the target in its call interrupt; false (and released) if it never
// got there.
bool hold_target(unsigned int target)
{
	hold = {};
	if (smp_call_function_single(target, hold_cpu, &hold, 0))
		return false;
	if (wait_until([] { return __atomic_load_n(&hold.entered, __ATOMIC_ACQUIRE); }))
		return true;
	__atomic_store_n(&hold.release, true, __ATOMIC_RELEASE);
	return false;
}

void release_target()
{
	__atomic_store_n(&hold.release, true, __ATOMIC_RELEASE);
}

void async_calls()
{
	unsigned int target = target_cpu();
	call_record &r = async_rec;
	cross_cpu_call &csd = async_csd;

	r = { -1 };
	csd = {};

	csd.func = note_call;
	csd.info = &r;

	if (num_online_cpus() == 1) {
		// To this CPU the record is free again before the call returns.
		KTEST_EXPECT_EQ(smp_call_function_single_async(target, &csd), 0);
		KTEST_EXPECT_EQ(r.runs, 1);
		KTEST_EXPECT_EQ(smp_call_function_single_async(target, &csd), 0);
		KTEST_EXPECT_EQ(r.runs, 2);
		KTEST_EXPECT_EQ(smp_call_function_single_async(target ^ 1, &csd), -ENXIO);
		KTEST_EXPECT_EQ(r.runs, 2);
		return;
	}

	// A call without waiting arrives.
	KTEST_EXPECT_EQ(smp_call_function_single(target, note_call, &r, 0), 0);
	KTEST_EXPECT(wait_until([&] { return call_done(&r); }));
	KTEST_EXPECT_EQ(r.cpu, static_cast<int>(target));

	// While the target is held, a second use of a queued record is refused;
	// once released, the first arrives and the record can be used again.
	r = { -1 };
	KTEST_ASSERT(hold_target(target));
	KTEST_EXPECT_EQ(smp_call_function_single_async(target, &csd), 0);
	KTEST_EXPECT_EQ(smp_call_function_single_async(target, &csd), -EBUSY);
	mdelay(2);
	KTEST_EXPECT_EQ(r.runs, 0);
	release_target();
	KTEST_EXPECT(wait_until([&] { return call_done(&r); }));
	KTEST_EXPECT_EQ(r.cpu, static_cast<int>(target));
	KTEST_EXPECT_EQ(r.runs, 1);

	r.done = false;
	KTEST_EXPECT(wait_until([&] { return smp_call_function_single_async(target, &csd) == 0; }));
	KTEST_EXPECT(wait_until([&] { return call_done(&r); }));
	KTEST_EXPECT_EQ(r.runs, 2);
}

struct work_record {
	irq_work work;
	int cpu;
	int runs;
};

void note_work(irq_work *w)
{
	auto *r = container_of(w, &work_record::work);

	r->cpu = smp_processor_id();
	__atomic_fetch_add(&r->runs, 1, __ATOMIC_RELEASE);
}

int work_runs(work_record *r) { return __atomic_load_n(&r->runs, __ATOMIC_ACQUIRE); }

work_record work_rec;

void irq_work_on()
{
	unsigned int target = target_cpu();
	work_record &r = work_rec;

	init_irq_work(&r.work, note_work);
	r.cpu = -1;
	r.runs = 0;

	KTEST_EXPECT(irq_work_queue_on(&r.work, static_cast<int>(target)));
	KTEST_EXPECT(wait_until([&] { return work_runs(&r) == 1; }));
	KTEST_EXPECT_EQ(r.cpu, static_cast<int>(target));
	irq_work_sync(&r.work);

	if (num_online_cpus() == 1)
		return;

	// Queued twice before it ran: claimed once, runs once.
	KTEST_ASSERT(hold_target(target));
	KTEST_EXPECT(irq_work_queue_on(&r.work, static_cast<int>(target)));
	KTEST_EXPECT(!irq_work_queue_on(&r.work, static_cast<int>(target)));
	release_target();
	KTEST_EXPECT(wait_until([&] { return work_runs(&r) == 2; }));
	mdelay(5);
	KTEST_EXPECT_EQ(work_runs(&r), 2);
	irq_work_sync(&r.work);
}

struct sleeper_record {
	bool go;
	u64 woke_ns;
	int cpu;
	completion woke;
};

int sleeper(void *p)
{
	auto *s = static_cast<sleeper_record *>(p);

	for (;;) {
		set_current_state(TS_UNINTERRUPTIBLE);
		if (__atomic_load_n(&s->go, __ATOMIC_ACQUIRE))
			break;
		schedule();
	}
	__set_current_state(TS_RUNNING);
	s->woke_ns = ktime_get();
	s->cpu = smp_processor_id();
	complete(&s->woke);
	return ktest_sleep_until_stopped();
}

// A thread bound to the other CPU sleeps until that CPU idles; woken from
// here, it runs there within a tick.
void wake_bound_thread()
{
	unsigned int target = target_cpu();

	bool on_time = ktest_within_tries(5, [&] {
		sleeper_record s = {};
		init_completion(&s.woke);
		task_struct *t = kthread_create_on_cpu(sleeper, &s, target, "ktest-smp/%u");
		if (IS_ERR(t)) {
			KTEST_EXPECT(!IS_ERR(t));
			return true;
		}
		wake_up_process(t);
		// Long enough for it to go to sleep and its CPU to go idle.
		msleep(30);

		u64 start = ktime_get();
		__atomic_store_n(&s.go, true, __ATOMIC_RELEASE);
		wake_up_process(t);
		bool woke = wait_for_completion_timeout(&s.woke, HZ);
		KTEST_EXPECT(woke);
		KTEST_EXPECT_EQ(s.cpu, static_cast<int>(target));
		kthread_stop(t);
		return woke && s.woke_ns - start < TICK_NSEC;
	});
	KTEST_EXPECT(on_time);
}

// The other CPU reads a mapping of the vmalloc window; this one unmaps it and
// maps another page there; the other reads the new page, not a stale entry.
struct read_record {
	const volatile u32 *addr;
	u32 value;
};

void read_word(void *p)
{
	auto *r = static_cast<read_record *>(p);

	r->value = *r->addr;
}

void vmalloc_remap_seen()
{
	unsigned int target = target_cpu();
	page *a = alloc_page(GFP_KERNEL), *b = alloc_page(GFP_KERNEL);
	vm_struct *area = get_vm_area(PAGE_SIZE, VM_MAP);

	if (!a || !b || !area) {
		KTEST_EXPECT(a && b && area);
		if (a)
			__free_page(a);
		if (b)
			__free_page(b);
		if (area)
			free_vm_area(area);
		return;
	}
	*static_cast<volatile u32 *>(page_address(a)) = 0xaaaa0001;
	*static_cast<volatile u32 *>(page_address(b)) = 0xbbbb0002;
	unsigned long addr = reinterpret_cast<unsigned long>(area->addr);
	read_record r = { reinterpret_cast<const volatile u32 *>(addr), 0 };

	KTEST_EXPECT_EQ(vmap_page_range(addr, addr + PAGE_SIZE, page_to_phys(a), pgprot_kernel()), 0);
	KTEST_EXPECT_EQ(smp_call_function_single(target, read_word, &r, 1), 0);
	KTEST_EXPECT_EQ(r.value, 0xaaaa0001u);

	vunmap_range(addr, addr + PAGE_SIZE);
	KTEST_EXPECT_EQ(vmap_page_range(addr, addr + PAGE_SIZE, page_to_phys(b), pgprot_kernel()), 0);
	KTEST_EXPECT_EQ(smp_call_function_single(target, read_word, &r, 1), 0);
	KTEST_EXPECT_EQ(r.value, 0xbbbb0002u);

	free_vm_area(area);
	__free_page(a);
	__free_page(b);
}

}

KTEST_SUITE(smp_calls, "smp",
	{"smp_call_function_single runs on the target and waits", call_single},
	{"asynchronous calls arrive; a queued record is busy", async_calls},
	{"irq_work_queue_on runs the work on the target", irq_work_on},
	{"a thread bound to the idle other CPU wakes within a tick", wake_bound_thread},
	{"a remapped vmalloc address reads the new page on the other CPU", vmalloc_remap_seen},
);
