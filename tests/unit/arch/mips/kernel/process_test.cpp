// The processor's share of task management on the test support's task: the top
// of a new program's stack, its random alignment, the register reset of a new
// program, the floating-point mode queries, the general register block of a
// frame, and the copy of a task record. The processor has no DSP extension.
#include <gtest/gtest.h>

#include <arch/abi.h>
#include <arch/cpu-info.h>
#include <arch/process.h>
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <vorna/errno.h>
#include <vorna/mm.h>
#include <vorna/random.h>
#include <vorna/sched_task.h>
#include <vorna/string.h>

cpu_info_record cpu_data[NR_CPUS];
volatile void *mips_gic_base;
unsigned long shm_align_mask = 4096 - 1;
int randomize_va_space = 2;

namespace {

u16 next_random;

} // namespace

u16 get_random_u16() { return next_random; }

namespace {

const mips_vdso_image vdso_8k = { 8192 };
const mips_vdso_image vdso_odd = { 4096 + 4 };
const mips_abi abi_8k = { &vdso_8k };
const mips_abi abi_odd = { &vdso_odd };

TEST(Process, StackTop)
{
	task_struct *t = get_current();
	static const struct {
		const char *what;
		const mips_abi *abi;
		bool randomize, gic;
		u32 dcache_flags;
		unsigned long shm_mask, top;
	} cases[] = {
		{ "no program loaded", nullptr, false, false, 0, 4095, 0x80000000 },
		{ "no program, randomised: no vDSO range", nullptr, true, false, 0, 4095, 0x80000000 },
		{ "8 KiB vDSO", &abi_8k, false, false, 0, 4095, 0x7fffa000 },
		{ "8 KiB vDSO, randomised", &abi_8k, true, false, 0, 4095, 0x7fefa000 },
		{ "with the GIC's user page", &abi_8k, false, true, 0, 4095, 0x7fff9000 },
		{ "image size rounded up to pages", &abi_odd, false, false, 0, 4095, 0x7fffa000 },
		{ "aliasing data cache", &abi_8k, false, false, MIPS_CACHE_ALIASES, 0x3fff, 0x7fff6000 },
		{ "aliasing, no program", nullptr, false, false, MIPS_CACHE_ALIASES, 0x3fff, 0x7fffc000 },
	};
	for (auto &c : cases) {
		t->thread.abi = c.abi;
		t->flags = c.randomize ? TASK_RANDOMIZE : 0;
		mips_gic_base = c.gic ? reinterpret_cast<void *>(0xbbdc0000ul) : nullptr;
		boot_cpu_data.dcache.flags = c.dcache_flags;
		shm_align_mask = c.shm_mask;
		EXPECT_EQ(mips_stack_top(), c.top) << c.what;
	}
	t->thread.abi = nullptr;
	t->flags = 0;
	mips_gic_base = nullptr;
	boot_cpu_data.dcache.flags = 0;
	shm_align_mask = 4095;
}

TEST(Process, AlignStack)
{
	task_struct *t = get_current();

	next_random = 0xffff;	// the largest offset: 4095
	randomize_va_space = 2;
	t->personality = 0;
	EXPECT_EQ(arch_align_stack(0x7fff1000), 0x7fff0000ul);
	EXPECT_EQ(arch_align_stack(0x7fff1fff), 0x7fff1000ul);
	next_random = 0x0010;	// 1
	EXPECT_EQ(arch_align_stack(0x7fff1000), 0x7fff0ff8ul);
	// Not randomised: only rounded down.
	t->personality = ADDR_NO_RANDOMIZE;
	EXPECT_EQ(arch_align_stack(0x7fff1007), 0x7fff1000ul);
	t->personality = 0;
	randomize_va_space = 0;
	EXPECT_EQ(arch_align_stack(0x7fff1007), 0x7fff1000ul);
	randomize_va_space = 2;
}

// A new program runs in user mode with no coprocessor, 32-bit FP registers and
// no FPU or live MSA state; everything else in the frame and flags stays.
TEST(Process, StartThread)
{
	pt_regs regs;
	thread_info *ti = task_thread_info(get_current());

	memset(&regs, 0, sizeof(regs));
	regs.c0_status = 0xffffffff;
	regs.regs[4] = 0x44;
	ti->flags = WORK_MSA_CTX_LIVE | WORK_USEDMSA | WORK_SIGPENDING;
	get_current()->flags = TASK_USED_MATH | TASK_RANDOMIZE;

	start_thread(&regs, 0x400100, 0x7fff0000);
	EXPECT_EQ(regs.c0_status, 0x8bfffff7ul);
	EXPECT_TRUE(user_mode(&regs));
	EXPECT_EQ(regs.c0_epc, 0x400100ul);
	EXPECT_EQ(regs.regs[29], 0x7fff0000ul);
	EXPECT_EQ(regs.regs[4], 0x44ul);
	EXPECT_EQ(ti->flags, WORK_USEDMSA | WORK_SIGPENDING);
	EXPECT_EQ(get_current()->flags, TASK_RANDOMIZE);

	// Kernel-mode bits in KSU are replaced, not merged.
	regs.c0_status = 0x10000008;
	start_thread(&regs, 0x400100, 0x7fff0000);
	EXPECT_EQ(regs.c0_status, 0x10ul);
	ti->flags = 0;
	get_current()->flags = 0;
}

TEST(Process, FpModeIsFixed)
{
	task_struct *t = get_current();
	thread_info *ti = task_thread_info(t);

	ti->flags = 0;
	EXPECT_EQ(mips_get_process_fp_mode(t), 1);
	ti->flags = WORK_32BIT_FPREGS;
	EXPECT_EQ(mips_get_process_fp_mode(t), 0);
	ti->flags = WORK_HYBRID_FPREGS;
	EXPECT_EQ(mips_get_process_fp_mode(t), 3);

	EXPECT_EQ(mips_set_process_fp_mode(t, 3), 0);
	EXPECT_EQ(mips_set_process_fp_mode(t, 1), -EOPNOTSUPP);
	EXPECT_EQ(mips_set_process_fp_mode(t, 0), -EOPNOTSUPP);
	EXPECT_EQ(ti->flags, WORK_HYBRID_FPREGS);
	ti->flags = 0;
}

TEST(Process, GeneralRegisterBlock)
{
	pt_regs regs;
	u32 block[45];

	for (unsigned int i = 0; i < 32; i++)
		regs.regs[i] = 0x100 + i;
	regs.lo = 0x201;
	regs.hi = 0x202;
	regs.c0_epc = 0x203;
	regs.c0_badvaddr = 0x204;
	regs.c0_status = 0x205;
	regs.c0_cause = 0x206;
	for (auto &w : block)
		w = 0xdeadbeef;

	mips_dump_regs32(block, &regs);
	for (unsigned int w = 0; w < 7; w++)
		EXPECT_EQ(block[w], 0xdeadbeefu) << w;
	for (unsigned int r = 1; r < 32; r++)
		EXPECT_EQ(block[6 + r], r == 26 || r == 27 ? 0u : 0x100 + r) << r;
	EXPECT_EQ(block[38], 0x201u);
	EXPECT_EQ(block[39], 0x202u);
	EXPECT_EQ(block[40], 0x203u);
	EXPECT_EQ(block[41], 0x204u);
	EXPECT_EQ(block[42], 0x205u);
	EXPECT_EQ(block[43], 0x206u);
	EXPECT_EQ(block[44], 0xdeadbeefu);
}

TEST(Process, DupCopiesTheWholeRecord)
{
	static task_struct src, dst;

	memset(static_cast<void *>(&src), 0x5a, sizeof(src));
	src.thread.saved_ra = 0x80101234;
	src.thread.dsp_control = 0x3f;
	EXPECT_EQ(arch_dup_task_struct(&dst, &src), 0);
	EXPECT_EQ(memcmp(&dst, &src, sizeof(src)), 0);
}

} // namespace
