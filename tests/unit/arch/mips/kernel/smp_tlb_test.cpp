// The machine-wide TLB flushes on two simulated processors sharing the one
// simulated TLB (their ASIDs keep their entries apart): a space's sole user
// forgets the other processor's ASID without interrupting it; otherwise the
// other processor flushes for itself.
#include <arch/irqflags.h>
#include <arch/mmu_context.h>
#include <arch/tlbflush.h>
#include <vorna/sched_task.h>

#include <gtest/gtest.h>

#include "../mm/tlb_fixture.h"

namespace {

class Shootdown : public ::testing::Test {
protected:
	mm_struct mm{};
	vm_area_struct data{ .vm_mm = &mm, .vm_flags = VM_READ | VM_WRITE };
	vm_area_struct text{ .vm_mm = &mm, .vm_flags = VM_READ | VM_EXEC };
	task_struct task{};

	void SetUp() override
	{
		tlb_fixture_reset(64, 0, CPU_TYPE_34K);
		cpumask_set_cpu(1, &__cpu_possible_mask);
		cpumask_set_cpu(1, &__cpu_online_mask);
		nr_cpu_ids = 2;
		atomic_set(&mm.mm_users, 1);
		cpumask_set_cpu(0, &mm.cpu_bitmap);
		task.mm = &mm;
		task.active_mm = &mm;
		current_thread_info()->task = &task;
		// Both processors have run the space: ASID 1 here, 5 on processor 1.
		set_cpu_context(0, &mm, 0x101);
		set_cpu_context(1, &mm, 0x105);
		asid_cache(0) = 0x101;
		asid_cache(1) = 0x105;
	}

	void TearDown() override
	{
		current_thread_info()->task = nullptr;
		EXPECT_EQ(ftlb.irqs_on, 0u) << "TLB touched with interrupts enabled";
		EXPECT_FALSE(test_irqs_disabled) << "interrupt state not restored";
	}

	void place(u32 idx, u32 va, u32 asid) { ftlb.e[idx] = { va | asid, 0x1000 | 0x6, 0x1040 | 0x6, 0 }; }
	bool parked(u32 idx) const { return !ftlb.e[idx].lo0 && !ftlb.e[idx].lo1; }
};

// The sole user's shortcuts: no cross-processor call; the other processor's
// ASID becomes 0 for an executable range and 1 (invalidated but used) for any
// other range and for a page; a processor without an ASID stays without.
TEST_F(Shootdown, SoleUserShortcuts)
{
	static const struct {
		const char *what;
		bool page, exec;
		u64 other_before, other_after;
	} cases[] = {
		{ "data range", false, false, 0x105, 1 },
		{ "executable range", false, true, 0x105, 0 },
		{ "data page", true, false, 0x105, 1 },
		{ "executable page", true, true, 0x105, 1 },
		{ "range, no ASID there", false, false, 0, 0 },
		{ "page, no ASID there", true, false, 0, 0 },
	};

	for (const auto &k : cases) {
		SetUp();
		set_cpu_context(1, &mm, k.other_before);
		place(10, 0x00400000, 0x01);
		vm_area_struct *vma = k.exec ? &text : &data;

		if (k.page)
			flush_tlb_page(vma, 0x00400000);
		else
			flush_tlb_range(vma, 0x00400000, 0x00402000);
		EXPECT_EQ(cross_cpu_calls, 0u) << k.what;
		EXPECT_EQ(cpu_context(1, &mm), k.other_after) << k.what;
		EXPECT_TRUE(parked(10)) << k.what << ": this processor flushes its own entries";
		EXPECT_EQ(cpu_context(0, &mm), 0x101u) << k.what;
	}
}

// Another thread group shares the space, or the caller runs in another one:
// processor 1 is interrupted and drops its own entries, its ASID kept.
TEST_F(Shootdown, SharedSpaceFlushesOnTheOtherProcessor)
{
	static const struct {
		const char *what;
		bool page;
		int users;
		bool foreign_caller;
	} cases[] = {
		{ "range, two users", false, 2, false },
		{ "page, two users", true, 2, false },
		{ "range from another space", false, 1, true },
	};

	for (const auto &k : cases) {
		SetUp();
		atomic_set(&mm.mm_users, k.users);
		mm_struct other{};
		if (k.foreign_caller)
			task.mm = &other;
		place(10, 0x00400000, 0x01);
		place(11, 0x00400000, 0x05);
		place(12, 0x00800000, 0x05);

		if (k.page)
			flush_tlb_page(&data, 0x00400000);
		else
			flush_tlb_range(&data, 0x00400000, 0x00402000);
		EXPECT_EQ(cross_cpu_calls, 1u) << k.what;
		EXPECT_TRUE(parked(10)) << k.what;
		EXPECT_TRUE(parked(11)) << k.what << ": processor 1's entry";
		EXPECT_FALSE(parked(12)) << k.what << ": outside the range";
		EXPECT_EQ(cpu_context(1, &mm), 0x105u) << k.what;
	}
}

TEST_F(Shootdown, WholeSpace)
{
	// Sole user: processor 1 forgets the space; this one takes a fresh ASID.
	flush_tlb_mm(&mm);
	EXPECT_EQ(cross_cpu_calls, 0u);
	EXPECT_EQ(cpu_context(1, &mm), 0u);
	EXPECT_EQ(cpu_context(0, &mm), 0x102u);

	// Shared and live on processor 1 too: it takes a fresh ASID itself.
	SetUp();
	atomic_set(&mm.mm_users, 2);
	cpumask_set_cpu(1, &mm.cpu_bitmap);
	flush_tlb_mm(&mm);
	EXPECT_EQ(cross_cpu_calls, 1u);
	EXPECT_EQ(cpu_context(1, &mm), 0x106u);
	EXPECT_EQ(cpu_context(0, &mm), 0x102u);

	// A space being torn down (no users) is left alone.
	SetUp();
	atomic_set(&mm.mm_users, 0);
	flush_tlb_mm(&mm);
	flush_tlb_mm(nullptr);
	EXPECT_EQ(cross_cpu_calls, 0u);
	EXPECT_EQ(cpu_context(1, &mm), 0x105u);
	EXPECT_EQ(cpu_context(0, &mm), 0x101u);
}

TEST_F(Shootdown, KernelPageOnEveryProcessor)
{
	ftlb.e[20] = { 0xc0800000, 0x1000 | 0x7, 0x1040 | 0x7, 0 };
	flush_tlb_one(0xc0800fff);
	EXPECT_EQ(cross_cpu_calls, 1u);
	EXPECT_TRUE(parked(20));
}

} // namespace
