// The processor's share of task management: what a new task's record inherits,
// what starting a program resets in the user frame, the top of the user stack
// and its random offset, the floating-point mode queries (there is no FPU
// support), the general registers of a frame, and backtraces on request.
#include <arch/abi.h>
#include <arch/cpu-features.h>
#include <arch/cpu-info.h>
#include <arch/cacheflush.h>
#include <arch/mips-gic.h>
#include <arch/mipsregs.h>
#include <arch/page.h>
#include <arch/process.h>
#include <arch/processor.h>
#include <arch/ptrace.h>
#include <arch/thread_info.h>
#include <vorna/bitops.h>
#include <vorna/errno.h>
#include <vorna/mm.h>
#include <vorna/nmi.h>
#include <vorna/pfn.h>
#include <vorna/printk.h>
#include <vorna/random.h>
#include <vorna/sched.h>
#include <vorna/sched_task.h>
#include <vorna/smp.h>
#include <vorna/string.h>

#ifdef VORNA_HOSTED
// Host builds of this file have no DSP accumulators to reach; their tests
// describe processors without the DSP extension.
static void save_dsp(task_struct *) {}
static void clear_dsp() {}
#else
#include <arch/dsp.h>
#endif


int arch_dup_task_struct(task_struct *dst, task_struct *src)
{
	// The DSP state lives in the registers until a switch saves it; the copy
	// must carry the parent's current values.
	if (cpu_has_dsp)
		save_dsp(get_current());
	memcpy(static_cast<void *>(dst), static_cast<const void *>(src), sizeof(*dst));
	return 0;
}

// A new task's first switch lands in one of these (entry.S).
extern "C" void ret_from_fork();
extern "C" void ret_from_kernel_thread();

int copy_thread(task_struct *p, const clone_request *args)
{
	thread_info *ti = static_cast<thread_info *>(p->stack);
	// The user frame of every task sits at the same place: ending 32 bytes
	// below the top of its kernel stack.
	pt_regs *childregs = stack_pt_regs(p->stack);

	p->thread.saved_status = (read_c0_status() & ~(ST0_CU2 | ST0_CU1)) | ST0_CU0;
	__atomic_fetch_and(&ti->flags, ~(WORK_USEDFPU | WORK_USEDMSA | WORK_MSA_CTX_LIVE | WORK_FPU_BOUND),
			   __ATOMIC_SEQ_CST);

	if (args->thread_fn) {
		// ret_from_kernel_thread calls s0 with s1.
		memset(childregs, 0, sizeof(*childregs));
		p->thread.saved_s[0] = reinterpret_cast<unsigned long>(args->thread_fn);
		p->thread.saved_s[1] = reinterpret_cast<unsigned long>(args->thread_arg);
		p->thread.saved_sp = reinterpret_cast<unsigned long>(childregs);
		p->thread.saved_ra = reinterpret_cast<unsigned long>(ret_from_kernel_thread);
		childregs->c0_status = p->thread.saved_status | ST0_EXL;
		return 0;
	}

	// A user child returns 0 from the same call, with no error flag.
	pt_regs *regs = current_pt_regs();
	*childregs = *regs;
	childregs->regs[7] = 0;
	childregs->regs[2] = 0;
	if (args->stack)
		childregs->regs[29] = args->stack;
	p->thread.saved_sp = reinterpret_cast<unsigned long>(childregs);
	p->thread.saved_ra = reinterpret_cast<unsigned long>(ret_from_fork);
	childregs->c0_status &= ~(ST0_CU2 | ST0_CU1);
	if (args->flags & CLONE_SETTLS)
		ti->tp_value = args->tls;
	return 0;
}

void start_thread(pt_regs *regs, unsigned long pc, unsigned long sp)
{
	// User mode, with no coprocessor usable and 32-bit FP register mode.
	regs->c0_status = (regs->c0_status & 0x8bffffe7ul) | 0x10;
	clear_bit(30, &current_thread_info()->flags);	// WORK_MSA_CTX_LIVE
	get_current()->flags &= ~TASK_USED_MATH;
	if (cpu_has_dsp)
		clear_dsp();
	regs->c0_epc = pc;
	regs->regs[29] = sp;
}

void exit_thread(task_struct *)
{
}

unsigned long mips_stack_top()
{
	const mips_abi *abi = get_current()->thread.abi;
	unsigned long top = 0x80000000ul;

	if (abi) {
		// Below the vDSO data pages, the GIC's user page and the vDSO image,
		// and the range of the vDSO's random offset.
		top = 0x80000000ul - 0x4000;
		if (mips_gic_present())
			top -= PAGE_SIZE;
		top -= PAGE_ALIGN(abi->vdso->size);
		if (get_current()->flags & TASK_RANDOMIZE)
			top -= 1ul << 20;
	}
	// Keep the stack's colour apart from anything mapped above it.
	if (boot_cpu_data.dcache.flags & MIPS_CACHE_ALIASES)
		top -= shm_align_mask + 1;
	return top;
}

unsigned long arch_align_stack(unsigned long sp)
{
	if (!(get_current()->personality & ADDR_NO_RANDOMIZE) && randomize_va_space)
		sp -= get_random_u16() >> 4;
	return sp & ~7ul;
}

// PR_FP_MODE_FR and PR_FP_MODE_FRE of the process-control call.
constexpr int FP_MODE_FR = 1 << 0;
constexpr int FP_MODE_FRE = 1 << 1;

int mips_get_process_fp_mode(task_struct *task)
{
	unsigned long flags = task_thread_info(task)->flags;
	int mode = 0;

	if (!(flags & WORK_32BIT_FPREGS))
		mode |= FP_MODE_FR;
	if (flags & WORK_HYBRID_FPREGS)
		mode |= FP_MODE_FRE;
	return mode;
}

int mips_set_process_fp_mode(task_struct *task, unsigned int value)
{
	// Without FPU support no mode can change.
	if (value == static_cast<unsigned int>(mips_get_process_fp_mode(task)))
		return 0;
	return -EOPNOTSUPP;
}

void mips_dump_regs32(u32 *uregs, const pt_regs *regs)
{
	for (unsigned int i = 1; i < 32; i++)
		uregs[6 + i] = i == 26 || i == 27 ? 0 : static_cast<u32>(regs->regs[i]);
	uregs[38] = static_cast<u32>(regs->lo);
	uregs[39] = static_cast<u32>(regs->hi);
	uregs[40] = static_cast<u32>(regs->c0_epc);
	uregs[41] = static_cast<u32>(regs->c0_badvaddr);
	uregs[42] = static_cast<u32>(regs->c0_status);
	uregs[43] = static_cast<u32>(regs->c0_cause);
}

void arch_trigger_cpumask_backtrace(const cpumask *mask, int exclude_cpu)
{
	// Stand-in: no cross-CPU calls yet; only the caller's own stack is dumped
	// when the mask asks for it.
	int cpu = raw_smp_processor_id();

	if (cpu != exclude_cpu && cpumask_test_cpu(cpu, mask))
		dump_stack();
}
