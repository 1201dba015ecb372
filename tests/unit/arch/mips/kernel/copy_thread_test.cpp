// What a new task's first switch finds: a kernel thread's function, argument
// and zeroed kernel-mode frame; a user child's copy of its parent's frame with
// 0 returned, its own stack and thread pointer when given; the coprocessor
// bits and the FPU and MSA work flags of both. Host only: the live Status comes
// from the simulated register file.
#include <gtest/gtest.h>

#include <arch/mipsregs.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <test_support.h>
#include <vorna/sched_task.h>
#include <vorna/string.h>

extern "C" void ret_from_fork();
extern "C" void ret_from_kernel_thread();

namespace {

// The live Status: CU0-CU2, an interrupt mask, IE.
constexpr u32 live_status = 0x7000ff01;
// Work flags of the parent: a pending signal, FPU, FP-bound and MSA state.
constexpr unsigned long parent_work = WORK_SIGPENDING | WORK_USEDFPU | WORK_FPU_BOUND | WORK_USEDMSA |
				      WORK_MSA_CTX_LIVE | WORK_32BIT_FPREGS;

}

u32 host_read_c0(unsigned int reg, unsigned int sel)
{
	return reg == 12 && sel == 0 ? live_status : 0;
}

namespace {

union kernel_stack {
	thread_info info;
	u8 bytes[THREAD_SIZE];
};

alignas(THREAD_SIZE) kernel_stack parent_stack, child_stack;
task_struct child;

// The user frame ends 32 bytes below the top: at 7976 on the board.
pt_regs *frame_of(kernel_stack *s)
{
	return reinterpret_cast<pt_regs *>(s->bytes + THREAD_SIZE - 32) - 1;
}
#if __SIZEOF_LONG__ == 4
static_assert(THREAD_SIZE - 32 - sizeof(pt_regs) == 7976);
#endif

int thread_fn(void *) { return 0; }

void set_up_child()
{
	memset(&child_stack, 0x5a, sizeof(child_stack));
	child = {};
	child.stack = &child_stack;
	child_stack.info.flags = parent_work;
}

TEST(CopyThread, KernelThread)
{
	int arg;
	clone_request args = {};
	args.thread_fn = thread_fn;
	args.thread_arg = &arg;

	set_up_child();
	ASSERT_EQ(copy_thread(&child, &args), 0);

	EXPECT_EQ(child.thread.saved_s[0], reinterpret_cast<unsigned long>(thread_fn));
	EXPECT_EQ(child.thread.saved_s[1], reinterpret_cast<unsigned long>(&arg));
	EXPECT_EQ(child.thread.saved_ra, reinterpret_cast<unsigned long>(ret_from_kernel_thread));
	EXPECT_EQ(child.thread.saved_sp, reinterpret_cast<unsigned long>(frame_of(&child_stack)));
	// Kernel mode with CU0 only.
	EXPECT_EQ(child.thread.saved_status, 0x1000ff01u);
	// The frame is zero but for a Status with EXL.
	pt_regs *f = frame_of(&child_stack);
	EXPECT_EQ(f->c0_status, 0x1000ff03u);
	pt_regs expect = {};
	expect.c0_status = f->c0_status;
	EXPECT_EQ(memcmp(f, &expect, sizeof(expect)), 0);
	// FPU and MSA state does not pass on; the rest of the work flags does.
	EXPECT_EQ(child_stack.info.flags, WORK_SIGPENDING | WORK_32BIT_FPREGS);
}

TEST(CopyThread, UserChild)
{
	struct {
		unsigned long stack;
		u64 flags;
		unsigned long sp, tp;
	} rows[] = {
		{ 0, 0, 0x7fff0000, 0x1234 },				// the parent's stack and thread pointer
		{ 0x7ff00000, CLONE_SETTLS, 0x7ff00000, 0xabcd },	// its own of both
	};
	pt_regs *parent = frame_of(&parent_stack);

	for (auto &r : rows) {
		for (unsigned int i = 0; i < 32; i++)
			parent->regs[i] = 0x100 + i;
		parent->regs[29] = 0x7fff0000;
		parent->c0_status = 0x7000ff13;		// user mode, CU0-CU2
		parent->c0_epc = 0x400100;
		set_up_child();
		child_stack.info.tp_value = 0x1234;
		clone_request args = {};
		args.flags = r.flags;
		args.stack = r.stack;
		args.tls = 0xabcd;

		test_set_current(&parent_stack.info);
		int ret = copy_thread(&child, &args);
		test_set_current(nullptr);
		ASSERT_EQ(ret, 0);

		pt_regs *f = frame_of(&child_stack);
		EXPECT_EQ(f->regs[2], 0u);	// v0: the call returns 0
		EXPECT_EQ(f->regs[7], 0u);	// a3: no error
		EXPECT_EQ(f->regs[4], 0x104u);
		EXPECT_EQ(f->regs[29], r.sp);
		EXPECT_EQ(f->c0_epc, 0x400100u);
		EXPECT_EQ(f->c0_status, 0x1000ff13u);	// CU1 and CU2 cleared
		EXPECT_EQ(child_stack.info.tp_value, r.tp);
		EXPECT_EQ(child.thread.saved_sp, reinterpret_cast<unsigned long>(f));
		EXPECT_EQ(child.thread.saved_ra, reinterpret_cast<unsigned long>(ret_from_fork));
		EXPECT_EQ(child.thread.saved_status, 0x1000ff01u);
	}
}

}
